/*
 * Accepts TCP connections and gives each admitted one its own thread, which reads and classifies
 * the first line, has the registered maker build the matching connection object and runs it to its
 * end. The finished thread then queues itself for the collector, which joins and deletes it. The
 * acceptor and the connection threads share the live count: the acceptor raises it before a start,
 * and the thread lowers it when its connection is over. Makers have to be registered before
 * connections of their kind arrive, or those are dropped.
 */
#include "switchboard/connections/AgentListener.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "common/BufferBudget.h"
#include "common/FrameReader.h"
#include "common/Log.h"
#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/process/Shutdown.h"

namespace switchboard {

namespace {

// Guards the pointer below, which refers to a local object of CListenForAgentsThread::Run and so
// is valid only while that method has it published.
std::mutex g_listenMutex;
CQMSocketConn* g_listeningSocket = nullptr;

std::mutex g_makersMutex;
// Callers hold g_makersMutex. The map is built on first use, so a maker can be registered even
// during static initialisation.
std::map<ConnectionKind, ConnectionMaker>& Makers() {
    static std::map<ConnectionKind, ConnectionMaker> makers;
    return makers;
}

constexpr size_t kFirstLineMax = 1024;
// Descriptors beyond two per connection (socket and wake descriptor): pipes, the database, logs.
constexpr rlim_t kSpareDescriptors = 256;

std::atomic<size_t> g_liveConnections{0};

bool IsLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0;
}

using Clock = std::chrono::steady_clock;

// Logs a refused connection, at most once per report period, with the count left out meanwhile.
void ReportRefusal(const std::string& peer, size_t live) {
    static std::mutex mutex;
    static Clock::time_point lastReport;
    static bool reported = false;
    static size_t unreported = 0;
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    // The first refusal is logged at once. With later ones at 3, 7 and 11 seconds, two are counted
    // silently and the last logs "2 more". No timer runs, so a remaining count waits for the next
    // refusal.
    if (reported &&
        now - lastReport < std::chrono::seconds(CListenForAgentsThread::kRefusalReportSeconds)) {
        ++unreported;
        return;
    }
    FILE_LOG(logWARNING) << "Refused a connection from " << (peer.empty() ? "?" : peer) << ": "
                         << live << " connections are open, the most MaxConnections allows ("
                         << unreported << " more refused since the last report)";
    reported = true;
    lastReport = now;
    unreported = 0;
}

}  // namespace

CListenForAgentsThread::~CListenForAgentsThread() {
    // Blocks until Run returns. Once listening, that takes the shut-down flag, and
    // CloseListeningSocket if an accept is waiting.
    Wait();
}

void CListenForAgentsThread::CloseListeningSocket() {
    std::lock_guard<std::mutex> lock(g_listenMutex);
    if (g_listeningSocket != nullptr) {
        g_listeningSocket->Close();
    }
}

