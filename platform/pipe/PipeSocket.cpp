#include "platform/pipe/PipeSocket.h"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::pipe::detail {

Deadline::Deadline(int timeoutMs)
    : unlimited_(timeoutMs < 0),
      end_(std::chrono::steady_clock::now() +
           std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}

int Deadline::RemainingMs() const {
    if (unlimited_) {
        return -1;
    }
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool MakeAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too; an abstract name (leading zero) is not a path.
    if (path.empty() || path[0] == '\0' || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool WaitReadable(int fd, const Deadline& deadline, Waiter* waiter) {
    if (waiter != nullptr) {
        if (waiter->WaitReadable(fd, deadline.RemainingMs())) {
            return true;
        }
        errno = ETIMEDOUT;
        return false;
    }
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, deadline.RemainingMs());
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

namespace {

ssize_t RecvRestarting(int fd, void* buffer, size_t size, int flags) {
    ssize_t n;
    do {
        n = recv(fd, buffer, size, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The thread's buffer for the messages it receives: never handed out, and only what messages
// fill of it is ever touched.
char* MessageBuffer() {
    static_assert(kMaxRequestSize <= kReplyBufferSize);
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) {
        buffer.reset(new char[kReplyBufferSize]);
    }
    return buffer.get();
}

// Takes the next message into room bytes at into, waiting for it first when wait is set (a
// message seldom has come by the first read). length gets the message's whole size, more than
// room when it was cut.
ReceiveStatus TakeMessage(int fd, const Deadline& deadline, Waiter* waiter, char* into, size_t room,
                          bool wait, size_t& length) {
    length = 0;
    bool reset = false;
    for (;;) {
        if (wait && !WaitReadable(fd, deadline, waiter)) {
            return errno == ETIMEDOUT ? ReceiveStatus::TimedOut : ReceiveStatus::Failed;
        }
        // With MSG_TRUNC the size returned is the whole message's, also when it is cut.
        ssize_t size = RecvRestarting(fd, into, room, MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) {
            // A peer that closed with messages of ours unread reports ECONNRESET once; what it
            // sent before its close is already queued behind that report.
            if (errno == ECONNRESET) {
                reset = true;
                wait = false;
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait = true;
                continue;
            }
            if (errno != ENOTCONN) {
                return ReceiveStatus::Failed;
            }
            size = 0;
        }
        length = static_cast<size_t>(size);
        if (length == 0) {
            return reset ? ReceiveStatus::Unread : ReceiveStatus::Closed;
        }
        return ReceiveStatus::Message;
    }
}

}  // namespace

ReceiveStatus ReceiveRequest(int fd, int timeoutMs, std::string& request, size_t& length) {
    request.clear();
    char* buffer = MessageBuffer();
    // The buffer is as long as a request may be; a longer one is cut, and MSG_TRUNC tells.
    ReceiveStatus status = TakeMessage(fd, Deadline(timeoutMs), nullptr, buffer, kMaxRequestSize,
                                       timeoutMs != 0, length);
    if (status != ReceiveStatus::Message) {
        return status;
    }
    if (length > kMaxRequestSize) {
        return ReceiveStatus::TooLong;
    }
    request.assign(buffer, length);
    return ReceiveStatus::Message;
}

ReceiveStatus ReceiveReply(int fd, const Deadline& deadline, std::string& reply, Waiter* waiter) {
    reply.clear();
    char* buffer = MessageBuffer();
    size_t length = 0;
    ReceiveStatus status =
        TakeMessage(fd, deadline, waiter, buffer, kReplyBufferSize, true, length);
    if (status != ReceiveStatus::Message) {
        return status;
    }
    if (length < kReplyBufferSize) {
        reply.assign(buffer, length);
        return ReceiveStatus::Message;
    }
    // An announcement: digits, then zeros to its end. No message is longer than a send buffer
    // can be.
    constexpr size_t kLongest = INT32_MAX;
    const char* end = buffer + kReplyBufferSize;
    const char* digits = buffer;
    size_t announced = 0;
    while (digits != end && *digits >= '0' && *digits <= '9' && announced <= kLongest) {
        announced = announced * 10 + static_cast<size_t>(*digits++ - '0');
    }
    if (length > kReplyBufferSize || announced < kReplyBufferSize || announced > kLongest ||
        std::find_if(digits, end, [](char c) { return c != '\0'; }) != end) {
        errno = EPROTO;
        return ReceiveStatus::Failed;
    }
    // The reply follows the announcement at once.
    reply.resize(announced);
    status = TakeMessage(fd, deadline, waiter, reply.data(), announced, false, length);
    if (status == ReceiveStatus::Message && length == announced) {
        return status;
    }
    reply.clear();
    if (status != ReceiveStatus::TimedOut) {
        errno = EPROTO;  // the reply that was announced never came whole
        return ReceiveStatus::Failed;
    }
    return status;
}

bool SendReply(int fd, const std::string& reply, int flags) {
    if (reply.size() < kReplyBufferSize) {
        return SendMessage(fd, reply, flags);
    }
    std::string announcement(kReplyBufferSize, '\0');
    const std::string size = std::to_string(reply.size());
    announcement.replace(0, size.size(), size);
    // The reply goes while the announcement is still unread: the kernel takes a message while
    // less than the send buffer is queued, and the announcement is well below any buffer.
    return SendMessage(fd, announcement, flags) && SendMessage(fd, reply, flags);
}

bool SendMessage(int fd, const std::string& data, int flags) {
    // The kernel refuses a record that does not fit the send buffer (less a small overhead).
    constexpr size_t kOverhead = 512;
    // No send buffer is smaller than this (the kernel's floor is a little more), so a short
    // message, as most are, needs no look at it.
    constexpr size_t kSmallestBuffer = 4096;
    int current = 0;
    socklen_t size = sizeof current;
    if (data.size() + kOverhead > kSmallestBuffer &&
        getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &current, &size) == 0 &&
        data.size() + kOverhead > static_cast<size_t>(current)) {
        // The kernel doubles the value it is given; only a privileged process may pass the
        // system's maximum (net.core.wmem_max), so that is tried first.
        if (data.size() > static_cast<size_t>(INT32_MAX) - 2 * kOverhead) {
            errno = EMSGSIZE;
            return false;
        }
        int wanted = static_cast<int>(data.size() / 2 + kOverhead);
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &wanted, sizeof wanted) != 0) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
        }
    }
    for (;;) {
        ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL | flags);
        if (sent >= 0) {
            return static_cast<size_t>(sent) == data.size();
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool SetSendTimeout(int fd, int timeoutMs) {
    timeval value{};
    if (timeoutMs > 0) {
        value.tv_sec = timeoutMs / 1000;
        value.tv_usec = (timeoutMs % 1000) * 1000;
    }
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        // Linux releases the descriptor even when close reports EINTR, so no retry.
        close(fd);
        fd = -1;
    }
}

}  // namespace platform::pipe::detail
