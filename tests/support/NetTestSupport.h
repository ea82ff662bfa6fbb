#pragma once

// Helpers for tests over real loopback sockets and real TLS: temporary folders, certificates made
// by the openssl command, a one-connection server thread and reading with a deadline.

#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/QMClientSocket.h"
#include "common/QMSecureConn.h"
#include "common/QMSocketConn.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace nettest {

using TempDir = qmtest::TempFolder;

// A self-signed certificate (DER) with its RSA key as PKCS#8 DER and as PKCS#1 DER.
struct Certificate {
    std::string cert;
    std::string key;       // PKCS#8
    std::string keyPkcs1;  // traditional RSA
    bool ok = false;
};

inline bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// subjectAltName e.g. "DNS:localhost,IP:127.0.0.1".
inline Certificate MakeCertificate(const TempDir& dir, const std::string& name,
                                   const std::string& altNames) {
    Certificate c;
    std::string pem = dir.File(name + ".key.pem");
    c.cert = dir.File(name + ".der");
    c.key = dir.File(name + ".key.der");
    c.keyPkcs1 = dir.File(name + ".rsa.der");
    c.ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
               " -addext subjectAltName=" + altNames + " -keyout '" + pem +
               "' -outform DER -out '" + c.cert + "'") &&
           Run("openssl pkey -in '" + pem + "' -outform DER -out '" + c.key + "'") &&
           Run("openssl rsa -in '" + pem + "' -traditional -outform DER -out '" + c.keyPkcs1 + "'");
    return c;
}

// A certificate for "localhost" and 127.0.0.1, made once per test process.
inline const Certificate& LocalhostCertificate() {
    static TempDir dir;  // removed at exit
    static Certificate cert = MakeCertificate(dir, "localhost", "DNS:localhost,IP:127.0.0.1");
    return cert;
}

// Makes the localhost certificate the server's identity and the client's only trusted one.
inline bool UseLocalhostIdentity() {
    const Certificate& c = LocalhostCertificate();
    return c.ok && CQMSecureConn::LoadServerIdentity(c.cert, c.key) &&
           CQMSecureConn::SetTrustedCertificate(c.cert);
}

// Listens on a free loopback port; Serve runs the handler with the first accepted socket on a
// thread of its own.
class OneShotServer {
public:
    OneShotServer() {
        m_listener.Create();
        m_listener.Listen(0);
        m_port = m_listener.GetLocalPort();
    }
    ~OneShotServer() { Join(); }
    int Port() const { return m_port; }
    void Serve(std::function<void(std::unique_ptr<CQMSocketConn>)> handler) {
        m_thread = std::thread([this, handler] {
            std::unique_ptr<CQMSocketConn> accepted = m_listener.Accept();
            handler(std::move(accepted));
        });
    }
    void Join() {
        m_listener.Close();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    CQMSocketConn m_listener;
    int m_port = 0;
    std::thread m_thread;
};

using Clock = std::chrono::steady_clock;

inline int LeftMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads from a plain or TLS connection until the predicate holds on what was read, the peer
// closes, or the time runs out. closed tells whether the peer closed.
inline std::string ReadUntil(CQMSecureConn& conn,
                             const std::function<bool(const std::string&)>& done,
                             bool* closed = nullptr, int timeoutMs = 5000) {
    std::string data;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (closed != nullptr) {
        *closed = false;
    }
    char buffer[65536];
    while (!done(data)) {
        if (!conn.HasPendingData()) {
            if (conn.GetConn() == nullptr ||
                conn.GetConn()->WaitFor(POLLIN, LeftMs(deadline)) != 1) {
                break;
            }
        }
        int n = conn.Recv(buffer, sizeof buffer);
        if (n == -2) {
            continue;
        }
        if (n <= 0) {
            if (closed != nullptr) {
                *closed = true;
            }
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

inline std::string ReadBytes(CQMSecureConn& conn, size_t count, int timeoutMs = 5000) {
    return ReadUntil(
        conn, [count](const std::string& d) { return d.size() >= count; }, nullptr, timeoutMs);
}

// True when the peer closes within the time; what arrived before goes to data.
inline bool WaitForClose(CQMSecureConn& conn, std::string* data = nullptr, int timeoutMs = 5000) {
    bool closed = false;
    std::string got = ReadUntil(
        conn, [](const std::string&) { return false; }, &closed, timeoutMs);
    if (data != nullptr) {
        *data = got;
    }
    return closed;
}

// Polls a condition until it holds or the time runs out.
inline bool Eventually(const std::function<bool()>& condition, int timeoutMs = 5000,
                       const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return qmtest::WaitUntil(
        condition, timeoutMs, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
        file, line);
}

// Connects to the loopback port and closes at once, with a reset when asked (which leaves no
// TIME_WAIT on this side); false when the connect failed.
inline bool ConnectAndClose(int port, bool reset) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    if (reset) {
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd);
    return ok;
}

// True once the thread (a kernel thread id, gettid) sleeps in the kernel function whose name
// contains the text (e.g. "poll", "accept"), so that a test knows it is really blocked there.
inline bool IsBlockedIn(pid_t tid, const std::string& kernelFunction) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t state = text.rfind(')');
    if (state == std::string::npos || state + 2 >= text.size() || text[state + 2] != 'S') {
        return false;
    }
    std::ifstream wchan(task + "/wchan");
    std::string function;
    wchan >> function;
    return function.find(kernelFunction) != std::string::npos;
}

inline bool WaitUntilBlockedIn(pid_t tid, const std::string& kernelFunction, int timeoutMs = 5000) {
    return Eventually([&] { return IsBlockedIn(tid, kernelFunction); }, timeoutMs);
}

// A connection on one end of a socket pair, its loop running on a thread of its own (so that
// what is sent to it is written), and the other end for the test.
template <class Connection = CQMClientSocket>
class LoopPeer {
public:
    LoopPeer() : m_connection(std::make_shared<Connection>()) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            m_connection->Attach(std::make_unique<CQMSocketConn>(fds[0]));
            m_fd = fds[1];
        }
        m_thread = std::thread([connection = m_connection] {
            connection->AttachAndRun(nullptr, false, true);
            connection->Close();
        });
    }
    ~LoopPeer() {
        m_connection->Close();
        m_thread.join();
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    LoopPeer(const LoopPeer&) = delete;
    LoopPeer& operator=(const LoopPeer&) = delete;

    const std::shared_ptr<Connection>& Shared() const { return m_connection; }
    Connection& operator*() const { return *m_connection; }
    Connection* operator->() const { return m_connection.get(); }
    int Fd() const { return m_fd; }

    // Everything queued on the connection before the call, and whatever else has arrived: reads
    // until the queue is empty and the socket holds nothing more.
    std::string Read(int timeoutMs = 5000) {
        std::string text;
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Once the queue is empty, all of it is in the socket; one more drain takes it.
            bool written = m_connection->GetQueuedBytes() == 0;
            Drain(text);
            if (written || Clock::now() >= deadline) {
                return text;
            }
            pollfd entry{m_fd, POLLIN, 0};
            poll(&entry, 1, 10);
        }
    }

private:
    void Drain(std::string& text) {
        pollfd entry{m_fd, POLLIN, 0};
        while (m_fd >= 0 && poll(&entry, 1, 0) > 0) {
            char buffer[8192];
            ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
    }

    std::shared_ptr<Connection> m_connection;
    int m_fd = -1;
    std::thread m_thread;
};

}  // namespace nettest
