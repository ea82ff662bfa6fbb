// tracking-load: the monitoring script's tracking polls ("QMVT") from many simulated visitors,
// each with its own session cookie and now and then a new page, against a base address.
//
//   tracking-load --url=http://127.0.0.1:8080/quillmere/ [--gid=LOAD] [--visitors=1000]
//                 [--rate=2000] [--seconds=10] [--connections=64] [--static]
//
// --rate=0 sends as fast as the connections allow (the most the server serves); a rate above 0
// sends at that fixed rate, each request at its planned time, and a request's latency counts from
// that time (so a server that falls behind is seen, not hidden). --static asks for the address as
// it is (a static file): no query, no cookie. A failure is a connection that breaks, a status
// other than 200, an answer that is not a GIF or the gateway's error image.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    int port = 80;
    std::string path = "/quillmere/";
    std::string gid = "LOAD";
    int visitors = 1000;
    double rate = 2000;
    double seconds = 10;
    int connections = 64;
    bool staticFile = false;
};

bool ParseUrl(const std::string& url, Options& options) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        return false;
    }
    const size_t slash = url.find('/', scheme.size());
    const std::string authority = url.substr(scheme.size(), slash - scheme.size());
    options.path = slash == std::string::npos ? "/" : url.substr(slash);
    const size_t colon = authority.rfind(':');
    options.host = authority.substr(0, colon);
    options.port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
    return !options.host.empty() && options.port > 0;
}

struct Visitor {
    std::string sid;
    int page = 0;
};

// One keep-alive connection.
class Connection {
public:
    Connection(const Options& options) : m_options(options) {}
    ~Connection() { Close(); }

    // One request and its whole answer; false on a broken connection or a bad answer.
    bool Exchange(const std::string& request) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_fd < 0 && !Open()) {
                return false;
            }
            if (Send(request)) {
                int status = 0;
                bool gif = false;
                bool keep = true;
                if (Receive(status, gif, keep)) {
                    if (!keep) {
                        Close();
                    }
                    // A result image 5 wide is the gateway's answer when the server did not reply.
                    return status == 200 && gif && (m_options.staticFile || m_width != 5);
                }
            }
            // A kept connection the server closed meanwhile: once more on a new one.
            Close();
        }
        return false;
    }

private:
    bool Open() {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(m_options.host.c_str(), std::to_string(m_options.port).c_str(), &hints,
                        &found) != 0) {
            return false;
        }
        m_fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        const bool ok = m_fd >= 0 &&
                        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
                        connect(m_fd, found->ai_addr, found->ai_addrlen) == 0;
        freeaddrinfo(found);
        if (!ok) {
            Close();
        }
        m_buffer.clear();
        return ok;
    }
    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
        m_buffer.clear();
    }
    bool Send(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    bool Fill() {
        char chunk[16384];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    bool Receive(int& status, bool& gif, bool& keep) {
        size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) {
                return false;
            }
        }
        std::string head = m_buffer.substr(0, end + 2);
        for (char& c : head) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
        gif = head.find("\r\ncontent-type: image/gif") != std::string::npos;
        keep = head.find("\r\nconnection: close") == std::string::npos;
        const size_t lengthAt = head.find("\r\ncontent-length:");
        const size_t length = lengthAt == std::string::npos
                                  ? 0
                                  : std::strtoul(head.c_str() + lengthAt + 17, nullptr, 10);
        while (m_buffer.size() < end + 4 + length) {
            if (!Fill()) {
                return false;
            }
        }
        m_width = length >= 7 ? static_cast<unsigned char>(m_buffer[end + 4 + 6]) : 0;
        m_buffer.erase(0, end + 4 + length);
        return true;
    }

    const Options& m_options;
    int m_fd = -1;
    std::string m_buffer;
    int m_width = 0;  // the last GIF's width
};

std::string RandomHex(std::mt19937_64& random, int digits) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < digits; ++i) {
        text += kHex[random() % 16];
    }
    return text;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// What the monitoring script sends: the page's own id and load time change with the page, the
