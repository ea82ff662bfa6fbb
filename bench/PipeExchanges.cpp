// Pipe exchange rate: C clients each doing connect, one request, one reply, close, for S seconds;
// with --kept K, the clients share K kept connections through the gateway's own pool instead.
//   pipe-exchanges echo --path P [--workers W] [--clients C] [--seconds S] [--kept K]
//     also runs the yardstick: a minimal SOCK_SEQPACKET echo server (an acceptor and W workers;
//     with --kept, W workers waiting on every connection at once)
//   pipe-exchanges poll --path P [--clients C] [--seconds S] [--visitors V] [--site SITE] [--kept
//   K]
//     repeat tracking polls of V visitors against a running server's pipe
//   pipe-exchanges first --path P [--clients C] [--seconds S] [--site SITE] [--run R] [--kept K]
//     first visits: every poll a visitor the server has not seen (keys made from R, so that
//     runs against one database do not meet), each from an address of its own
// Prints the exchanges per second and the exchange time percentiles.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe/PipeClient.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string mode;
    std::string path;
    int workers = 8;
    int clients = 8;
    int seconds = 5;
    int visitors = 1000;
    std::string site = "LOAD";
    std::string run = "r";
    int kept = 0;
};

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One exchange as the gateway does it; false when no reply came.
bool Exchange(const sockaddr_un& address, const std::string& request, std::string& buffer) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size()) &&
              recv(fd, buffer.data(), buffer.size(), 0) > 0;
    close(fd);
    return ok;
}

// A listening socket at path, replacing what was there; the run ends when there is none.
int ListenAt(const std::string& path) {
    sockaddr_un address;
    MakeAddress(path, address);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 255) != 0) {
        std::perror("echo server");
        std::exit(1);
    }
    return fd;
}

// The yardstick server: accept, hand the connection to a worker, which echoes one message.
class EchoServer {
public:
    EchoServer(const std::string& path, int workers) : m_fd(ListenAt(path)) {
        for (int i = 0; i < workers; ++i) {
            m_workers.emplace_back([this] { Work(); });
        }
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~EchoServer() {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_acceptor.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ready.notify_all();
        }
        for (std::thread& worker : m_workers) {
            worker.join();
        }
        close(m_fd);
    }

private:
    void Accept() {
        while (!m_stop) {
            int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(client);
            m_ready.notify_one();
        }
    }
    void Work() {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            int client;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_stop; });
                if (m_queue.empty()) {
                    return;
                }
                client = m_queue.front();
                m_queue.pop_front();
            }
            ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                send(client, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            close(client);
        }
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<int> m_queue;
};

// The yardstick for kept connections: W workers wait on every connection at once and echo each
// message that comes.
class KeptEchoServer {
public:
    KeptEchoServer(const std::string& path, int workers)
        : m_fd(ListenAt(path)), m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
        if (m_epoll < 0) {
            std::perror("echo server");
            std::exit(1);
        }
        for (int i = 0; i < workers; ++i) {
            m_workers.emplace_back([this] { Work(); });
        }
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~KeptEchoServer() {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_acceptor.join();
        // The workers wake within their wait's time-out.
        for (std::thread& worker : m_workers) {
            worker.join();
        }
        close(m_epoll);
        close(m_fd);
    }

private:
    void Arm(int client, int operation) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.fd = client;
        if (epoll_ctl(m_epoll, operation, client, &event) != 0) {
            close(client);
        }
    }
    void Accept() {
        while (!m_stop) {
            int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Arm(client, EPOLL_CTL_ADD);
            }
        }
    }
    void Work() {
        std::string buffer(64 * 1024, '\0');
        while (!m_stop) {
            epoll_event event;
            if (epoll_wait(m_epoll, &event, 1, 100) != 1) {
                continue;
            }
            const int client = event.data.fd;
            ssize_t n = recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0 && send(client, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) == n) {
                Arm(client, EPOLL_CTL_MOD);
            } else if (n < 0 && errno == EAGAIN) {
                Arm(client, EPOLL_CTL_MOD);
            } else {
                close(client);
            }
        }
    }

    int m_fd = -1;
    int m_epoll = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

