// tracking-load: the monitoring script's tracking polls ("QMVT") from many simulated visitors,
// each with its own session cookie and now and then a new page, against a base address.
//
//   tracking-load --url=http://127.0.0.1:8080/quillmere/ [--gid=LOAD] [--visitors=1000]
//                 [--rate=2000] [--seconds=10] [--connections=64] [--static] [--sources=1]
//                 [--kept=N --interval=10 --processes=1] [--cpu=NAME:PID[,PID...]]...
//
// --rate=0 sends as fast as the connections allow (the most the server serves); a rate above 0
// sends at that fixed rate, each request at its planned time, and a request's latency counts from
// that time (so a server that falls behind is seen, not hidden). --static asks for the address as
// it is (a static file): no query, no cookie. A failure is a connection that breaks, a status
// other than 200, an answer that is not a GIF or the gateway's error image. --sources=N spreads
// the connections over N client addresses (127.0.0.1, 127.0.0.2, ...), as visitors come from many.
// Each visitor polls through one connection only (connection i takes the visitors i, i + C, ...),
// so that its address stays the same from poll to poll, as a real visitor's does.
//
// --cpu=NAME:PIDS adds the processor time those processes (and their children) spent in the
// measured run, per request, to the figures: "cpu/request: NAME 12 us".
//
// --kept=N is the browser-like run: N visitors, each on a connection of its own that it keeps,
// polling every --interval seconds (their first polls spread over the first interval), driven by
// one event loop per process (--processes splits the connections, for the descriptor limit). A
// connection the server closed meanwhile is opened again for the next poll and counted; a poll
// whose connection was open before it went out (kept, or opened ahead of the first poll) and closed
// before any of its answer came is sent once more on a new one, as a browser does with an idle
// connection, and counted as retried.
#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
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
    int sources = 1;
    int kept = 0;
    double interval = 10;
    int processes = 1;
    // Processes whose processor time is reported, by name.
    std::vector<std::pair<std::string, std::vector<int>>> cpu;
};

// The user and system time, in clock ticks, of the processes and their children.
long long CpuTicks(const std::vector<int>& pids) {
    auto stat = [](const std::string& pid, int& parent) -> long long {
        std::ifstream in("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) {
            return 0;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long long ticks = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 4) {
                parent = std::atoi(field.c_str());
            } else if (i == 14 || i == 15) {
                ticks += std::atoll(field.c_str());
            }
        }
        return ticks;
    };
    long long total = 0;
    DIR* proc = opendir("/proc");
    for (dirent* entry = proc != nullptr ? readdir(proc) : nullptr; entry != nullptr;
         entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        int parent = 0;
        const long long ticks = stat(name, parent);
        const int pid = std::atoi(name.c_str());
        for (int wanted : pids) {
            if (pid == wanted || parent == wanted) {
                total += ticks;
                break;
            }
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return total;
}

// " cpu/request: web 12 us, server 5 us" for the ticks spent since before.
std::string CpuPerRequest(const Options& options, const std::vector<long long>& before,
                          size_t requests) {
    std::string text;
    for (size_t i = 0; i < options.cpu.size(); ++i) {
        const long long ticks = CpuTicks(options.cpu[i].second) - before[i];
        const long long us = static_cast<long long>(
            static_cast<double>(ticks) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK)) /
            static_cast<double>(std::max<size_t>(requests, 1)));
        text += (i == 0 ? "  cpu/request: " : ", ") + options.cpu[i].first + " " +
                std::to_string(us) + " us";
    }
    return text;
}

std::vector<long long> CpuNow(const Options& options) {
    std::vector<long long> ticks;
    for (const auto& [name, pids] : options.cpu) {
        ticks.push_back(CpuTicks(pids));
    }
    return ticks;
}

// The client address of the index-th connection: 127.0.0.1 and on.
sockaddr_in SourceAddress(const Options& options, size_t index) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr =
        htonl(0x7F000001u + static_cast<uint32_t>(index % static_cast<size_t>(options.sources)));
    return address;
}