// session id comes as a parameter and as the cookie.
std::string TrackingRequest(const Options& options, const std::string& sid, int page, long long k) {
    const std::string pageId = std::to_string(page + 1) + sid.substr(0, 8);
    return "GET " + options.path + "?t=qmvt&scver=5&gid=" + options.gid + "&title=Page+" +
           std::to_string(page) + "&qmvDT=" + std::to_string(1765000000 + page) +
           "&qmvPID=" + pageId + "&qmDept=&url=http%3a%2f%2fshop.example%2fpage" +
           std::to_string(page) + "&qmdate=" + std::to_string(k) +
           "&qmvS=0&appname=Netscape&userAgent=tracking-load&referrer="
           "&appversion=5.0&userLanguage=en-US&platform=Linux+x86_64&sid=" +
           sid + " HTTP/1.1\r\nHost: " + options.host +
           "\r\nUser-Agent: tracking-load\r\nCookie: QM_SID_" + options.gid + "=" + sid +
           "\r\n\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&arg](const char* name) -> const char* {
            const size_t length = std::strlen(name);
            return arg.compare(0, length, name) == 0 ? arg.c_str() + length : nullptr;
        };
        if (const char* v = value("--url=")) {
            if (!ParseUrl(v, options)) {
                fprintf(stderr, "tracking-load: --url must be http://host:port/path\n");
                return 2;
            }
        } else if (const char* v = value("--gid=")) {
            options.gid = v;
        } else if (const char* v = value("--visitors=")) {
            options.visitors = std::max(1, std::atoi(v));
        } else if (const char* v = value("--rate=")) {
            options.rate = std::atof(v);
        } else if (const char* v = value("--seconds=")) {
            options.seconds = std::atof(v);
        } else if (const char* v = value("--connections=")) {
            options.connections = std::max(1, std::atoi(v));
        } else if (arg == "--static") {
            options.staticFile = true;
        } else {
            fprintf(stderr, "tracking-load: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    // The same visitors in every run (the first of a larger run are those of a smaller one), so
    // that runs against one server after another find them known.
    std::mt19937_64 names(20261215);
    std::vector<Visitor> visitors(static_cast<size_t>(options.visitors));
    for (Visitor& v : visitors) {
        v.sid = RandomHex(names, 32);
    }
    std::vector<std::mutex> locks(visitors.size());
    std::mt19937_64 seed(std::random_device{}());

    // Each visitor's first poll, not measured: a new visitor costs the server database work that
    // the steady polls of a known one do not, and visitors arrive far more slowly than they poll.
    if (!options.staticFile) {
        const Clock::time_point warmStart = Clock::now();
        std::atomic<size_t> nextVisitor{0};
        std::atomic<long long> warmFailures{0};
        std::vector<std::thread> warmers;
        for (int i = 0; i < options.connections; ++i) {
            warmers.emplace_back([&] {
                Connection connection(options);
                for (size_t n = nextVisitor++; n < visitors.size(); n = nextVisitor++) {
                    if (!connection.Exchange(TrackingRequest(options, visitors[n].sid, 0, 0))) {
                        ++warmFailures;
                    }
                }
            });
        }
        for (std::thread& t : warmers) {
            t.join();
        }
        fprintf(stderr, "tracking-load: first polls of %zu visitors in %.1f s, %lld failed\n",
                visitors.size(), std::chrono::duration<double>(Clock::now() - warmStart).count(),
                warmFailures.load());
    }

    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
    const Clock::time_point stop =
        start + std::chrono::microseconds(static_cast<long long>(options.seconds * 1e6));
    std::atomic<long long> next{0};
    std::atomic<long long> failures{0};
    std::mutex resultMutex;
    std::vector<double> latencies;

    auto worker = [&](int index) {
        Connection connection(options);
        std::mt19937_64 random(seed() + static_cast<unsigned>(index));
        std::vector<double> mine;
        for (;;) {
            const long long k = next++;
            Clock::time_point planned = Clock::now();
            if (options.rate > 0) {
                planned = start + std::chrono::nanoseconds(static_cast<long long>(
                                      static_cast<double>(k) * 1e9 / options.rate));
                if (planned >= stop) {
                    break;
                }
                std::this_thread::sleep_until(planned);
            } else if (planned >= stop) {
                break;
            }
            std::string request;
            if (options.staticFile) {
                request = "GET " + options.path + " HTTP/1.1\r\nHost: " + options.host + "\r\n\r\n";
            } else {
                Visitor& v = visitors[static_cast<size_t>(k) % visitors.size()];
                int page;
                {
                    std::lock_guard<std::mutex> lock(
                        locks[static_cast<size_t>(k) % visitors.size()]);
                    // Now and then the visitor moves on to another page.
                    if (random() % 10 == 0) {
                        ++v.page;
                    }
                    page = v.page;
                }
                request = TrackingRequest(options, v.sid, page, k);
            }
            const bool ok = connection.Exchange(request);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - planned).count();
            if (!ok) {
                ++failures;
            }
            mine.push_back(ms);
        }
        std::lock_guard<std::mutex> lock(resultMutex);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < options.connections; ++i) {
        threads.emplace_back(worker, i);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const double elapsed =
        std::max(1e-9, std::chrono::duration<double>(Clock::now() - start).count());
    std::sort(latencies.begin(), latencies.end());
    printf(
        "requests %zu  req/s %.0f  p50 %.2f ms  p95 %.2f ms  p99 %.2f ms  max %.2f ms  "
        "failures %lld\n",
        latencies.size(), static_cast<double>(latencies.size()) / elapsed,
        Percentile(latencies, 0.50), Percentile(latencies, 0.95), Percentile(latencies, 0.99),
        latencies.empty() ? 0.0 : latencies.back(), failures.load());
    return 0;
}
