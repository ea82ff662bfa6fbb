#pragma once

// A loopback port that never answers a connect: its listening socket's accept queue is full and
// nobody accepts, so the kernel drops every further SYN and a client's connect waits until its
// own time-out, as against a host that has gone off the network.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace nettest {

class SilentPort {
public:
    SilentPort() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 0) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        // Connects that complete fill the queue; the first that stays waiting shows it is full.
        for (int i = 0; i < 16 && !m_silent; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                return;
            }
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                m_fillers.push_back(fd);
                continue;
            }
            pollfd wait{fd, POLLOUT, 0};
            if (poll(&wait, 1, 300) == 1) {
                m_fillers.push_back(fd);
            } else {
                m_silent = true;
                close(fd);
            }
        }
    }
    ~SilentPort() {
        for (int fd : m_fillers) {
            close(fd);
        }
        if (m_listener >= 0) {
            close(m_listener);
        }
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    // True once a connect to the port was seen to wait.
    bool IsSilent() const { return m_silent; }
    int Port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    bool m_silent = false;
    std::vector<int> m_fillers;
};

}  // namespace nettest