// One whole answer at the start of buffer: its length in bytes (0 while it is not whole yet).
struct Answer {
    size_t length = 0;
    int status = 0;
    bool gif = false;
    bool keep = true;
    int width = 0;  // of a GIF
};

bool ParseAnswer(const std::string& buffer, Answer& answer) {
    const size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    std::string head = buffer.substr(0, end + 2);
    for (char& c : head) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    answer.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    answer.gif = head.find("\r\ncontent-type: image/gif") != std::string::npos;
    answer.keep = head.find("\r\nconnection: close") == std::string::npos;
    const size_t lengthAt = head.find("\r\ncontent-length:");
    const size_t body =
        lengthAt == std::string::npos ? 0 : std::strtoul(head.c_str() + lengthAt + 17, nullptr, 10);
    if (buffer.size() < end + 4 + body) {
        return false;
    }
    answer.width = body >= 7 ? static_cast<unsigned char>(buffer[end + 4 + 6]) : 0;
    answer.length = end + 4 + body;
    return true;
}

// Whether an answer counts as served: a GIF, and for the gateway not its "no reply" image (5 wide).
bool Served(const Options& options, const Answer& answer) {
    return answer.status == 200 && answer.gif && (options.staticFile || answer.width != 5);
}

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

// The visitor of the n-th poll of the connection index of connections: each connection takes the
// visitors whose number it has modulo connections in turn, so that a visitor keeps its address.
// With fewer visitors than connections, some connections share one.
// How many visitors are the connection's own (none with fewer visitors than connections).
size_t VisitorsOf(size_t index, size_t connections, size_t visitors) {
    return visitors <= index ? 0 : (visitors - index + connections - 1) / connections;
}
size_t VisitorOf(size_t index, size_t connections, size_t visitors, size_t n) {
    const size_t mine = VisitorsOf(index, connections, visitors);
    return mine == 0 ? index % visitors : index + connections * (n % mine);
}

// One keep-alive connection.
class Connection {
public:
    Connection(const Options& options, size_t index = 0) : m_options(options), m_index(index) {}
    ~Connection() { Close(); }

