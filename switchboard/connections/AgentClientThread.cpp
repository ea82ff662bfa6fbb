#include "switchboard/connections/AgentClientThread.h"

#include <chrono>
#include <condition_variable>
#include <unordered_map>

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

// What a stop closes of a thread whose Run has not returned: its socket while it reads the first
// line, then its connection.
struct Running {
    CQMSocketConn* socket = nullptr;
    std::weak_ptr<CQMClientSocket> connection;
};

msdk::Mutex g_runningMutex;
std::condition_variable_any g_runningChanged;
std::unordered_map<const CAgentClientThread*, Running> g_running QM_GUARDED_BY(g_runningMutex);
bool g_endingAll QM_GUARDED_BY(g_runningMutex) = false;

void Forget(const CAgentClientThread* thread) {
    CMutexLock lock(&g_runningMutex);
    g_running.erase(thread);
    g_runningChanged.notify_all();
}

PeerPlace PlaceOf(const std::string& address) {
    return address.rfind("127.", 0) == 0 ? PeerPlace::Loopback : PeerPlace::Remote;
}

}  // namespace

CAgentClientThread::CAgentClientThread(std::unique_ptr<CQMSocketConn> socket)
    : m_socket(std::move(socket)) {
    ++g_liveConnections;
    // From its making, not from its Run: a stop must wait for a thread that has yet to begin.
    CMutexLock lock(&g_runningMutex);
    g_running[this].socket = m_socket.get();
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
    FILE_LOG(logDEBUG4) << "Getting client type";
    std::string line;
    ConnectionKind kind = ConnectionKind::Refused;
    std::string answer;
    std::vector<std::string> tokens;
    if (ReadFirstLine(*m_socket, line, kFirstByteTimeoutMs, kFirstLineTimeoutMs, kFirstLineMax)) {
        tokens = qm::Tokenize(qm::TrimCopy(line));
        kind = ClassifyFirstLine(tokens, PlaceOf(m_socket->GetPeerAddress()), answer);
    }
    std::shared_ptr<CQMClientSocket> connection = MakeConnection(kind, tokens);
    if (connection && !answer.empty() &&
        m_socket->Send(answer.data(), static_cast<int>(answer.size())) !=
            static_cast<int>(answer.size())) {
        FILE_LOG(logDEBUG) << "The answer to a first line could not be written";
        connection.reset();
    }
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
