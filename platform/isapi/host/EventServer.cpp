#include "platform/isapi/host/EventServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/AcceptExhaustion.h"
#include "common/Log.h"
#include "common/Thread.h"
#include "common/ThreadSafety.h"
#include "platform/isapi/Extension.h"
#include "platform/isapi/host/Fiber.h"
#include "platform/isapi/host/WorkerPool.h"

namespace platform::isapi {

namespace {

using Clock = std::chrono::steady_clock;

// A connection's unread input may not grow beyond this (a protocol refuses far less).
constexpr size_t kMaxInputBytes = 4 * 1024 * 1024;
// What a refused or finished connection may still send us before it is closed, and for how long
// without a byte: read and dropped, so that the client reads our answer rather than a reset.
constexpr uint64_t kMaxLingerBytes = 16 * 1024 * 1024;
constexpr int kLingerSeconds = 2;
constexpr int kAcceptsPerWake = 64;
// A loop's key when it holds nothing that may be closed to make room.
constexpr int64_t kNothingToEvict = INT64_MAX;
constexpr size_t kFileChunk = 64 * 1024;
// Descriptors kept free for what the workers open (the server's pipe, the database, files).
constexpr long kReservedDescriptors = 64;
// The stack of a request answered on a loop: an extension's request needs far less; the memory
// is only reserved until it is touched.
constexpr size_t kFiberStackBytes = 512 * 1024;

// A client address as the per-address cap counts it.
struct AddressKey {
    uint64_t high = 0;
    uint64_t low = 0;
    bool operator==(const AddressKey& other) const {
        return high == other.high && low == other.low;
    }
};

struct AddressKeyHash {
    size_t operator()(const AddressKey& key) const {
        return std::hash<uint64_t>()(key.high * 0x9E3779B97F4A7C15ull ^ key.low);
    }
};

// The text and key of an accepted peer's address; false for one without an IP address.
bool DescribePeer(const sockaddr_storage& address, ConnectionInfo& info, AddressKey& key) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        info.remotePort = ntohs(v4.sin_port);
        key.low = 0xFFFF00000000ull | ntohl(v4.sin_addr.s_addr);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        const unsigned char* bytes = v6.sin6_addr.s6_addr;
        info.remotePort = ntohs(v6.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            inet_ntop(AF_INET, bytes + 12, text, sizeof text);
            uint32_t ip = 0;
            std::memcpy(&ip, bytes + 12, 4);
            key.low = 0xFFFF00000000ull | ntohl(ip);
        } else {
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            // One network of 2^64 addresses is one client.
            std::memcpy(&key.high, bytes, 8);
            key.low = 1;
        }
    } else {
        return false;
    }
    info.remoteAddress = text;
    return true;
}

// Logs a kind of event at most every ten seconds, with how often it happened meanwhile.
class ThrottledLog {
public:
    explicit ThrottledLog(const char* what) : m_what(what) {}
    void Count(Clock::time_point now) {
        ++m_count;
        if (now >= m_next) {
            FILE_LOG(logWARNING) << m_what << " (" << m_count << " times since the last report)";
            m_count = 0;
            m_next = now + std::chrono::seconds(10);
        }
    }

private:
    const char* m_what;
    uint64_t m_count = 0;
    Clock::time_point m_next{};
};

enum class State { Waiting, Working, Writing, Lingering };

// What a loop's epoll entry points to, besides its listener and wake tags.
struct EventTarget {
    enum class Kind : uint8_t { Connection, Work };
    explicit EventTarget(Kind k) : kind(k) {}
    const Kind kind;
};

// The loop whose fiber runs on this thread now: it lets the fiber's waits give the loop back.
class FiberHost {
public:
    virtual bool Wait(int fd, int timeoutMs) = 0;
    virtual size_t Places() const = 0;

protected:
    ~FiberHost() = default;
};
thread_local FiberHost* t_fiberHost = nullptr;

// The deadlines: each list holds connections in the order they entered it, and every entry in one
// list has the same duration, so the head is always the first to expire.
enum ListKind { kLinger, kIdle, kReading, kWriting, kListCount, kNoList = kListCount };

struct Connection : EventTarget {
    Connection() : EventTarget(Kind::Connection) {}
    int fd = -1;
    SSL* ssl = nullptr;
    ConnectionInfo info;
    std::unique_ptr<Session> session;
    State state = State::Waiting;
    std::string input;
    Output output;
    bool readReady = true;
    bool writeReady = true;
    bool peerEof = false;
    bool peerHalfClosed = false;  // the peer's end of input was signalled
    // Events that came while a worker had the connection, for the loop to take afterwards.
    std::atomic<uint32_t> pending{0};
    bool keepAfterWrite = true;
    bool readWantsWrite = false;  // TLS: a read waits for the socket to take bytes
    bool writeWantsRead = false;  // TLS: a write waits for bytes to come
    bool closed = false;
    bool counted = false;
    AddressKey key;
    uint64_t lingered = 0;
    // Deadline list membership.
    int list = kNoList;
    Connection* prev = nullptr;
    Connection* next = nullptr;
    Clock::time_point deadline;
    std::list<std::unique_ptr<Connection>>::iterator self;
};

