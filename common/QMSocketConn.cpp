/*
 * Runs one IPv4 TCP socket, with poll bounding how long connecting, sending and receiving wait.
 * Calls that work on the descriptor first take a Use, which counts them in under m_lock. Close
 * shuts the socket down at once, but while such calls are still inside it leaves the final ::close
 * to the last Use. Listen needs Create before it and Accept needs Listen, whereas Connect creates
 * its own socket. Send and Recv wait and transfer in one call; WaitFor, SendSome and RecvSome
 * offer the two halves separately.
 */
#include "common/QMSocketConn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time as no limit. Fractions are cut off, so 0.9 ms
// left gives 0 and poll only looks.
int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll on one descriptor, restarted after signals until the deadline.
int PollOne(int fd, short events, int timeoutMs) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // Fixed before the loop so that signals cannot stretch the wait: 1000 ms interrupted after 400
    // polls again for about 600. A negative timeoutMs ignores the deadline and waits without
    // limit.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, timeoutMs < 0 ? -1 : MillisecondsLeft(deadline));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (r == 0) {
            return 0;
        }
        // poll counts an invalid descriptor as a positive result, so it has to be turned into an
        // error here.
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        return 1;
    }
}

bool SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Tries the text as a dotted address first, which needs no resolver; for a name, the first IPv4
// result is taken.
bool ResolveIPv4(const std::string& host, in_addr& out) {
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) {
        return true;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 ||
        result == nullptr) {
        return false;
    }
    out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

}  // namespace

CQMSocketConn::Use::Use(const CQMSocketConn& conn) : m_conn(conn) {
    std::lock_guard<std::mutex> lock(m_conn.m_lock);
    // Reading and counting happen under one lock, so Close either sees this user or has already
    // left -1 here. A use without a socket is not counted, and the destructor skips it likewise.
    m_fd = m_conn.m_sock;
    if (m_fd >= 0) {
        ++m_conn.m_nUsers;
    }
}

CQMSocketConn::Use::~Use() {
    if (m_fd < 0) {
        return;
    }
    // The caller may still read errno of the call this use covered.
    const int error = errno;
    std::lock_guard<std::mutex> lock(m_conn.m_lock);
    // With two calls inside when Close runs, the first to leave takes the count from 2 to 1 and
    // the second releases the descriptor.
    if (--m_conn.m_nUsers == 0 && m_conn.m_nPendingClose >= 0) {
        ::close(m_conn.m_nPendingClose);
        m_conn.m_nPendingClose = -1;
    }
    errno = error;
}

CQMSocketConn::CQMSocketConn(int fd) : m_sock(fd) {}

CQMSocketConn::~CQMSocketConn() {
    Close();
    std::lock_guard<std::mutex> lock(m_lock);
    // Released here whatever m_nUsers says, so no other thread may still be inside a call when the
    // object is destroyed.
    if (m_nPendingClose >= 0) {
        ::close(m_nPendingClose);
        m_nPendingClose = -1;
    }
}

void CQMSocketConn::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sock < 0) {
        return;
    }
    int fd = m_sock;
    // Cleared under the lock, so later calls find no socket and a second Close returns early.
    m_sock = -1;
    // shutdown wakes a thread that polls, receives or accepts on the socket; close does not.
    ::shutdown(fd, SHUT_RDWR);
    if (m_nUsers == 0) {
        ::close(fd);
    } else {
        m_nPendingClose = fd;
    }
}

bool CQMSocketConn::Create() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sock >= 0) {
        return true;
    }
    m_sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return m_sock >= 0;
}

