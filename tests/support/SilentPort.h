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

#include "tests/support/LoopbackPort.h"

namespace nettest {

class SilentPort {
public:
    SilentPort() {
        m_listener = qmtest::ListenOnLoopback(0, m_port);
        if (m_listener < 0) {
            return;
        }
        sockaddr_in address = qmtest::LoopbackAddress(m_port);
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