double Percentile(std::vector<double>& values, double p) {
    if (values.empty()) {
        return 0;
    }
    size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

int Run(const Options& o) {
    sockaddr_un address;
    if (!MakeAddress(o.path, address)) {
        std::fprintf(stderr, "path too long\n");
        return 2;
    }
    const auto end = Clock::now() + std::chrono::seconds(o.seconds);
    std::vector<std::vector<double>> times(static_cast<size_t>(o.clients));
    std::atomic<long> failed{0};
    std::vector<std::thread> clients;
    platform::pipe::ConnectionPool pool(static_cast<size_t>(std::max(1, o.kept)));
    platform::pipe::TransactOptions once;
    once.tries = 1;
    const auto start = Clock::now();
    for (int c = 0; c < o.clients; ++c) {
        clients.emplace_back([&, c] {
            std::string buffer(64 * 1024, '\0');
            std::vector<double>& mine = times[static_cast<size_t>(c)];
            for (long i = 0; Clock::now() < end; ++i) {
                std::string request = "ping";
                if (o.mode == "poll") {
                    // The same visitor on the same page again: a repeat tracking poll.
                    const long visitor = (c + i * o.clients) % o.visitors;
                    request = "VTCC 2 V" + std::to_string(visitor) + " gid=" + o.site +
                              "&REMOTE_ADDR=127.0.0.1&url=http%3a%2f%2fshop%2fp";
                } else if (o.mode == "first") {
                    const long n = c + i * o.clients;
                    request = "VTCC 2 F" + o.run + "x" + std::to_string(n) + " gid=" + o.site +
                              "&REMOTE_ADDR=10." + std::to_string((n >> 16) & 255) + "." +
                              std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255) +
                              "&REMOTE_HOST=h&url=http%3a%2f%2fshop%2fp" + std::to_string(n % 50);
                }
                const auto before = Clock::now();
                const bool replied = o.kept > 0 ? pool.TransactOnce(o.path, request, buffer, once)
                                                : Exchange(address, request, buffer);
                if (!replied) {
                    ++failed;
                    continue;
                }
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& list : times) {
        all.insert(all.end(), list.begin(), list.end());
    }
    std::printf(
        "%s%s: %zu exchanges in %.1f s, %.0f exchanges/s, %ld failed; ms p50 %.3f p99 %.3f\n",
        o.mode.c_str(), o.kept > 0 ? " (kept)" : "", all.size(), elapsed, all.size() / elapsed,
        failed.load(), Percentile(all, 0.5), Percentile(all, 0.99));
    return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: pipe-exchanges echo|poll|first --path P [--workers W] [--clients C] "
                     "[--seconds S] [--visitors V] [--site SITE] [--run R] [--kept K]\n");
        return 2;
    }
    o.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--path") {
            o.path = value;
        } else if (name == "--workers") {
            o.workers = std::atoi(value);
        } else if (name == "--clients") {
            o.clients = std::atoi(value);
        } else if (name == "--seconds") {
            o.seconds = std::atoi(value);
        } else if (name == "--visitors") {
            o.visitors = std::max(1, std::atoi(value));
        } else if (name == "--site") {
            o.site = value;
        } else if (name == "--run") {
            o.run = value;
        } else if (name == "--kept") {
            o.kept = std::max(0, std::atoi(value));
        }
    }
    if (o.path.empty() || (o.mode != "echo" && o.mode != "poll" && o.mode != "first")) {
        std::fprintf(stderr, "need echo, poll or first and --path\n");
        return 2;
    }
    if (o.mode == "echo" && o.kept > 0) {
        KeptEchoServer server(o.path, o.workers);
        return Run(o);
    }
    if (o.mode == "echo") {
        EchoServer server(o.path, o.workers);
        return Run(o);
    }
    return Run(o);
}