struct DeadlineList {
    Connection* head = nullptr;
    Connection* tail = nullptr;
    Clock::duration duration{};  // zero: never expires
};

// Distinct addresses the loops' epoll entries point to for what is not a connection.
char g_listenerTag;
char g_wakeTag;

}  // namespace

bool WaitReadable(int fd, int timeoutMs) {
    return t_fiberHost != nullptr ? t_fiberHost->Wait(fd, timeoutMs) : PollReadable(fd, timeoutMs);
}

size_t RequestsOnThisThread() {
    return t_fiberHost != nullptr ? t_fiberHost->Places() : 1;
}

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(limit.rlim_cur);
}

// What the loops share: the listener, the sessions' maker, the limits, the workers and the count
// of connections per client address.
struct EventServer::Shared {
    int listener = -1;
    int localPort = 0;
    SSL_CTX* tls = nullptr;
    SessionFactory factory;
    EventServerLimits limits;
    int maxConnections = 0;
    // Connections held by all the loops: the cap is the server's, however the system spreads
    // the connections over the loops.
    std::atomic<int> connections{0};
    std::unique_ptr<WorkerPool> pool;
    std::atomic<bool> stopping{false};
    std::atomic<bool> exiting{false};
    std::vector<std::unique_ptr<Loop>> loops;

    std::mutex addressMutex;
    std::unordered_map<AddressKey, int, AddressKeyHash> perAddress QM_GUARDED_BY(addressMutex);

    bool AddAddress(const AddressKey& key) {
        if (limits.connectionsPerAddress <= 0) {
            return true;
        }
        std::lock_guard<std::mutex> lock(addressMutex);
        int& count = perAddress[key];
        if (count >= limits.connectionsPerAddress) {
            return false;
        }
        ++count;
        return true;
    }
    void RemoveAddress(const AddressKey& key) {
        std::lock_guard<std::mutex> lock(addressMutex);
        auto it = perAddress.find(key);
        if (it != perAddress.end() && --it->second <= 0) {
            perAddress.erase(it);
        }
    }
};

class EventServer::Loop : public FiberHost {
public:
    enum class Io { Done, Again, End, Failed };