void CListenForAgentsThread::Run() {
    CQMSocketConn listener;
    {
        std::lock_guard<std::mutex> lock(g_listenMutex);
        g_listeningSocket = &listener;
    }
    // Has to run before the local listener is closed or destroyed, on each way out, so that
    // CloseListeningSocket never reaches a dead object or closes it at the same time as Run.
    auto unpublish = [&] {
        std::lock_guard<std::mutex> lock(g_listenMutex);
        g_listeningSocket = nullptr;
    };
    std::string host, port;
    SplitAddress(Settings().Address, host, port);
    int portNumber = atoi(port.c_str());
    if (!listener.Create() || !listener.Listen(portNumber)) {
        FILE_LOG(logERROR) << "Listening failed";
        unpublish();
        return;
    }
    // Asks the socket rather than using portNumber, because port 0 lets the system choose one.
    m_port = listener.GetLocalPort();
    FILE_LOG(logINFO) << "Listening on port " << m_port;
    while (!IsShuttingDown()) {
        std::unique_ptr<CQMSocketConn> accepted = listener.Accept();
        if (!accepted) {
            // Closing the listening socket makes the accept fail, so with the flag set this is the
            // normal way out. The flag should be set before the close, or the failure is logged
            // and retried.
            if (IsShuttingDown()) {
                break;
            }
            // A passing failure (no descriptors, an aborted connection) must not end the server.
            FILE_LOG(logERROR) << "The Accept command failed\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        FILE_LOG(logDEBUG) << "Accepted new connection";
        if (IsShuttingDown()) {
            accepted->Close();
            FILE_LOG(logDEBUG) << "Closing due to shutdown";
            break;
        }
        const size_t live = g_liveConnections.load();
        // Only this thread raises the count, so it cannot grow between this test and the
        // increment; connections ending meanwhile only lower it.
        if (live >= Settings().MaxConnections) {
            ReportRefusal(accepted->GetPeerAddress(), live);
            accepted->Close();
            continue;
        }
        // Counted from here until its thread is done with it.
        ++g_liveConnections;
        auto thread = std::make_unique<CAgentClientThread>(std::move(accepted));
        if (!thread->Start()) {
            FILE_LOG(logERROR) << "Cannot start a thread for a new connection";
            // Run, which normally lowers the count, will not execute. The unique_ptr still owns
            // the thread object and deletes it.
            --g_liveConnections;
            continue;
        }
        // The running thread may already have queued itself and been deleted, so the pointer must
        // not be used after a successful Start; release only gives up ownership.
        thread.release();  // it hands itself to the collector when it ends
    }
    FILE_LOG(logDEBUG) << "Exited listening ";
    unpublish();
    listener.Close();
}

ConnectionKind ClassifyFirstLine(const std::vector<std::string>& tokens, bool fromLoopback,
                                 std::string& answer) {
    answer.clear();
    if (tokens.empty()) {
        return ConnectionKind::Refused;
    }
    const std::string& word = tokens[0];
    if (word == "VER" && tokens.size() >= 3) {
        const std::string& t = tokens[1];
        const std::string& kind = tokens[2];
        if (kind == "AGENT") {
            answer = qm::JoinTokens({"VER", t, "2"});
            return ConnectionKind::Agent;
        }
        // A "TC2" or "TC" line from elsewhere falls through to the refusal at the end of this
        // block.
        if ((kind == "TC2" || kind == "TC") && fromLoopback) {
            answer = qm::JoinTokens({"VER", t, t});
            return ConnectionKind::VisitorRequests;
        }
        if (kind == "VJCL") {
            answer = qm::JoinTokens({"VER", t, t});
            return ConnectionKind::Applet;
        }
        return ConnectionKind::Refused;
    }
    // Session lines leave the answer empty, so nothing is written before the connection object
    // takes over; it gets the tokens through its maker.
    if (word == "USR" && tokens.size() >= 5) {
        return ConnectionKind::Session;
    }
    if ((word == "ANS" || word == "RECONNECT") && tokens.size() >= 7) {
        return ConnectionKind::Session;
    }
    return ConnectionKind::Refused;
}

bool ReadFirstLine(CQMSocketConn& socket, std::string& line, int firstByteMs, int lineMs,
                   size_t maxLength) {
    line.clear();
    const Clock::time_point start = Clock::now();
    const Clock::time_point lineDeadline = start + std::chrono::milliseconds(lineMs);
    // Both limits count from the start. With 5000 and 30000 ms, a silent peer fails after 5
    // seconds, while one whose first byte comes after 4 seconds has until second 30, not 34.
    const Clock::time_point firstByteDeadline =
        std::min(lineDeadline, start + std::chrono::milliseconds(firstByteMs));
    // The line feed counts towards maxLength: with 1024, a line of 1023 bytes plus its line feed
    // passes, but 1024 bytes without one fail. On failure, line keeps what was read.
    while (line.size() < maxLength) {
        const Clock::time_point deadline = line.empty() ? firstByteDeadline : lineDeadline;
        int remaining = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (remaining <= 0 || socket.WaitFor(POLLIN, remaining) != 1) {
            return false;
        }
        // One byte at a time: whatever follows the line is the connection's, not ours.
        char c;
        int n = socket.RecvSome(&c, 1);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // Nothing was read; the next round works out the remaining time anew, so retries
                // do not extend the deadline.
                continue;
            }
            return false;
        }
        line.push_back(c);
        if (c == '\n') {
            return true;
        }
    }
    return false;
}

CAgentClientThread::CAgentClientThread(std::unique_ptr<CQMSocketConn> socket)
    : m_socket(std::move(socket)) {}

CAgentClientThread::~CAgentClientThread() {
    Wait();
}

size_t CAgentClientThread::LiveConnections() {
    return g_liveConnections;
}

