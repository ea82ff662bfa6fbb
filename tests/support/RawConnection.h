#pragma once

// One TCP connection on loopback, byte for byte, from a chosen source address (any address of
// 127.0.0.0/8 is this host's): for what a real HTTP client never does, such as a request that
// comes one byte at a time or a connection that sends nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace httptest {

class RawConnection {
public:
    RawConnection() = default;
    ~RawConnection() { Close(); }
    RawConnection(RawConnection&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    RawConnection& operator=(RawConnection&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    // Connects to 127.0.0.1:port from source; false when it cannot.
    bool Connect(int port, const char* source = "127.0.0.1") {
        Close();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            Close();
            return false;
        }
        return true;
    }

    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return m_fd >= 0;
    }

    // Reads until what came holds text, the peer closes or the time passes; what came.
    std::string ReadUntil(const std::string& text, int timeoutMs) {
        std::string got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.find(text) == std::string::npos) {
            char buffer[16384];
            const int n = Read(buffer, sizeof buffer, deadline);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    // What comes within the time (one read); closed tells whether the peer closed instead.
    std::string ReadAvailable(int timeoutMs, bool& closed) {
        char buffer[65536];
        const int n =
            Read(buffer, sizeof buffer, Clock::now() + std::chrono::milliseconds(timeoutMs));
        closed = n == 0;
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // Whether the peer closes the connection (an end of file or a reset) within the time;
    // whatever it sends before is dropped.
    bool WaitClosed(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[16384];
        int n;
        while ((n = Read(buffer, sizeof buffer, deadline)) > 0) {
        }
        return n == 0;
    }

    // Whether the peer has closed the connection already.
    bool ClosedNow() { return WaitClosed(0); }

    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    bool IsOpen() const { return m_fd >= 0; }

private:
    using Clock = std::chrono::steady_clock;

    // Bytes read (> 0), 0 when the peer closed, -1 when the time passed first.
    int Read(char* buffer, size_t size, Clock::time_point deadline) {
        if (m_fd < 0) {
            return 0;
        }
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_fd, POLLIN, 0};
            const int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return -1;
            }
            const ssize_t n = recv(m_fd, buffer, size, 0);
            if (n > 0) {
                return static_cast<int>(n);
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return 0;  // end of file, or reset
        }
    }

    int m_fd = -1;
};

}  // namespace httptest
