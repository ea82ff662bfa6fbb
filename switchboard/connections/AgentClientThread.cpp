#include "switchboard/connections/AgentClientThread.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/FrameReader.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/connections/GarbageCollectorThread.h"
#include "switchboard/connections/JavaConnection.h"
#include "switchboard/connections/RelayConnection.h"
#include "switchboard/visitors/VisitorClientConnection.h"

namespace switchboard {

namespace {

std::atomic<size_t> g_liveConnections{0};

// How long a stop waits for the connection threads before it says that it still waits.
constexpr int kEndAllReportSeconds = 10;

using WaitingList = std::list<const CAgentClientThread*>;

// What a stop (or the acceptor, for a connection that waits too long for its sign-in) closes of a
// thread whose Run has not returned: its socket while it reads the first line, then its
// connection.
struct Running {
    CQMSocketConn* socket = nullptr;
    std::weak_ptr<CQMClientSocket> connection;
    CAgentClientThread::Clock::time_point accepted;
    std::string peer;
    enum class Stage { Waiting, Established, Dropped, Ended } stage = Stage::Waiting;
    // The entry in g_waiting while Waiting.
    WaitingList::iterator waiting;
};

msdk::Mutex g_runningMutex;
std::condition_variable_any g_runningChanged;
std::unordered_map<const CAgentClientThread*, Running> g_running QM_GUARDED_BY(g_runningMutex);
bool g_endingAll QM_GUARDED_BY(g_runningMutex) = false;
// Waiting connections, the longest waiting first.
WaitingList g_waiting QM_GUARDED_BY(g_runningMutex);
std::unordered_map<std::string, size_t> g_waitingByPeer QM_GUARDED_BY(g_runningMutex);
size_t g_established QM_GUARDED_BY(g_runningMutex) = 0;
size_t g_dropped QM_GUARDED_BY(g_runningMutex) = 0;

// Moves the connection to its next stage, keeping the counts.
void MoveTo(Running& running, Running::Stage stage) QM_REQUIRES(g_runningMutex) {
    if (running.stage == stage || running.stage == Running::Stage::Ended) {
        return;
    }
    if (running.stage == Running::Stage::Waiting) {
        g_waiting.erase(running.waiting);
        auto peer = g_waitingByPeer.find(running.peer);
        if (peer != g_waitingByPeer.end() && --peer->second == 0) {
            g_waitingByPeer.erase(peer);
        }
    } else if (running.stage == Running::Stage::Established) {
        --g_established;
    } else if (running.stage == Running::Stage::Dropped) {
        --g_dropped;
    }
    running.stage = stage;
    if (stage == Running::Stage::Established) {
        ++g_established;
    } else if (stage == Running::Stage::Dropped) {
        ++g_dropped;
    }
}

// Closes a waiting connection (the caller closes the connection object it gets, outside the
// lock): from now on it neither waits nor counts as established.
std::shared_ptr<CQMClientSocket> Drop(Running& running) QM_REQUIRES(g_runningMutex) {
    MoveTo(running, Running::Stage::Dropped);
    if (running.socket != nullptr) {
        running.socket->Close();
    }
    return running.connection.lock();
}

void Forget(const CAgentClientThread* thread) {
    CMutexLock lock(&g_runningMutex);
    auto it = g_running.find(thread);
    if (it != g_running.end()) {
        MoveTo(it->second, Running::Stage::Ended);
        g_running.erase(it);
    }
    g_runningChanged.notify_all();
}

}  // namespace

CAgentClientThread::CAgentClientThread(std::unique_ptr<CQMSocketConn> socket, ConnectionKind kind,
                                       std::vector<std::string> tokens, Clock::time_point accepted)
    : m_socket(std::move(socket)), m_kind(kind), m_tokens(std::move(tokens)) {
    ++g_liveConnections;
    const std::string peer = m_socket ? m_socket->GetPeerAddress() : std::string();
    // From its making, not from its Run: a stop must wait for a thread that has yet to begin.
    CMutexLock lock(&g_runningMutex);
    Running& running = g_running[this];
    running.socket = m_socket.get();
    running.accepted = accepted;
    running.peer = peer;
    // Only an agent connection has a sign-in to wait for.
    if (kind != ConnectionKind::Agent) {
        running.stage = Running::Stage::Established;
        ++g_established;
        return;
    }
    // In the order of acceptance, which the drops rely on.
    auto before = g_waiting.end();
    while (before != g_waiting.begin() && g_running[*std::prev(before)].accepted > accepted) {
        --before;
    }
    running.waiting = g_waiting.insert(before, this);
    ++g_waitingByPeer[peer];
}

CAgentClientThread::~CAgentClientThread() {
    Wait();
    Uncount();
    // A started thread has taken itself out at the end of its Run.
    if (!IsRunning()) {
        Forget(this);
    }
}

void CAgentClientThread::Uncount() {
    if (m_counted.exchange(false)) {
        --g_liveConnections;
    }
}

size_t CAgentClientThread::LiveConnections() {
    return g_liveConnections;
}

size_t CAgentClientThread::EstablishedConnections() {
    CMutexLock lock(&g_runningMutex);
    return g_established;
}

size_t CAgentClientThread::WaitingConnections() {
    CMutexLock lock(&g_runningMutex);
    return g_waiting.size();
}

size_t CAgentClientThread::WaitingFrom(const std::string& peer) {
    CMutexLock lock(&g_runningMutex);
    auto found = g_waitingByPeer.find(peer);
    return found == g_waitingByPeer.end() ? 0 : found->second;
}

bool CAgentClientThread::OldestWaitingAccepted(Clock::time_point& accepted) {
    CMutexLock lock(&g_runningMutex);
    if (g_waiting.empty()) {
        return false;
    }
    accepted = g_running[g_waiting.front()].accepted;
    return true;
}

size_t CAgentClientThread::DroppedConnections() {
    CMutexLock lock(&g_runningMutex);
    return g_dropped;
}

void CAgentClientThread::SignedIn(const CQMClientSocket* connection) {
    CMutexLock lock(&g_runningMutex);
    for (const CAgentClientThread* thread : g_waiting) {
        Running& running = g_running[thread];
        if (running.connection.lock().get() == connection) {
            MoveTo(running, Running::Stage::Established);
            return;
        }
    }
}

bool CAgentClientThread::DropOldestWaiting(std::string& peer) {
    std::shared_ptr<CQMClientSocket> connection;
    {
        CMutexLock lock(&g_runningMutex);
        if (g_waiting.empty()) {
            return false;
        }
        Running& running = g_running[g_waiting.front()];
        peer = running.peer;
        connection = Drop(running);
    }
    if (connection) {
        connection->Close();
    }
    return true;
}

size_t CAgentClientThread::DropWaitingSince(Clock::time_point acceptedBefore) {
    std::vector<std::shared_ptr<CQMClientSocket>> connections;
    size_t dropped = 0;
    {
        CMutexLock lock(&g_runningMutex);
        while (!g_waiting.empty()) {
            Running& running = g_running[g_waiting.front()];
            if (running.accepted >= acceptedBefore) {
                break;
            }
            if (auto connection = Drop(running)) {
                connections.push_back(std::move(connection));
            }
            ++dropped;
        }
    }
    for (const auto& connection : connections) {
        connection->Close();
    }
    return dropped;
}

bool CAgentClientThread::HandOver(const std::shared_ptr<CQMClientSocket>& connection) {
    CMutexLock lock(&g_runningMutex);
    Running& running = g_running[this];
    running.socket = nullptr;
    if (g_endingAll) {
        return false;
    }
    running.connection = connection;
    return true;
}

void CAgentClientThread::EndAll() {
    std::vector<std::shared_ptr<CQMClientSocket>> connections;
    {
        CMutexLock lock(&g_runningMutex);
        g_endingAll = true;
        for (auto& entry : g_running) {
            if (entry.second.socket != nullptr) {
                entry.second.socket->Close();
            }
            if (auto connection = entry.second.connection.lock()) {
                connections.push_back(std::move(connection));
            }
        }
    }
    // One after the other, so that the connections still open hear of each end.
    for (const auto& connection : connections) {
        connection->Close();
    }
    connections.clear();
    {
        CMutexLock lock(&g_runningMutex);
        const auto report =
            std::chrono::steady_clock::now() + std::chrono::seconds(kEndAllReportSeconds);
        while (!g_running.empty()) {
            if (g_runningChanged.wait_until(lock, report) == std::cv_status::timeout &&
                !g_running.empty()) {
                FILE_LOG(logWARNING) << g_running.size()
                                     << " connections have not ended yet; the stop waits for them";
                while (!g_running.empty()) {
                    g_runningChanged.wait(lock);
                }
            }
        }
    }
    // Each has handed itself to the collector before it went out of the table.
    GarbageCollector().Finish();
}

std::shared_ptr<CQMClientSocket> CAgentClientThread::MakeConnection(
    ConnectionKind kind, const std::vector<std::string>& tokens) {
    switch (kind) {
        case ConnectionKind::Agent:
            return std::make_shared<CCSRAgent>();
        case ConnectionKind::Session:
            return std::make_shared<CRelayConnection>(tokens);
        case ConnectionKind::Applet:
            return std::make_shared<CJavaConnection>();
        case ConnectionKind::VisitorRequests: {
            auto connection = std::make_shared<CVisitorClientConnection>(ReplyTarget::Socket);
            // A loopback gateway's request lines may be long (visitor messages); it sends no
            // frames.
            connection->GetFrameReader().SetLimits(CFrameReader::GetDefaultMaxLine(),
                                                   CQMClientSocket::kUnprovenLimit);
            return connection;
        }
        case ConnectionKind::Refused:
            break;
    }
    return nullptr;
}

void CAgentClientThread::Run() {
    FILE_LOG(logDEBUG) << "Running new client thread";
    std::shared_ptr<CQMClientSocket> connection = MakeConnection(m_kind, m_tokens);
    if (!HandOver(connection)) {
        connection.reset();  // the server stops
    }
    if (!connection) {
        m_socket->Close();
        m_socket.reset();
        FILE_LOG(logDEBUG4) << "Dropped client - invalid type";
    } else {
        connection->AttachAndRun(std::move(m_socket), true, true);
        // The end-of-connection steps run in the close; whoever still holds the connection for
        // a send keeps it until that is done.
        connection->Close();
        connection.reset();
    }
    Uncount();
    GarbageCollector().Enqueue(this);
    // The collector joins this thread before it deletes it, so this is still here.
    Forget(this);
}

}  // namespace switchboard