bool CQMSocketConn::Connect(const std::string& host, int port) {
    in_addr address;
    // Checked and resolved before Create, so a bad port or unknown name creates no socket. Port 0
    // is refused here, though Listen accepts it.
    if (port <= 0 || port > 65535 || !ResolveIPv4(host, address)) {
        return false;
    }
    if (!Create()) {
        return false;
    }
    Use use(*this);
    int fd = use.fd();
    // Another thread may have closed the socket since Create.
    if (fd < 0) {
        return false;
    }
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;

    // Non-blocking connect, so that an unanswered peer costs at most the connect time-out.
    if (!SetNonBlocking(fd, true)) {
        return false;
    }
    bool connected = false;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    if (r == 0) {
        connected = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        // An interrupted connect carries on in the background like one in progress, so both wait
        // for the outcome instead of calling connect again.
        if (PollOne(fd, POLLOUT, m_nConnectTimeoutMs) == 1) {
            int error = 0;
            socklen_t len = sizeof error;
            // Writable only means the attempt has ended; SO_ERROR tells how. A refused connection
            // yields ECONNREFUSED, which is passed on in errno.
            connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
            if (!connected && error != 0) {
                errno = error;
            }
        } else {
            errno = ETIMEDOUT;
        }
    }
    // The calls below may overwrite errno, which the caller reads to learn why connecting failed.
    int savedErrno = errno;
    SetNonBlocking(fd, false);
    if (connected) {
        int one = 1;
        // Sends small messages at once instead of holding them back to be merged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    errno = savedErrno;
    return connected;
}

int CQMSocketConn::Recv(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // Data shorter than the buffer is therefore followed by zeros: 100 bytes into 1024 end in a
    // terminator, but a full 1024 do not.
    std::memset(buffer, 0, static_cast<size_t>(size));
    Use use(*this);
    int ready = PollOne(use.fd(), POLLIN, m_nRecvTimeoutMs);
    if (ready <= 0) {
        return ready;
    }
    for (;;) {
        ssize_t n = ::recv(use.fd(), buffer, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

int CQMSocketConn::Send(const char* bytes, int length) {
    if (bytes == nullptr || length < 0) {
        return -1;
    }
    Use use(*this);
    int fd = use.fd();
    if (fd < 0) {
        return -1;
    }
    // A short write would cut a frame in two and desynchronise the peer, so keep writing until
    // everything is out or the time is up.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nSendTimeoutMs);
    // The deadline covers the whole message, not each piece. If 3000 of 5000 bytes are out when it
    // passes, the result is 3000.
    int sent = 0;
    while (sent < length) {
        int ready = PollOne(fd, POLLOUT, MillisecondsLeft(deadline));
        if (ready < 0) {
            return -1;
        }
        if (ready == 0) {
            return sent;
        }
        ssize_t n = ::send(fd, bytes + sent, static_cast<size_t>(length - sent),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // The buffer space poll reported can be gone by now. MSG_DONTWAIT then gives EAGAIN
            // instead of blocking past the deadline, and the loop polls again with the time left.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return -1;
        }
        sent += static_cast<int>(n);
    }
    return sent;
}

bool CQMSocketConn::IsReadable() {
    Use use(*this);
    // The end of the stream also counts as readable, so true does not promise data.
    return use.fd() >= 0 && PollOne(use.fd(), POLLIN, 0) == 1;
}

bool CQMSocketConn::Listen(int port) {
    Use use(*this);
    int fd = use.fd();
    if (fd < 0 || port < 0 || port > 65535) {
        errno = fd < 0 ? EBADF : EINVAL;
        return false;
    }
    int one = 1;
    // Lets a restarted listener bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return false;
    }
    return ::listen(fd, SOMAXCONN) == 0;
}

std::unique_ptr<CQMSocketConn> CQMSocketConn::Accept() {
    Use use(*this);
    if (use.fd() < 0) {
        return nullptr;
    }
    for (;;) {
        // Waits without a time limit; the shutdown in Close makes it fail, which ends in the null
        // return.
        int fd = ::accept4(use.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return std::make_unique<CQMSocketConn>(fd);
        }
        // A peer that gave up before being accepted says nothing about the listener, so the wait
        // goes on.
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        return nullptr;
    }
}

int CQMSocketConn::GetHandle() const {
    // The number is not held by a Use once returned, so a Close elsewhere can release it while the
    // caller still has it.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sock;
}

int CQMSocketConn::GetLocalPort() const {
    Use use(*this);
    sockaddr_in local;
    socklen_t len = sizeof local;
    // After Listen(0) this yields the port the system picked.
    if (use.fd() < 0 || getsockname(use.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

std::string CQMSocketConn::GetPeerAddress() const {
    Use use(*this);
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    if (use.fd() < 0 || getpeername(use.fd(), reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET) {
        return std::string();
    }
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

int CQMSocketConn::WaitFor(short events, int timeoutMs) {
    Use use(*this);
    return PollOne(use.fd(), events, timeoutMs);
}

int CQMSocketConn::SendSome(const char* bytes, int length) {
    Use use(*this);
    if (use.fd() < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        // May take only part of the bytes, so the caller has to advance by the count. The length
        // must not be negative, since the cast would make it huge.
        ssize_t n =
            ::send(use.fd(), bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<int>(n);
    }
}

int CQMSocketConn::RecvSome(char* buffer, int size) {
    Use use(*this);
    if (use.fd() < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        // Unlike Recv, the buffer is not cleared and 0 is never a time-out; no data yet gives -1
        // with EAGAIN.
        ssize_t n = ::recv(use.fd(), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<int>(n);
    }
}

bool qm::IsAddressLiteral(const std::string& host) {
    in_addr v4;
    in6_addr v6;
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}