    // One request and its whole answer; false on a broken connection or a bad answer.
    bool Exchange(const std::string& request) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_fd < 0 && !Open()) {
                return false;
            }
            Answer answer;
            if (Send(request) && Receive(answer)) {
                if (!answer.keep) {
                    Close();
                }
                return Served(m_options, answer);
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
        const sockaddr_in source = SourceAddress(m_options, m_index);
        const bool ok =
            m_fd >= 0 && setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
            (m_options.sources <= 1 ||
             bind(m_fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0) &&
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
    bool Receive(Answer& answer) {
        while (!ParseAnswer(m_buffer, answer)) {
            if (!Fill()) {
                return false;
            }
        }
        m_buffer.erase(0, answer.length);
        return true;
    }

    const Options& m_options;
    const size_t m_index;
    int m_fd = -1;
    std::string m_buffer;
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

// What one process of the browser-like run measured.
struct KeptFigures {
    std::vector<double> latencies;  // of the answered polls
    long long failed = 0;           // broken, refused or not a GIF
    long long unanswered = 0;       // still waiting at the end
    long long reopened = 0;         // connections the server had closed between two polls
    long long retried = 0;          // polls sent once more after their kept connection closed
};

// The browser-like run over the visitors [first, last), each on a connection it keeps.
KeptFigures RunKept(const Options& options, std::vector<Visitor>& visitors, size_t first,
                    size_t last, Clock::time_point start) {
    struct Poller {
        int fd = -1;
        std::string out;
        size_t sent = 0;
        std::string in;
        bool busy = false;
        bool due = false;  // a poll came due while the last was still out
        Clock::time_point planned;
        Clock::time_point duePlanned;
        long long polls = 0;
        bool idle = false;     // the connection was open before this poll went out
        bool retried = false;  // this poll went once more on a new connection
    };
    KeptFigures figures;
    const size_t count = last - first;
    std::vector<Poller> pollers(count);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* server = nullptr;
    if (epoll < 0 || getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(), &hints,
                                 &server) != 0) {
        figures.failed = static_cast<long long>(count);
        return figures;
    }
    const auto interval = std::chrono::nanoseconds(static_cast<long long>(options.interval * 1e9));
    const Clock::time_point stop =
        start + std::chrono::microseconds(static_cast<long long>(options.seconds * 1e6));
    auto closeOne = [&](Poller& p) {
        if (p.fd >= 0) {
            close(p.fd);
            p.fd = -1;
        }
        p.in.clear();
        p.busy = false;
    };
    auto open = [&](Poller& p, size_t index) {
        p.fd = socket(server->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        const sockaddr_in source = SourceAddress(options, index);
        if (p.fd < 0 || setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
            (options.sources > 1 &&
             bind(p.fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) ||
            connect(p.fd, server->ai_addr, server->ai_addrlen) != 0) {
            closeOne(p);
            return false;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = index - first;
        epoll_ctl(epoll, EPOLL_CTL_ADD, p.fd, &event);
        p.idle = false;
        return true;
    };
    auto flush = [&](Poller& p, size_t slot) {
        while (p.sent < p.out.size()) {
            const ssize_t n = send(p.fd, p.out.data() + p.sent, p.out.size() - p.sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    epoll_event event{};
                    event.events = EPOLLIN | EPOLLOUT;
                    event.data.u64 = slot;
                    epoll_ctl(epoll, EPOLL_CTL_MOD, p.fd, &event);
                    return true;
                }
                return false;
            }
            p.sent += static_cast<size_t>(n);
        }
        return true;
    };
    auto fail = [&](Poller& p) {
        ++figures.failed;
        closeOne(p);
    };
    // As a browser does: a poll on an idle connection (kept from an earlier poll, or opened ahead
    // of the first and not used yet) that the server closed before any of the answer came goes
    // once more, on a new connection (the server may close an idle connection just as the poll is
    // sent). A poll on a connection opened for it is not sent again.
    auto failOrRetry = [&](Poller& p, size_t slot) {
        if (p.idle && p.in.empty() && !p.retried) {
            ++figures.retried;
            closeOne(p);
            if (open(p, first + slot)) {
                p.busy = true;
                p.sent = 0;
                p.retried = true;
                if (flush(p, slot)) {
                    return;
                }
            }
        }
        fail(p);
    };
    auto poll = [&](size_t slot, Clock::time_point planned) {
        Poller& p = pollers[slot];
        p.idle = p.fd >= 0;
        if (p.fd < 0) {
            if (p.polls > 0) {
                ++figures.reopened;
            }
            if (!open(p, first + slot)) {
                ++figures.failed;
                return;
            }
        }
        Visitor& v = visitors[first + slot];
        if (p.polls > 0 && p.polls % 10 == 0) {
            ++v.page;  // now and then the visitor moves on to another page
        }
        ++p.polls;
        p.out = TrackingRequest(options, v.sid, v.page, p.polls);
        p.sent = 0;
        p.busy = true;
        p.retried = false;
        p.planned = planned;
        if (!flush(p, slot)) {
            failOrRetry(p, slot);
        }
    };

    // Every visitor polls once an interval, their first polls spread over the first one; the
    // schedule stays in order because every step is the same.
    std::deque<std::pair<Clock::time_point, size_t>> schedule;
    for (size_t i = 0; i < count; ++i) {
        schedule.emplace_back(
            start + interval * static_cast<long long>(i) / static_cast<long long>(count), i);
    }
    for (size_t i = 0; i < count; ++i) {
        if (!open(pollers[i], first + i)) {
            ++figures.failed;
        }
    }
    std::vector<epoll_event> events(1024);
    char chunk[16384];
    const Clock::time_point grace = stop + std::chrono::seconds(30);
    for (;;) {
        Clock::time_point now = Clock::now();
        while (!schedule.empty() && schedule.front().first <= now &&
               schedule.front().first < stop) {
            auto [planned, slot] = schedule.front();
            schedule.pop_front();
            schedule.emplace_back(planned + interval, slot);
            Poller& p = pollers[slot];
            if (p.busy) {
                if (!p.due) {
                    p.due = true;
                    p.duePlanned = planned;
                }
            } else {
                poll(slot, planned);
            }
        }
        const bool pending = std::any_of(pollers.begin(), pollers.end(),
                                         [](const Poller& p) { return p.busy || p.due; });
        if ((now >= stop && !pending) || now >= grace) {
            break;
        }
        Clock::time_point wake = now >= stop ? grace : std::min(schedule.front().first, stop);
        const int timeout = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()));
        const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()),
                                 std::min(timeout, 100));
        now = Clock::now();
        for (int e = 0; e < n; ++e) {
            const size_t slot = static_cast<size_t>(events[e].data.u64);
            Poller& p = pollers[slot];
            if (p.fd < 0) {
                continue;
            }
            if (events[e].events & EPOLLOUT) {
                if (!flush(p, slot)) {
                    failOrRetry(p, slot);
                    continue;
                }
                if (p.sent >= p.out.size()) {
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.u64 = slot;
                    epoll_ctl(epoll, EPOLL_CTL_MOD, p.fd, &event);
                }
            }
            if (!(events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
                continue;
            }
            const ssize_t got = recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0) {
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    continue;
                }
                if (p.busy) {
                    failOrRetry(p, slot);
                } else {
                    closeOne(p);  // the server closed a kept connection between two polls
                }
            } else {
                p.in.append(chunk, static_cast<size_t>(got));
                Answer answer;
                if (p.busy && ParseAnswer(p.in, answer)) {
                    p.in.erase(0, answer.length);
                    p.busy = false;
                    if (Served(options, answer)) {
                        figures.latencies.push_back(
                            std::chrono::duration<double, std::milli>(now - p.planned).count());
                    } else {
                        ++figures.failed;
                    }
                    if (!answer.keep) {
                        closeOne(p);
                    }
                }
            }
            if (!p.busy && p.due) {
                p.due = false;
                poll(slot, p.duePlanned);
            }
        }
    }
    for (Poller& p : pollers) {
        figures.unanswered += (p.busy ? 1 : 0) + (p.due ? 1 : 0);
        closeOne(p);
    }
    freeaddrinfo(server);
    close(epoll);
    return figures;
}

