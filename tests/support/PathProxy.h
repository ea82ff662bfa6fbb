#pragma once
// A party on the path between a console and the server, for tests: it listens on a free loopback
// port, connects every connection it accepts on to the server and copies the bytes both ways as
// they are (TLS passes through, end to end). Told to, it speaks first on the next connection
// whose first line starts with a given word: its own bytes go to the console before that line
// goes on to the server, so they arrive in plain text ahead of the server's answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPort.h"

namespace nettest {

class PathProxy {
public:
    explicit PathProxy(int serverPort) : m_serverPort(serverPort) {
        m_listener = qmtest::ListenOnLoopback(16, m_port);
        if (m_listener < 0) {
            return;
        }
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~PathProxy() {
        m_stopping = true;
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
        std::vector<std::thread> copiers;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            copiers.swap(m_copiers);
        }
        for (std::thread& copier : copiers) {
            copier.join();
        }
        if (m_listener >= 0) {
            close(m_listener);
        }
    }
    PathProxy(const PathProxy&) = delete;
    PathProxy& operator=(const PathProxy&) = delete;

    // 0 when it could not listen.
    int Port() const { return m_port; }

    // The next connection whose first line from the console starts with the word gets the bytes
    // first; once.
    void SpeakFirst(const std::string& word, const std::string& bytes) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_word = word;
        m_bytes = bytes;
    }
    // How many connections it spoke first on.
    int Spoken() const { return m_spoken; }

private:
    // Nobody waits on these: they only bound how long a stop takes to be seen.
    static constexpr int kPollMs = 100;

    void AcceptLoop() {
        while (!m_stopping) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, kPollMs) != 1) {
                continue;
            }
            const int console = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (console < 0) {
                continue;
            }
            std::lock_guard<std::mutex> guard(m_lock);
            m_copiers.emplace_back([this, console] { Copy(console); });
        }
    }

    // The script's bytes when the connection's first line asks for them; empty otherwise.
    std::string TakeBytesFor(const std::string& firstLine) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_word.empty() || firstLine.rfind(m_word, 0) != 0) {
            return std::string();
        }
        m_word.clear();
        ++m_spoken;
        return std::move(m_bytes);
    }

    static bool WriteAll(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void Copy(int console) {
        // The console's first line, whole, before anything goes on.
        std::string first;
        char buffer[16384];
        while (!m_stopping && first.find("\r\n") == std::string::npos) {
            pollfd p{console, POLLIN, 0};
            if (poll(&p, 1, kPollMs) != 1) {
                continue;
            }
            const ssize_t n = recv(console, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(console);
                return;
            }
            first.append(buffer, static_cast<size_t>(n));
        }
        const std::string spoken = TakeBytesFor(first);
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = qmtest::LoopbackAddress(m_serverPort);
        const bool ok =
            !m_stopping && WriteAll(console, spoken) && server >= 0 &&
            connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            WriteAll(server, first);
        while (ok && !m_stopping) {
            pollfd p[2] = {{console, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, kPollMs) <= 0) {
                continue;
            }
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                if (p[i].revents == 0) {
                    continue;
                }
                const ssize_t n = recv(p[i].fd, buffer, sizeof buffer, 0);
                open = n > 0 && WriteAll(p[1 - i].fd, std::string(buffer, static_cast<size_t>(n)));
            }
            if (!open) {
                break;
            }
        }
        if (server >= 0) {
            close(server);
        }
        close(console);
    }

    const int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_spoken{0};
    std::mutex m_lock;
    std::string m_word;   // guarded by m_lock
    std::string m_bytes;  // guarded by m_lock
    std::thread m_acceptor;
    std::vector<std::thread> m_copiers;  // guarded by m_lock
};

}  // namespace nettest
