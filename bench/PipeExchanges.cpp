// Pipe exchange rate: C clients each doing connect, one request, one reply, close, for S seconds.
//   pipe-exchanges echo --path P [--workers W] [--clients C] [--seconds S]
//     also runs the yardstick: a minimal SOCK_SEQPACKET echo server (an acceptor and W workers)
//   pipe-exchanges poll --path P [--clients C] [--seconds S] [--visitors V] [--site SITE]
//     repeat tracking polls of V visitors against a running server's pipe
//   pipe-exchanges first --path P [--clients C] [--seconds S] [--site SITE] [--run R]
//     first visits: every poll a visitor the server has not seen (keys made from R, so that
//     runs against one database do not meet), each from an address of its own
// Prints the exchanges per second and the exchange time percentiles.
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

// The yardstick server: accept, hand the connection to a worker, which echoes one message.
class EchoServer {
public:
    EchoServer(const std::string& path, int workers) {
        sockaddr_un address;
        MakeAddress(path, address);
        unlink(path.c_str());
        m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 255) != 0) {
            std::perror("echo server");
            std::exit(1);
        }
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
                if (!Exchange(address, request, buffer)) {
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
    std::printf("%s: %zu exchanges in %.1f s, %.0f exchanges/s, %ld failed; ms p50 %.3f p99 %.3f\n",
                o.mode.c_str(), all.size(), elapsed, all.size() / elapsed, failed.load(),
                Percentile(all, 0.5), Percentile(all, 0.99));
    return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: pipe-exchanges echo|poll|first --path P [--workers W] [--clients C] "
                     "[--seconds S] [--visitors V] [--site SITE] [--run R]\n");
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
        }
    }
    if (o.path.empty() || (o.mode != "echo" && o.mode != "poll" && o.mode != "first")) {
        std::fprintf(stderr, "need echo, poll or first and --path\n");
        return 2;
    }
    if (o.mode == "echo") {
        EchoServer server(o.path, o.workers);
        return Run(o);
    }
    return Run(o);
}