    explicit Loop(Shared& shared)
        : m_shared(shared),
          m_exhaustion("Accepting a connection failed"),
          m_stacks(kFiberStackBytes) {
        m_lists[kLinger].duration = std::chrono::seconds(kLingerSeconds);
        m_lists[kIdle].duration = std::chrono::seconds(shared.limits.idleSeconds);
        m_lists[kReading].duration = std::chrono::seconds(shared.limits.requestSeconds);
        m_lists[kWriting].duration = std::chrono::seconds(shared.limits.requestSeconds);
    }
    ~Loop() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_epoll >= 0) {
            close(m_epoll);
        }
        if (m_wake >= 0) {
            close(m_wake);
        }
    }

    bool Open(std::string& error) {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_epoll < 0 || m_wake < 0) {
            error = std::string("cannot make an event loop: ") + std::strerror(errno);
            return false;
        }
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = &g_wakeTag;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake) != 0 || !WatchListener(error)) {
            if (error.empty()) {
                error = std::string("epoll_ctl: ") + std::strerror(errno);
            }
            return false;
        }
        return true;
    }

    void Begin() {
        m_thread = std::thread([this] { Run(); });
    }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Wake() {
        const uint64_t one = 1;
        // A full counter already wakes the loop.
        [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
    }

    // From a worker: the answer to the connection's request. The loop leaves a working connection
    // alone, so the answer goes out from here as far as the socket takes it now; the loop is woken
    // only when it has something to do at once (the rest of the answer, a close, an event that
    // came meanwhile), else it takes the connection back on its next turn.
    void Complete(Connection* c, std::string bytes, bool keep) {
        size_t sent = 0;
        bool failed = false;
        while (sent < bytes.size()) {
            size_t n = 0;
            const Io io = Send(c, bytes.data() + sent, bytes.size() - sent, n);
            if (io == Io::Again) {
                break;
            }
            if (io != Io::Done) {
                failed = true;
                break;
            }
            sent += n;
        }
        bytes.erase(0, sent);
        const bool urgent = failed || !keep || !bytes.empty();
        {
            std::lock_guard<std::mutex> lock(m_doneMutex);
            m_done.push_back({c, std::move(bytes), keep, failed});
        }
        if (urgent || c->pending.load() != 0) {
            Wake();
        }
    }

private:
    struct Done {
        Connection* connection;
        std::string bytes;  // what the socket did not take yet
        bool keep;
        bool failed;
    };

    bool WatchListener(std::string& error) {
        epoll_event listen{};
        // Only one loop wakes for a new connection.
        listen.events = EPOLLIN | EPOLLEXCLUSIVE;
        listen.data.ptr = &g_listenerTag;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_shared.listener, &listen) != 0) {
            error = std::string("cannot watch the listening socket: ") + std::strerror(errno);
            return false;
        }
        m_listening = true;
        return true;
    }
    void UnwatchListener() {
        if (m_listening) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_shared.listener, nullptr);
            m_listening = false;
        }
    }

    void Run() {
        msdk::RunAsBatchThread();
        std::vector<epoll_event> events(256);
        bool stopSeen = false;
        // The requests taken on the loop are answered before it ends.
        while (!m_shared.exiting || m_worksRunning > 0 || !m_workQueue.empty()) {
            const int timeout = NextTimeout();
            const int n =
                epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout);
            m_now = Clock::now();
            if (n < 0 && errno != EINTR) {
                FILE_LOG(logERROR) << "The event loop failed: " << std::strerror(errno);
                break;
            }
            for (int i = 0; i < n; ++i) {
                void* tag = events[i].data.ptr;
                if (tag == &g_listenerTag) {
                    Accept();
                } else if (tag == &g_wakeTag) {
                    uint64_t count;
                    [[maybe_unused]] const ssize_t r = read(m_wake, &count, sizeof count);
                } else if (auto* target = static_cast<EventTarget*>(tag);
                           target->kind == EventTarget::Kind::Work) {
                    OnWorkEvent(static_cast<Work*>(target));
                } else {
                    OnEvent(static_cast<Connection*>(target), events[i].events);
                }
            }
            ExpireWaits();
            TakeFinishedWorks();
            TakeCompletions();
            EvictAsked();
            if (m_shared.stopping && !stopSeen) {
                stopSeen = true;
                UnwatchListener();
                CloseWaiting();
            }
            Expire();
            Publish();
            if (!m_listening && !m_shared.stopping && m_now >= m_resumeAccept) {
                std::string error;
                if (!WatchListener(error)) {
                    FILE_LOG(logERROR) << error;
                }
            }
            m_graveyard.clear();
        }
        TakeCompletions();
        for (auto& connection : m_connections) {
            if (!connection->closed && !connection->output.Empty()) {
                Flush(connection.get());  // once, as far as the client takes it now
            }
        }
        while (!m_connections.empty()) {
            Close(m_connections.front().get());
            m_graveyard.clear();
        }
    }

    int NextTimeout() {
        if (!m_worksDone.empty()) {
            return 0;
        }
        Clock::time_point next = Clock::time_point::max();
        if (!m_waits.empty()) {
            next = m_waits.begin()->first;
        }
        for (const DeadlineList& list : m_lists) {
            if (list.head != nullptr && list.duration.count() > 0) {
                next = std::min(next, list.head->deadline);
            }
        }
        if (!m_listening && !m_shared.stopping) {
            next = std::min(next, m_resumeAccept);
        }
        // At least once a second: connections that workers gave back without waking the loop
        // get their idle deadline.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        return next == Clock::time_point::max() ? 1000
               : wait <= 0                      ? 0
                           : static_cast<int>(std::min<long long>(wait + 1, 1000));
    }

    void Accept() {
        for (int i = 0; i < kAcceptsPerWake; ++i) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = accept4(m_shared.listener, reinterpret_cast<sockaddr*>(&address),
                                   &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                    errno == ECONNABORTED) {
                    return;
                }
                if (CAcceptExhaustion::IsExhaustion(errno)) {
                    // Out of descriptors: wait before the next try rather than spin on it.
                    UnwatchListener();
                    m_resumeAccept = m_now + std::chrono::milliseconds(m_exhaustion.Failed(errno));
                } else {
                    FILE_LOG(logERROR) << "Accepting a connection failed: " << std::strerror(errno);
                }
                return;
            }
            m_exhaustion.Ended();
            // Each connection's age counts from its own accept, not from the loop's wake: the
            // loops compare ages to pick the oldest, and one wake can take many connections.
            m_now = Clock::now();
            Adopt(fd, address);
        }
    }

    void Adopt(int fd, const sockaddr_storage& address) {
        if (m_shared.stopping) {
            close(fd);
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        const bool ip = DescribePeer(address, connection->info, connection->key);
        if (ip && !m_shared.AddAddress(connection->key)) {
            m_refusedPerAddress.Count(m_now);
            close(fd);
            return;
        }
        connection->counted = ip && m_shared.limits.connectionsPerAddress > 0;
        // The place is taken first, so that loops accepting at once never hold more than the cap
        // (or, while another loop makes room, one more each).
        if (m_shared.connections.fetch_add(1) >= m_shared.maxConnections && !MakeRoom()) {
            --m_shared.connections;
            m_refusedFull.Count(m_now);
            if (connection->counted) {
                m_shared.RemoveAddress(connection->key);
            }
            close(fd);
            return;
        }
        if (ip) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        connection->info.localPort = m_shared.localPort;
        connection->info.secure = m_shared.tls != nullptr;
        connection->info.socket = fd;
        if (m_shared.tls != nullptr) {
            connection->ssl = SSL_new(m_shared.tls);
            if (connection->ssl == nullptr || SSL_set_fd(connection->ssl, fd) != 1) {
                FILE_LOG(logERROR) << "A TLS connection could not be set up";
                Discard(std::move(connection));
                return;
            }
            SSL_set_accept_state(connection->ssl);
        }
        connection->session = m_shared.factory(connection->info);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.ptr = static_cast<EventTarget*>(connection.get());
        if (!connection->session || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            Discard(std::move(connection));
            return;
        }
        Connection* raw = connection.get();
        m_connections.push_front(std::move(connection));
        raw->self = m_connections.begin();
        Advance(raw);
        Publish();
    }

    // A connection that never joined the loop.
    void Discard(std::unique_ptr<Connection> connection) {
        --m_shared.connections;
        if (connection->ssl != nullptr) {
            SSL_free(connection->ssl);
        }
        if (connection->counted) {
            m_shared.RemoveAddress(connection->key);
        }
        close(connection->fd);
    }

    // Makes room for one more: the connection that is cheapest to lose goes, the oldest of those
    // that linger, then the oldest idle one, then the one whose request has taken longest, of all
    // the loops' connections. When that one is another loop's, that loop closes it on its next
    // turn.
    bool MakeRoom() {
        Loop* cheapest = this;
        int64_t best = CheapestKey();
        for (auto& loop : m_shared.loops) {
            const int64_t key = loop->m_cheapest.load(std::memory_order_relaxed);
            if (loop.get() != this && key < best) {
                best = key;
                cheapest = loop.get();
            }
        }
        if (best == kNothingToEvict) {
            return false;
        }
        if (cheapest == this) {
            return Evict();
        }
        ++cheapest->m_evictionsAsked;
        cheapest->Wake();
        return true;
    }

    // What this loop would close first to make room, as a key that orders the loops' candidates:
    // the kind of its list first, then how long it has been there (lists of one kind have one
    // duration, so the earlier deadline is the older one).
    int64_t CheapestKey() const {
        int64_t rank = 0;
        for (ListKind kind : {kLinger, kIdle, kReading}) {
            if (m_lists[kind].head != nullptr) {
                const int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          m_lists[kind].head->deadline.time_since_epoch())
                                          .count();
                return (rank << 61) | std::clamp<int64_t>(since, 0, (int64_t{1} << 61) - 1);
            }
            ++rank;
        }
        return kNothingToEvict;
    }
    // Tells the other loops what this one would close first.
    void Publish() { m_cheapest.store(CheapestKey(), std::memory_order_relaxed); }

    // Runs the evictions other loops asked for. What the asker saw of this loop may be gone or
    // younger by now, so each goes where the cheapest connection is now (here or another loop);
    // with nothing left anywhere, the count stays above the cap until a connection ends by itself.
    void EvictAsked() {
        int asked = m_evictionsAsked.exchange(0);
        if (asked == 0) {
            return;
        }
        Publish();
        for (; asked > 0 && MakeRoom(); --asked) {
            Publish();
        }
    }

    bool Evict() {
        for (ListKind kind : {kLinger, kIdle, kReading}) {
            if (m_lists[kind].head != nullptr) {
                m_evicted.Count(m_now);
                Close(m_lists[kind].head);
                return true;
            }
        }
        return false;
    }

    void Track(Connection* c, int kind, bool refresh) {
        if (c->list == kind && !refresh) {
            return;
        }
        Untrack(c);
        DeadlineList& list = m_lists[kind];
        c->list = kind;
        c->deadline = m_now + list.duration;
        c->prev = list.tail;
        c->next = nullptr;
        (list.tail != nullptr ? list.tail->next : list.head) = c;
        list.tail = c;
    }
    void Untrack(Connection* c) {
        if (c->list == kNoList) {
            return;
        }
        DeadlineList& list = m_lists[c->list];
        (c->prev != nullptr ? c->prev->next : list.head) = c->next;
        (c->next != nullptr ? c->next->prev : list.tail) = c->prev;
        c->prev = c->next = nullptr;
        c->list = kNoList;
    }

    void Expire() {
        for (int kind = 0; kind < kListCount; ++kind) {
            DeadlineList& list = m_lists[kind];
            if (list.duration.count() == 0) {
                continue;
            }
            while (list.head != nullptr && list.head->deadline <= m_now) {
                if (kind == kReading) {
                    m_slowRequests.Count(m_now);
                }
                Close(list.head);
            }
        }
    }

    void Close(Connection* c) {
        if (c->closed) {
            return;
        }
        c->closed = true;
        Untrack(c);
        if (c->ssl != nullptr) {
            SSL_free(c->ssl);
            c->ssl = nullptr;
        }
        close(c->fd);
        if (c->output.file >= 0) {
            close(c->output.file);
            c->output.file = -1;
        }
        if (c->counted) {
            m_shared.RemoveAddress(c->key);
        }
        --m_shared.connections;
        // Freed at the end of the loop's turn: later events of this turn may still name it.
        m_graveyard.push_back(std::move(*c->self));
        m_connections.erase(c->self);
    }

    // Closes what waits for a request, at the stop.
    void CloseWaiting() {
        for (ListKind kind : {kLinger, kIdle, kReading}) {
            while (m_lists[kind].head != nullptr) {
                Close(m_lists[kind].head);
            }
        }
    }

    // Notes what the socket is ready for.
    static void Ready(Connection* c, uint32_t events) {
        if (events & EPOLLRDHUP) {
            c->peerHalfClosed = true;
        }
        if (events & (EPOLLIN | EPOLLRDHUP)) {
            c->readReady = true;
            if (c->writeWantsRead) {
                c->writeReady = true;
            }
        }
        if (events & EPOLLOUT) {
            c->writeReady = true;
            if (c->readWantsWrite) {
                c->readReady = true;
            }
        }
    }

    void OnEvent(Connection* c, uint32_t events) {
        if (c->closed) {
            return;
        }
        if (c->state == State::Working) {
            c->pending.fetch_or(events);
            return;
        }
        if (events & (EPOLLHUP | EPOLLERR)) {
            Close(c);
            return;
        }
        Ready(c, events);
        Advance(c);
    }

    void TakeCompletions() {
        std::vector<Done> done;
        {
            std::lock_guard<std::mutex> lock(m_doneMutex);
            done.swap(m_done);
        }
        for (Done& d : done) {
            // What is left the worker found the socket would not take.
            Answered(d.connection, d.bytes, d.keep, d.failed, !d.bytes.empty());
        }
    }

    // A request's answer is there: bytes to send (socketFull: the socket took no more of them),
    // then the connection goes on as keep says.
    void Answered(Connection* c, const std::string& bytes, bool keep, bool failed,
                  bool socketFull) {
        const uint32_t events = c->pending.exchange(0);
        if (failed || (events & (EPOLLHUP | EPOLLERR))) {
            Close(c);
            return;
        }
        c->state = State::Writing;
        c->keepAfterWrite = keep;
        if (socketFull) {
            c->writeReady = false;
        }
        c->output.bytes.append(bytes);
        Ready(c, events);
        Advance(c);
    }

    static Io SocketOutcome() {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::Again : Io::Failed;
    }

    // What a TLS read or write that returned n means; otherWay says whether it waits for the
    // socket's other direction (a read that must write, or the reverse).
    static Io TlsOutcome(SSL* ssl, int n, int ownWant, bool& otherWay) {
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            otherWay = error != ownWant;
            return Io::Again;
        }
        ERR_clear_error();
        return error == SSL_ERROR_ZERO_RETURN ? Io::End : Io::Failed;
    }

    Io Receive(Connection* c, char* buffer, size_t size, size_t& got) {
        if (c->ssl == nullptr) {
            const ssize_t n = recv(c->fd, buffer, size, 0);
            got = n > 0 ? static_cast<size_t>(n) : 0;
            return n > 0 ? Io::Done : n == 0 ? Io::End : SocketOutcome();
        }
        ERR_clear_error();
        const int n = SSL_read(c->ssl, buffer, static_cast<int>(size));
        if (n > 0) {
            got = static_cast<size_t>(n);
            c->readWantsWrite = false;
            return Io::Done;
        }
        return TlsOutcome(c->ssl, n, SSL_ERROR_WANT_READ, c->readWantsWrite);
    }

    Io Send(Connection* c, const char* data, size_t size, size_t& sent) {
        if (c->ssl == nullptr) {
            const ssize_t n = send(c->fd, data, size, MSG_NOSIGNAL);
            sent = n > 0 ? static_cast<size_t>(n) : 0;
            return n >= 0 ? Io::Done : SocketOutcome();
        }
        ERR_clear_error();
        const int n = SSL_write(c->ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) {
            sent = static_cast<size_t>(n);
            c->writeWantsRead = false;
            return Io::Done;
        }
        return TlsOutcome(c->ssl, n, SSL_ERROR_WANT_WRITE, c->writeWantsRead);
    }

    // Reads what has come, up to the input's bound; false when the connection failed.
    bool ReadSome(Connection* c) {
        while (c->readReady && !c->peerEof && c->input.size() < kMaxInputBytes) {
            size_t got = 0;
            switch (Receive(c, m_scratch,
                            std::min(sizeof m_scratch, kMaxInputBytes - c->input.size()), got)) {
                case Io::Done:
                    c->input.append(m_scratch, got);
                    // A read that did not fill the buffer emptied the socket: the next bytes come
                    // with an event of their own, so no call is spent to hear "again". TLS keeps
                    // records of its own, and the peer's end must still be read.
                    if (c->ssl == nullptr && !c->peerHalfClosed && got < sizeof m_scratch) {
                        c->readReady = false;
                    }
                    break;
                case Io::Again:
                    c->readReady = false;
                    break;
                case Io::End:
                    c->peerEof = true;
                    break;
                case Io::Failed:
                    return false;
            }
        }
        return true;
    }

    // Sends what the output holds as far as the socket takes it; false when the connection failed.
    bool Flush(Connection* c) {
        Output& out = c->output;
        bool progress = false;
        while (c->writeReady && !out.Empty()) {
            if (out.sent < out.bytes.size()) {
                size_t sent = 0;
                const Io io =
                    Send(c, out.bytes.data() + out.sent, out.bytes.size() - out.sent, sent);
                if (io == Io::Failed || io == Io::End) {
                    return false;
                }
                if (io == Io::Again) {
                    c->writeReady = false;
                    break;
                }
                out.sent += sent;
                progress = progress || sent > 0;
                if (out.sent >= out.bytes.size()) {
                    out.bytes.clear();
                    out.sent = 0;
                    if (out.bytes.capacity() > 64 * 1024) {
                        std::string().swap(out.bytes);
                    }
                }
                continue;
            }
            if (c->ssl != nullptr) {
                // TLS encrypts from memory: the file's next piece into the bytes.
                const size_t piece =
                    static_cast<size_t>(std::min<uint64_t>(out.fileLeft, kFileChunk));
                out.bytes.resize(piece);
                const ssize_t n = pread(out.file, out.bytes.data(), piece, out.fileOffset);
                if (n <= 0) {
                    return false;
                }
                out.bytes.resize(static_cast<size_t>(n));
                out.fileOffset += n;
                out.fileLeft -= static_cast<uint64_t>(n);
            } else {
                const ssize_t n =
                    sendfile(c->fd, out.file, &out.fileOffset,
                             static_cast<size_t>(std::min<uint64_t>(out.fileLeft, 1 << 20)));
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                        c->writeReady = false;
                        break;
                    }
                    return false;
                }
                if (n == 0) {
                    return false;  // the file became shorter
                }
                out.fileLeft -= static_cast<uint64_t>(n);
                progress = true;
            }
            if (out.fileLeft == 0) {
                close(out.file);
                out.file = -1;
            }
        }
        if (progress && c->list == kWriting) {
            Track(c, kWriting, true);  // the deadline counts from the last progress
        }
        return true;
    }

    // The end of a connection that we close: our side is shut, and what the client still sends
    // is read and dropped for a while, so that a reset does not destroy the answer it has not
    // read yet.
    void Linger(Connection* c) {
        if (c->ssl != nullptr) {
            ERR_clear_error();
            SSL_shutdown(c->ssl);  // close_notify, as far as it goes
            ERR_clear_error();
        }
        shutdown(c->fd, SHUT_WR);
        c->state = State::Lingering;
        c->input.clear();
        Track(c, kLinger, true);
    }

    void Advance(Connection* c) {
        for (;;) {
            if (c->closed) {
                return;
            }
            switch (c->state) {
                case State::Working:
                    return;
                case State::Lingering: {
                    while (c->readReady) {
                        size_t got = 0;
                        const ssize_t n = recv(c->fd, m_scratch, sizeof m_scratch, 0);
                        if (n > 0) {
                            got = static_cast<size_t>(n);
                            c->lingered += got;
                            if (c->lingered > kMaxLingerBytes) {
                                Close(c);
                                return;
                            }
                            Track(c, kLinger, true);
                        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                            c->readReady = false;
                        } else if (n < 0 && errno == EINTR) {
                            continue;
                        } else {
                            Close(c);
                            return;
                        }
                    }
                    return;
                }
                case State::Writing: {
                    if (!Flush(c)) {
                        Close(c);
                        return;
                    }
                    if (!c->output.Empty()) {
                        Track(c, kWriting, false);
                        return;
                    }
                    Untrack(c);
                    if (!c->keepAfterWrite || m_shared.stopping) {
                        Linger(c);
                        continue;
                    }
                    c->state = State::Waiting;
                    continue;
                }
                case State::Waiting: {
                    if (!ReadSome(c)) {
                        Close(c);
                        return;
                    }
                    const bool handshaking = c->ssl != nullptr && !SSL_is_init_finished(c->ssl);
                    const Session::Step step =
                        handshaking ? Session::Step{Session::Step::Kind::Wait, true, true}
                                    : c->session->OnInput(c->input, c->output);
                    if (!c->output.Empty() && !Flush(c)) {
                        Close(c);
                        return;
                    }
                    switch (step.kind) {
                        case Session::Step::Kind::Wait:
                            if (c->peerEof || c->input.size() >= kMaxInputBytes) {
                                Close(c);
                                return;
                            }
                            Track(c, step.inRequest ? kReading : kIdle, false);
                            if (!step.inRequest && c->input.empty()) {
                                std::string().swap(c->input);  // idle costs no buffer
                            }
                            return;
                        case Session::Step::Kind::Work:
                            Dispatch(c, step.onLoop);
                            return;
                        case Session::Step::Kind::Respond:
                            c->state = State::Writing;
                            c->keepAfterWrite = step.keep;
                            continue;
                    }
                    return;
                }
            }
        }
    }

    void Dispatch(Connection* c, bool onLoop) {
        Untrack(c);
        c->state = State::Working;
        if (onLoop && m_shared.limits.loopRequests > 0) {
            if (m_worksRunning < static_cast<size_t>(m_shared.limits.loopRequests)) {
                StartWork(c);
            } else if (m_workQueue.size() < m_shared.limits.queue) {
                m_workQueue.push_back(c);
            } else {
                AnswerOverloaded(c);
            }
            return;
        }
        Loop* loop = this;
        const bool taken = m_shared.pool->Submit([loop, c] {
            std::string bytes;
            const bool keep = c->session->Work(bytes);
            loop->Complete(c, std::move(bytes), keep);
        });
        if (!taken) {
            AnswerOverloaded(c);
        }
    }

    void AnswerOverloaded(Connection* c) {
        m_overloaded.Count(m_now);
        std::string bytes;
        c->keepAfterWrite = c->session->Overloaded(bytes);
        c->output.bytes.append(bytes);
        c->state = State::Writing;
        Advance(c);
    }

    // A request answered on the loop, in a fiber of its own; its epoll entry while it waits for
    // a descriptor.
    struct Work : EventTarget {
        Work() : EventTarget(Kind::Work) {}
        Connection* connection = nullptr;
        std::unique_ptr<Fiber> fiber;
        std::string bytes;
        bool keep = true;
        // Its wait: for a descriptor (-1: none), until a deadline (timed).
        int waitFd = -1;
        bool waiting = false;
        bool readable = false;
        bool timed = false;
        Clock::time_point deadline;
    };

    void StartWork(Connection* c) {
        std::unique_ptr<Work> work;
        if (!m_freeWorks.empty()) {
            work = std::move(m_freeWorks.back());
            m_freeWorks.pop_back();
        } else {
            work = std::make_unique<Work>();
        }
        Work* w = work.get();
        w->connection = c;
        w->keep = true;
        w->bytes.clear();
        w->fiber = std::make_unique<Fiber>(m_stacks, [w] {
            // Nothing may leave a fiber's stack by an exception: the connection ends instead.
            try {
                w->keep = w->connection->session->Work(w->bytes);
            } catch (...) {
                w->bytes.clear();
                w->keep = false;
            }
        });
        m_works.push_back(std::move(work));
        ++m_worksRunning;
        Run(w);
        if (!w->fiber->Finished() && !w->waiting) {
            // No stack for it: the request is refused as if every place were taken.
            FreeWork(w);
            AnswerOverloaded(c);
        }
    }

    // Runs the fiber until it waits or ends.
    void Run(Work* w) {
        m_running = w;
        t_fiberHost = this;
        const bool more = w->fiber->Resume();
        t_fiberHost = nullptr;
        m_running = nullptr;
        if (!more && w->fiber->Finished()) {
            m_worksDone.push_back(w);
        }
    }

    // From a fiber of this loop (see WaitReadable).
    bool Wait(int fd, int timeoutMs) override {
        Work* w = m_running;
        if (timeoutMs == 0 || (fd < 0 && timeoutMs < 0)) {
            return PollReadable(fd, 0);
        }
        if (fd >= 0) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
            event.data.ptr = static_cast<EventTarget*>(w);
            // A descriptor that waited here before keeps its entry, disarmed once it fired.
            if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) != 0 &&
                (errno != ENOENT || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)) {
                return false;
            }
        }
        w->waitFd = fd;
        w->waiting = true;
        w->readable = false;
        w->timed = timeoutMs > 0;
        if (w->timed) {
            w->deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            m_waits.emplace(w->deadline, w);
        }
        w->fiber->Suspend();
        return w->readable;
    }

    size_t Places() const override {
        return static_cast<size_t>(std::max(1, m_shared.limits.loopRequests));
    }

    void EndWait(Work* w, bool readable) {
        w->waiting = false;
        w->readable = readable;
        if (w->timed) {
            m_waits.erase({w->deadline, w});
            w->timed = false;
        }
        if (!readable && w->waitFd >= 0) {
            // No late event may name it once it has moved on.
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, w->waitFd, nullptr);
        }
        w->waitFd = -1;
    }

    void OnWorkEvent(Work* w) {
        if (!w->waiting) {
            return;
        }
        EndWait(w, true);
        Run(w);
    }

    void ExpireWaits() {
        while (!m_waits.empty() && m_waits.begin()->first <= m_now) {
            Work* w = m_waits.begin()->second;
            EndWait(w, false);
            Run(w);
        }
    }

    void FreeWork(Work* w) {
        w->fiber.reset();
        w->connection = nullptr;
        --m_worksRunning;
        for (auto it = m_works.begin(); it != m_works.end(); ++it) {
            if (it->get() == w) {
                m_freeWorks.push_back(std::move(*it));
                *it = std::move(m_works.back());
                m_works.pop_back();
                break;
            }
        }
    }

    // The answers of the fibers that ended; each frees a place for a request that waits.
    void TakeFinishedWorks() {
        while (!m_worksDone.empty()) {
            Work* w = m_worksDone.front();
            m_worksDone.pop_front();
            Connection* c = w->connection;
            const std::string bytes = std::move(w->bytes);
            const bool keep = w->keep;
            FreeWork(w);
            while (!m_workQueue.empty() &&
                   m_worksRunning < static_cast<size_t>(m_shared.limits.loopRequests)) {
                Connection* next = m_workQueue.front();
                m_workQueue.pop_front();
                StartWork(next);
            }
            Answered(c, bytes, keep, false, false);
        }
    }

    Shared& m_shared;
    int m_epoll = -1;
    int m_wake = -1;
    bool m_listening = false;
    Clock::time_point m_resumeAccept{};
    CAcceptExhaustion m_exhaustion;
    std::thread m_thread;
    Clock::time_point m_now = Clock::now();
    std::list<std::unique_ptr<Connection>> m_connections;
    std::vector<std::unique_ptr<Connection>> m_graveyard;
    DeadlineList m_lists[kListCount];
    // What this loop would close first to make room (read by the other loops), and how many
    // connections the other loops asked this one to close.
    std::atomic<int64_t> m_cheapest{kNothingToEvict};
    std::atomic<int> m_evictionsAsked{0};
    char m_scratch[64 * 1024];
    std::mutex m_doneMutex;
    std::vector<Done> m_done QM_GUARDED_BY(m_doneMutex);
    // The requests answered on the loop: their stacks, those running (waiting, mostly), the fiber
    // that runs now, those that ended and wait to be sent, the connections that wait for a place,
    // and the waits with a deadline, earliest first.
    FiberStacks m_stacks;
    std::vector<std::unique_ptr<Work>> m_works;
    std::vector<std::unique_ptr<Work>> m_freeWorks;
    size_t m_worksRunning = 0;
    Work* m_running = nullptr;
    std::deque<Work*> m_worksDone;
    std::deque<Connection*> m_workQueue;
    std::set<std::pair<Clock::time_point, Work*>> m_waits;
    ThrottledLog m_refusedPerAddress{
        "A connection was refused: its client address holds as many "
        "as it may"};
    ThrottledLog m_refusedFull{
        "A connection was refused: every place is taken by a request in "
        "progress"};
    ThrottledLog m_evicted{"A waiting connection was closed to make room for a new one"};
    ThrottledLog m_slowRequests{"A connection was closed: its request did not come whole in time"};
    ThrottledLog m_overloaded{"A request was refused: every worker is busy and the queue is full"};
};