// The browser-like run in options.processes processes; the figures of all of them.
KeptFigures RunKeptProcesses(const Options& options, std::vector<Visitor>& visitors) {
    // Time to open every connection before the first poll.
    const Clock::time_point start = Clock::now() + std::chrono::seconds(2);
    const size_t total = static_cast<size_t>(options.kept);
    const size_t parts = static_cast<size_t>(std::max(1, options.processes));
    if (parts == 1) {
        return RunKept(options, visitors, 0, total, start);
    }
    std::vector<std::pair<pid_t, int>> children;
    for (size_t part = 0; part < parts; ++part) {
        int fds[2];
        if (pipe(fds) != 0) {
            break;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const KeptFigures mine =
                RunKept(options, visitors, total * part / parts, total * (part + 1) / parts, start);
            const long long counts[5] = {static_cast<long long>(mine.latencies.size()), mine.failed,
                                         mine.unanswered, mine.reopened, mine.retried};
            FILE* out = fdopen(fds[1], "wb");
            fwrite(counts, sizeof counts, 1, out);
            fwrite(mine.latencies.data(), sizeof(double), mine.latencies.size(), out);
            fclose(out);
            _exit(0);
        }
        close(fds[1]);
        children.emplace_back(pid, fds[0]);
    }
    KeptFigures all;
    for (auto [pid, fd] : children) {
        FILE* in = fdopen(fd, "rb");
        long long counts[5] = {};
        if (fread(counts, sizeof counts, 1, in) == 1) {
            const size_t first = all.latencies.size();
            all.latencies.resize(first + static_cast<size_t>(counts[0]));
            const size_t got = fread(all.latencies.data() + first, sizeof(double),
                                     static_cast<size_t>(counts[0]), in);
            all.latencies.resize(first + got);
            all.failed += counts[1];
            all.unanswered += counts[2];
            all.reopened += counts[3];
            all.retried += counts[4];
        }
        fclose(in);
        waitpid(pid, nullptr, 0);
    }
    return all;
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
        } else if (const char* v = value("--sources=")) {
            options.sources = std::max(1, std::atoi(v));
        } else if (const char* v = value("--kept=")) {
            options.kept = std::max(0, std::atoi(v));
        } else if (const char* v = value("--interval=")) {
            options.interval = std::max(0.01, std::atof(v));
        } else if (const char* v = value("--processes=")) {
            options.processes = std::max(1, std::atoi(v));
        } else if (const char* v = value("--cpu=")) {
            const std::string spec = v;
            const size_t colon = spec.find(':');
            std::vector<int> pids;
            std::istringstream list(colon == std::string::npos ? "" : spec.substr(colon + 1));
            for (std::string pid; std::getline(list, pid, ',');) {
                pids.push_back(std::atoi(pid.c_str()));
            }
            options.cpu.emplace_back(spec.substr(0, colon), pids);
        } else if (arg == "--static") {
            options.staticFile = true;
        } else {
            fprintf(stderr, "tracking-load: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    // Many connections need many descriptors.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.kept > 0) {
        options.visitors = options.kept;  // one visitor per kept connection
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
        std::atomic<long long> warmFailures{0};
        std::vector<std::thread> warmers;
        const size_t connections = static_cast<size_t>(options.connections);
        for (size_t i = 0; i < connections && i < visitors.size(); ++i) {
            warmers.emplace_back([&, i] {
                // The connection that polls a visitor later sends its first poll too.
                Connection connection(options, i);
                for (size_t n = 0; n < VisitorsOf(i, connections, visitors.size()); ++n) {
                    const Visitor& v = visitors[VisitorOf(i, connections, visitors.size(), n)];
                    if (!connection.Exchange(TrackingRequest(options, v.sid, 0, 0))) {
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

    if (options.kept > 0) {
        const std::vector<long long> before = CpuNow(options);
        KeptFigures figures = RunKeptProcesses(options, visitors);
        std::sort(figures.latencies.begin(), figures.latencies.end());
        printf(
            "kept connections %d  polls every %.0f s  answered %zu  failed %lld  unanswered %lld  "
            "reopened %lld  retried %lld  p50 %.2f ms  p95 %.2f ms  p99 %.2f ms  max %.2f ms%s\n",
            options.kept, options.interval, figures.latencies.size(), figures.failed,
            figures.unanswered, figures.reopened, figures.retried,
            Percentile(figures.latencies, 0.50), Percentile(figures.latencies, 0.95),
            Percentile(figures.latencies, 0.99),
            figures.latencies.empty() ? 0.0 : figures.latencies.back(),
            CpuPerRequest(options, before, figures.latencies.size()).c_str());
        return 0;
    }

    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
    const Clock::time_point stop =
        start + std::chrono::microseconds(static_cast<long long>(options.seconds * 1e6));
    std::atomic<long long> next{0};
    std::atomic<long long> failures{0};
    std::mutex resultMutex;
    std::vector<double> latencies;

    auto worker = [&](int index) {
        Connection connection(options, static_cast<size_t>(index));
        std::mt19937_64 random(seed() + static_cast<unsigned>(index));
        std::vector<double> mine;
        for (size_t n = 0;; ++n) {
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
                const size_t which =
                    VisitorOf(static_cast<size_t>(index), static_cast<size_t>(options.connections),
                              visitors.size(), n);
                Visitor& v = visitors[which];
                int page;
                {
                    std::lock_guard<std::mutex> lock(locks[which]);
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

    const std::vector<long long> before = CpuNow(options);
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
        "failures %lld%s\n",
        latencies.size(), static_cast<double>(latencies.size()) / elapsed,
        Percentile(latencies, 0.50), Percentile(latencies, 0.95), Percentile(latencies, 0.99),
        latencies.empty() ? 0.0 : latencies.back(), failures.load(),
        CpuPerRequest(options, before, latencies.size()).c_str());
    return 0;
}
