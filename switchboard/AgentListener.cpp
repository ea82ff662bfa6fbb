/*
 * Accepts TCP connections and brings each to the object that serves it. The accept loop gives
 * every connection a thread of its own, which reads the first line, derives the kind from it, has
 * the registered maker build the connection object and runs that to its end. A finished thread
 * queues itself for the collector, which waits for it and deletes it in a later round, as it can't
 * do so itself. A kind needs its maker registered before the first such connection arrives, or the
 * connection is dropped. The shut-down flag ends both the accept loop and the collector's rounds.
 */
#include "switchboard/AgentListener.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "common/Log.h"
#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "switchboard/ServerSettings.h"
#include "switchboard/Shutdown.h"

namespace switchboard {

namespace {

// Held during the whole close, not just while the pointer is read: the socket lives on the stack
// of Run, which must take this lock in unpublish before it can return and destroy it.
std::mutex g_listenMutex;
CQMSocketConn* g_listeningSocket = nullptr;

// Callers of Makers hold this lock. The map is built on first use, so a maker may be registered
// while other files' statics are still being initialised.
std::mutex g_makersMutex;
std::map<ConnectionKind, ConnectionMaker>& Makers() {
    static std::map<ConnectionKind, ConnectionMaker> makers;
    return makers;
}

// The time covers the whole first line, not each byte, and the length includes the line feed.
constexpr int kFirstLineTimeoutMs = 30000;
constexpr size_t kFirstLineMax = 1024;

bool IsLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0;
}

}  // namespace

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
    auto unpublish = [&] {
        std::lock_guard<std::mutex> lock(g_listenMutex);
        g_listeningSocket = nullptr;
    };
    std::string host, port;
    SplitAddress(Settings().Address, host, port);
    // A missing or non-numeric port becomes 0, which lets the system choose one; the port really
    // used is read back below.
    int portNumber = atoi(port.c_str());
    if (!listener.Create() || !listener.Listen(portNumber)) {
        FILE_LOG(logERROR) << "Listening failed";
        unpublish();
        return;
    }
    m_port = listener.GetLocalPort();
    FILE_LOG(logINFO) << "Listening on port " << m_port;
    while (!IsShuttingDown()) {
        std::unique_ptr<CQMSocketConn> accepted = listener.Accept();
        if (!accepted) {
            if (IsShuttingDown()) {
                break;
            }
            // A passing failure (no descriptors, an aborted connection) must not end the server.
            FILE_LOG(logERROR) << "The Accept command failed\n";
            // The pause keeps an accept that fails at once from turning the loop into a busy one.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        FILE_LOG(logDEBUG) << "Accepted new connection";
        // Shut-down can begin just as a connection arrives; it is closed here instead of getting a
        // thread.
        if (IsShuttingDown()) {
            accepted->Close();
            FILE_LOG(logDEBUG) << "Closing due to shutdown";
            break;
        }
        auto thread = std::make_unique<CAgentClientThread>(std::move(accepted));
        // If the start fails, the unique_ptr still owns the object and deletes it with its socket.
        // After a successful start the thread may finish and queue itself at any moment, so only
        // the pointer is given up and the object is not touched again.
        if (!thread->Start()) {
            FILE_LOG(logERROR) << "Cannot start a thread for a new connection";
            continue;
        }
        thread.release();  // it hands itself to the collector when it ends
    }
    FILE_LOG(logDEBUG) << "Exited listening ";
    unpublish();
    listener.Close();
}

// For example, "VER 3 AGENT" is answered with the tokens VER 3 2, and "VER 3 TC" with VER 3 3, but
// only from this machine; from elsewhere it is refused. Session lines get no answer here. Too few
// tokens refuse a line even if its first word is known.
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
    if (word == "USR" && tokens.size() >= 5) {
        return ConnectionKind::Session;
    }
    if ((word == "ANS" || word == "RECONNECT") && tokens.size() >= 7) {
        return ConnectionKind::Session;
    }
    return ConnectionKind::Refused;
}

