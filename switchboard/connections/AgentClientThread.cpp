#include "switchboard/connections/AgentClientThread.h"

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

PeerPlace PlaceOf(const std::string& address) {
    return address.rfind("127.", 0) == 0 ? PeerPlace::Loopback : PeerPlace::Remote;
}

}  // namespace

CAgentClientThread::CAgentClientThread(std::unique_ptr<CQMSocketConn> socket)
    : m_socket(std::move(socket)) {
    ++g_liveConnections;
}

CAgentClientThread::~CAgentClientThread() {
    Wait();
    Uncount();
}

void CAgentClientThread::Uncount() {
    if (m_counted.exchange(false)) {
        --g_liveConnections;
    }
}

size_t CAgentClientThread::LiveConnections() {
    return g_liveConnections;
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
}

}  // namespace switchboard