EventServer::EventServer() = default;

EventServer::~EventServer() {
    Stop();
}

bool EventServer::Start(int listener, SSL_CTX* tls, SessionFactory factory,
                        const EventServerLimits& limits, std::string& error) {
    auto shared = std::make_unique<Shared>();
    shared->listener = listener;
    shared->tls = tls;
    shared->factory = std::move(factory);
    shared->limits = limits;
    const int flags = fcntl(listener, F_GETFL);
    if (flags < 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
        error =
            std::string("cannot make the listening socket non-blocking: ") + std::strerror(errno);
        close(listener);
        return false;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        if (local.ss_family == AF_INET) {
            shared->localPort = ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
        } else if (local.ss_family == AF_INET6) {
            shared->localPort = ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
        }
    }
    rlimit descriptors{};
    long available = 1024;
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
        available = descriptors.rlim_cur == RLIM_INFINITY ? 1L << 20
                                                          : static_cast<long>(descriptors.rlim_cur);
    }
    // Each worker may hold a few descriptors of its own while it answers.
    available -= kReservedDescriptors + 4L * limits.threads;
    m_maxConnections =
        static_cast<int>(std::max<long>(16, std::min<long>(limits.maxConnections, available)));
    // A loop for each processor: the loops answer the quick requests themselves. Beyond eight,
    // their connections to the extension's server would outnumber its places.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int loops = static_cast<int>(std::clamp(cores, 1u, 8u));
    shared->maxConnections = m_maxConnections;
    shared->pool = std::make_unique<WorkerPool>(limits.threads, limits.queue);
    for (int i = 0; i < loops; ++i) {
        auto loop = std::make_unique<Loop>(*shared);
        if (!loop->Open(error)) {
            close(listener);
            return false;
        }
        shared->loops.push_back(std::move(loop));
    }
    m_shared = std::move(shared);
    for (auto& loop : m_shared->loops) {
        loop->Begin();
    }
    return true;
}

void EventServer::Stop() {
    if (!m_shared) {
        return;
    }
    m_shared->stopping = true;
    for (auto& loop : m_shared->loops) {
        loop->Wake();
    }
    // The requests in progress are answered; their answers reach the loops.
    m_shared->pool->Stop();
    m_shared->exiting = true;
    for (auto& loop : m_shared->loops) {
        loop->Wake();
    }
    for (auto& loop : m_shared->loops) {
        loop->Join();
    }
    m_shared->loops.clear();
    close(m_shared->listener);
    m_shared.reset();
}

}  // namespace platform::isapi