bool ReadFirstLine(CQMSocketConn& socket, std::string& line, int timeoutMs, size_t maxLength) {
    line.clear();
    // The deadline is set once, so a peer that sends a byte now and then can't stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.size() < maxLength) {
        int remaining = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             deadline - std::chrono::steady_clock::now())
                                             .count());
        if (remaining <= 0 || socket.WaitFor(POLLIN, remaining) != 1) {
            return false;
        }
        // One byte at a time: whatever follows the line is the connection's, not ours.
        char c;
        int n = socket.RecvSome(&c, 1);
        if (n <= 0) {
            // Nothing to read after all, or a signal: the loop tries again with the time that is
            // left. A result of 0 is a closed peer and ends the read.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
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

void CAgentClientThread::Run() {
    FILE_LOG(logDEBUG) << "Running new client thread";
    FILE_LOG(logDEBUG4) << "Getting client type";
    std::string line;
    ConnectionKind kind = ConnectionKind::Refused;
    std::string answer;
    std::vector<std::string> tokens;
    if (ReadFirstLine(*m_socket, line, kFirstLineTimeoutMs, kFirstLineMax)) {
        tokens = qm::Tokenize(qm::TrimCopy(line));
        kind = ClassifyFirstLine(tokens, IsLoopback(m_socket->GetPeerAddress()), answer);
    }
    std::unique_ptr<CQMClientSocket> connection;
    if (kind != ConnectionKind::Refused) {
        // The maker runs under this lock, which is not recursive, so a maker must not call
        // SetConnectionMaker.
        std::lock_guard<std::mutex> lock(g_makersMutex);
        auto maker = Makers().find(kind);
        if (maker != Makers().end()) {
            connection = maker->second(tokens);
        }
    }
    // Unreadable lines, refused kinds, kinds without a maker and makers that returned null all end
    // here.
    if (!connection) {
        m_socket->Close();
        m_socket.reset();
        FILE_LOG(logDEBUG4) << "Dropped client - invalid type";
    } else {
        // The answer must go out before the socket is moved into the connection; afterwards
        // m_socket is null.
        if (!answer.empty()) {
            m_socket->Send(answer.data(), static_cast<int>(answer.size()));
        }
        connection->AttachAndRun(std::move(m_socket), true, true);
        connection->Close();
        if (kind == ConnectionKind::VisitorRequests || kind == ConnectionKind::Applet) {
            connection.reset();
        } else {
            // The connection's own end-of-connection steps ran in its close; other threads
            // may still hold it for a send.
            WaitForUseCountAndDelete(std::move(connection));
        }
    }
    // This must stay the last statement: from here on the collector owns this object.
    GarbageCollector().Enqueue(this);
}

void WaitForUseCountAndDelete(std::unique_ptr<CQMClientSocket> connection) {
    // Checks once a second, for at most 20 seconds; an unused connection is deleted without any
    // delay.
    for (int i = 0; i < kUseCountWaitRounds && connection->GetRefCount() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    if (connection->GetRefCount() > 0) {
        FILE_LOG(logWARNING) << "A connection still in use is left alive";
        // Leaking the object is the lesser harm: deleting it would pull it from under a thread
        // that still uses it.
        connection.release();
    }
}

void SetConnectionMaker(ConnectionKind kind, ConnectionMaker maker) {
    std::lock_guard<std::mutex> lock(g_makersMutex);
    Makers()[kind] = maker;
}

CGarbageCollectorThread::~CGarbageCollectorThread() {
    CMutexLock lock(&m_mutex);
    lock.Lock();
    m_queue.clear();
}

void CGarbageCollectorThread::Enqueue(msdk::Thread* thread) {
    CMutexLock lock(&m_mutex);
    lock.Lock();
    m_queue.emplace_back(thread);
    ++m_added;
}

void CGarbageCollectorThread::Wake() {
    std::lock_guard<std::mutex> lock(m_sleepMutex);
    // The flag keeps a wake that comes while the collector is not asleep; its next wait then ends
    // at once.
    m_woken = true;
    m_sleep.notify_all();
}

size_t CGarbageCollectorThread::QueuedForTesting() {
    CMutexLock lock(&m_mutex);
    lock.Lock();
    return m_queue.size();
}

void CGarbageCollectorThread::Run() {
    while (!IsShuttingDown()) {
        std::list<std::unique_ptr<msdk::Thread>> finished;
        {
            CMutexLock lock(&m_mutex);
            lock.Lock();
            // A round that finds new arrivals only resets the count. The first round without any
            // takes the whole queue: with the default three minutes, a thread queued at minute 1
            // is noted at minute 3 and deleted at minute 6 if no other came.
            if (m_added <= 0) {
                // Objects queued during the last round wait for this one: their threads are done.
                finished.swap(m_queue);
            } else {
                m_added = 0;
            }
        }
        // A thread queues itself from inside its own Run, so it may still be returning. The wait
        // is done without m_mutex, so that others can queue themselves meanwhile.
        for (auto& thread : finished) {
            thread->Wait();
        }
        finished.clear();
        std::unique_lock<std::mutex> lock(m_sleepMutex);
        m_sleep.wait_for(lock, std::chrono::milliseconds(m_intervalMs), [this] { return m_woken; });
        m_woken = false;
    }
}

CGarbageCollectorThread& GarbageCollector() {
    // Never deleted, so threads that end while the process exits can still queue themselves.
    static CGarbageCollectorThread* collector = new CGarbageCollectorThread;
    return *collector;
}

}  // namespace switchboard