void CAgentClientThread::Run() {
    FILE_LOG(logDEBUG) << "Running new client thread";
    FILE_LOG(logDEBUG4) << "Getting client type";
    std::string line;
    ConnectionKind kind = ConnectionKind::Refused;
    std::string answer;
    std::vector<std::string> tokens;
    if (ReadFirstLine(*m_socket, line, kFirstByteTimeoutMs, kFirstLineTimeoutMs, kFirstLineMax)) {
        tokens = qm::Tokenize(qm::TrimCopy(line));
        kind = ClassifyFirstLine(tokens, IsLoopback(m_socket->GetPeerAddress()), answer);
    }
    std::shared_ptr<CQMClientSocket> connection;
    if (kind != ConnectionKind::Refused) {
        std::lock_guard<std::mutex> lock(g_makersMutex);
        auto maker = Makers().find(kind);
        if (maker != Makers().end()) {
            // Runs under g_makersMutex, so a maker must not call SetConnectionMaker, which would
            // deadlock. It may return null, which drops the connection like a refusal.
            connection = maker->second(tokens);
        }
    }
    if (!connection) {
        m_socket->Close();
        m_socket.reset();
        FILE_LOG(logDEBUG4) << "Dropped client - invalid type";
    } else {
        // Sent before the hand-over, because the socket belongs to the connection object
        // afterwards.
        if (!answer.empty()) {
            m_socket->Send(answer.data(), static_cast<int>(answer.size()));
        }
        connection->AttachAndRun(std::move(m_socket), true, true);
        // The end-of-connection steps run in the close; whoever still holds the connection for
        // a send keeps it until that is done.
        connection->Close();
        connection.reset();
    }
    // Reached on each path, to balance the acceptor's increment. Enqueue comes last because the
    // collector may delete this object as soon as the thread has ended.
    --g_liveConnections;
    GarbageCollector().Enqueue(this);
}

void SetConnectionMaker(ConnectionKind kind, ConnectionMaker maker) {
    std::lock_guard<std::mutex> lock(g_makersMutex);
    // A later call for the same kind replaces its maker. The pointer must not be null, since Run
    // tests only whether an entry exists.
    Makers()[kind] = maker;
}

CGarbageCollectorThread::~CGarbageCollectorThread() {
    {
        CMutexLock lock(&m_mutex);
        lock.Lock();
        m_stop = true;
        m_changed.notify_all();
    }
    // The collector must have stopped before the queue is cleared. Threads still queued are
    // deleted here, and a connection thread's destructor waits for its end.
    Wait();
    CMutexLock lock(&m_mutex);
    lock.Lock();
    m_queue.clear();
}

void CGarbageCollectorThread::Enqueue(msdk::Thread* thread) {
    CMutexLock lock(&m_mutex);
    lock.Lock();
    m_queue.emplace_back(thread);
    m_changed.notify_all();
}

void CGarbageCollectorThread::Wake() {
    CMutexLock lock(&m_mutex);
    lock.Lock();
    m_woken = true;
    m_changed.notify_all();
}

size_t CGarbageCollectorThread::QueuedForTesting() {
    CMutexLock lock(&m_mutex);
    lock.Lock();
    return m_queue.size();
}

void CGarbageCollectorThread::Run() {
    for (;;) {
        std::list<std::unique_ptr<msdk::Thread>> finished;
        {
            std::unique_lock<msdk::Mutex> lock(m_mutex);
            // The flags are part of the condition, so a Wake or stop that comes before the wait is
            // not lost.
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_woken || m_stop; });
            m_woken = false;
            // Leaves at once, without joining what is still queued; those threads stay in m_queue.
            if (m_stop || IsShuttingDown()) {
                return;
            }
            // Takes the whole batch out, so that joining happens without the mutex and Enqueue is
            // not held up by a slow thread.
            finished.swap(m_queue);
        }
        // A queued thread is at its last step; it is joined and deleted once it has taken it.
        for (auto& thread : finished) {
            thread->Wait();
            thread.reset();
        }
    }
}

void ApplyConnectionLimits(const ServerSettings& settings) {
    CFrameReader::SetDefaultLimits(settings.MaxLineLength, settings.MaxPayloadLength);
    CQMSocketCB::SetDefaultOutputLimits(settings.MaxQueuedOutput,
                                        static_cast<int>(settings.SendTimeout * 1000));
    qm::BufferBudget::SetLimit(settings.MaxBufferedBytes);
    rlimit limit;
    // With MaxConnections 1000 this is 1000 * 2 + 256 = 2256. The soft limit is only ever raised,
    // and not above the hard limit: a hard limit of 1024 gives 1024 and a warning, and the server
    // carries on.
    const rlim_t wanted = static_cast<rlim_t>(settings.MaxConnections) * 2 + kSpareDescriptors;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < wanted) {
            FILE_LOG(logWARNING) << "Only " << limit.rlim_cur << " file descriptors are allowed; "
                                 << settings.MaxConnections << " connections (MaxConnections) "
                                 << "need about " << wanted;
        }
    }
}

CGarbageCollectorThread& GarbageCollector() {
    // Never deleted, so connection threads can still queue themselves while the process exits.
    // This accessor does not start the collector's thread.
    static CGarbageCollectorThread* collector = new CGarbageCollectorThread;
    return *collector;
}

}  // namespace switchboard
