#include "switchboard/connections/ListenForAgentsThread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/AcceptExhaustion.h"
#include "common/Log.h"
#include "common/QMSocketConn.h"
#include "switchboard/connections/AgentClientThread.h"
#include "switchboard/connections/SignInLobby.h"
#include "switchboard/connections/SignInThrottle.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/process/Shutdown.h"

namespace switchboard {

namespace {

msdk::Mutex g_listenMutex;
CQMSocketConn* g_listeningSocket QM_GUARDED_BY(g_listenMutex) = nullptr;

void Publish(CQMSocketConn* socket) {
    CMutexLock lock(&g_listenMutex);
    g_listeningSocket = socket;
}

using Clock = std::chrono::steady_clock;

// Descriptors kept for other uses than connections (the database, the pipe's clients, files):
// once connections would take more, the connection that has waited longest for its sign-in is
// closed. Each connection with a thread holds two, its socket and its loop's wake descriptor; one
// in the lobby only its socket.
constexpr int kSpareDescriptors = 32;
constexpr int kDescriptorsPerConnection = 2;

// Agent connections past their first line that may wait for their sign-in on threads of their
// own; beyond that the one that has waited longest is closed.
constexpr size_t kMaxSignInThreads = 256;

// The descriptors the process holds now.
int OpenDescriptors() {
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

// The process's descriptor limit (its soft limit), read once.
int DescriptorLimit() {
    static const int limit = [] {
        rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
            limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
            return INT_MAX;
        }
        return static_cast<int>(limit.rlim_cur);
    }();
    return limit;
}

// After a connection was closed to make room, the acceptor looks every kRoomMadeRetryMs whether
// its thread has let its descriptors go, for up to kDroppedWaitMs.
constexpr int kRoomMadeRetryMs = 2;
constexpr int kDroppedWaitMs = 2000;

// Waits, a while at most, until the connections closed to make room have ended.
void WaitForDroppedConnections() {
    for (int waited = 0; waited < kDroppedWaitMs && CAgentClientThread::DroppedConnections() > 0;
         waited += kRoomMadeRetryMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRoomMadeRetryMs));
    }
}

// A peer that stops reading leaves the server's last output in the kernel's buffer, where no
// queue of the connection sees it: the kernel gives the connection up once sent data has waited
// SendTimeout for the peer to take it, as the connection's own queue does.
void LimitUnacknowledgedTime(CQMSocketConn& socket) {
    const unsigned int milliseconds = static_cast<unsigned int>(Settings().SendTimeout * 1000);
    if (setsockopt(socket.GetHandle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds,
                   sizeof milliseconds) != 0) {
        FILE_LOG(logDEBUG) << "TCP_USER_TIMEOUT could not be set: " << std::strerror(errno);
    }
}

// How often the acceptor looks for sign-ins that took too long while nobody connects.
constexpr int kSignInCheckMs = 1000;

// One kind of event that is logged at most once per report period, with the count left out
// meanwhile.
class ReportedNow {
public:
    // Whether to log the event now; the events left out since the last report in unreported.
    bool Due(size_t& unreported) {
        const Clock::time_point now = Clock::now();
        if (m_reported && now - m_lastReport <
                              std::chrono::seconds(CListenForAgentsThread::kRefusalReportSeconds)) {
            ++m_unreported;
            return false;
        }
        unreported = m_unreported;
        m_reported = true;
        m_lastReport = now;
        m_unreported = 0;
        return true;
    }

private:
    Clock::time_point m_lastReport;
    bool m_reported = false;
    size_t m_unreported = 0;
};

// Logs a refused connection.
void ReportRefusal(const std::string& peer, size_t established) {
    static ReportedNow report;
    size_t unreported = 0;
    if (report.Due(unreported)) {
        FILE_LOG(logWARNING) << "Refused a connection from " << (peer.empty() ? "?" : peer) << ": "
                             << established
                             << " connections are open, the most MaxConnections allows ("
                             << unreported << " more refused since the last report)";
    }
}

// Logs a connection closed before its sign-in to make room for a newer one.
void ReportDrop(const std::string& peer, const char* why) {
    static ReportedNow report;
    size_t unreported = 0;
    if (report.Due(unreported)) {
        FILE_LOG(logWARNING) << "Closed the connection from " << (peer.empty() ? "?" : peer)
                             << " that waited longest for its sign-in: " << why << " ("
                             << unreported << " more closed since the last report)";
    }
}

// Logs a connection refused because its address has too many waiting for their sign-in.
void ReportAddressRefusal(const std::string& peer) {
    static ReportedNow report;
    size_t unreported = 0;
    if (report.Due(unreported)) {
        FILE_LOG(logWARNING) << "Refused a connection from " << (peer.empty() ? "?" : peer)
                             << ": MaxPendingSignInsPerAddress connections from there wait for "
                                "their sign-in ("
                             << unreported << " more refused since the last report)";
    }
}

// Closes the connection that has waited longest for its sign-in, in the lobby or on a thread.
bool DropOldestPending(SignInLobby& lobby, std::string& peer) {
    SignInLobby::Clock::time_point lobbyOldest, threadOldest;
    const bool inLobby = lobby.OldestAccepted(lobbyOldest);
    const bool onThread = CAgentClientThread::OldestWaitingAccepted(threadOldest);
    if (onThread && (!inLobby || threadOldest < lobbyOldest) &&
        CAgentClientThread::DropOldestWaiting(peer)) {
        return true;
    }
    return lobby.DropOldest(peer);
}

// Gives a connection that has left the lobby its thread.
void StartThread(SignInLobby::Ready ready) {
    if (ready.kind == ConnectionKind::Agent &&
        CAgentClientThread::WaitingConnections() >= kMaxSignInThreads) {
        std::string peer;
        if (CAgentClientThread::DropOldestWaiting(peer)) {
            ReportDrop(peer, "too many sign-ins are under way");
        }
    }
    auto thread = std::make_unique<CAgentClientThread>(std::move(ready.socket), ready.kind,
                                                       std::move(ready.tokens), ready.accepted);
    if (!thread->Start()) {
        FILE_LOG(logERROR) << "Cannot start a thread for a new connection";
        return;
    }
    thread.release();  // it hands itself to the collector when it ends
}

// Closes the connections whose sign-in took longer than SignInTimeout.
void DropOverdueSignIns() {
    const size_t dropped = CAgentClientThread::DropWaitingSince(
        CAgentClientThread::Clock::now() - std::chrono::seconds(Settings().SignInTimeout));
    if (dropped > 0) {
        FILE_LOG(logDEBUG) << "Closed " << dropped
                           << " connections that did not sign in within SignInTimeout";
    }
}

}  // namespace

CListenForAgentsThread::~CListenForAgentsThread() {
    Wait();
}

void CListenForAgentsThread::CloseListeningSocket() {
    CMutexLock lock(&g_listenMutex);
    if (g_listeningSocket != nullptr) {
        g_listeningSocket->Close();
    }
}

void CListenForAgentsThread::Run() {
    CQMSocketConn listener;
    Publish(&listener);
    std::string host, port;
    SplitAddress(Settings().Address, host, port);
    int portNumber = atoi(port.c_str());
    if (!listener.Create() || !listener.Listen(portNumber)) {
        const int error = errno;
        FILE_LOG(logERROR) << "Listening failed on port " << port
                           << " of every local address (Address " << Settings().Address << "): "
                           << (error == EINVAL ? "not a port number" : std::strerror(error));
        Publish(nullptr);
        return;
    }
    m_port = listener.GetLocalPort();
    FILE_LOG(logINFO) << "Listening on port " << m_port;
    CAcceptExhaustion exhaustion("The Accept command failed");
    // What the process holds before any connection comes.
    const int baseDescriptors = OpenDescriptors();
    SignInLobby lobby(listener.GetHandle());
    std::vector<SignInLobby::Ready> ready;
    while (!IsShuttingDown()) {
        // Every round, at least once a second, ends the sign-ins that took too long, and names
        // the failed ones that the log's bound left out.
        DropOverdueSignIns();
        if (const std::string report = SignInThrottle::Instance().TakeUnloggedReport();
            !report.empty()) {
            FILE_LOG(logWARNING) << report;
        }
        // And, every FailedSignInReportSeconds, every agent and address that failed at all.
        if (const std::string summary = SignInThrottle::Instance().TakeSummary(
                std::chrono::seconds(Settings().FailedSignInReportSeconds));
            !summary.empty()) {
            FILE_LOG(logWARNING) << summary;
        }
        // A connection closed to make room gives its descriptors back before the next comes in.
        WaitForDroppedConnections();
        const auto signInSince =
            SignInLobby::Clock::now() - std::chrono::seconds(Settings().SignInTimeout);
        const bool incoming = lobby.Wait(kSignInCheckMs, signInSince, ready);
        for (SignInLobby::Ready& connection : ready) {
            StartThread(std::move(connection));
        }
        ready.clear();
        if (!incoming || IsShuttingDown()) {
            continue;
        }
        std::unique_ptr<CQMSocketConn> accepted = listener.Accept();
        if (!accepted) {
            const int error = errno;
            if (IsShuttingDown()) {
                break;
            }
            // A passing failure must not end the server. Out of descriptors, a connection that
            // has not signed in makes room first: an agent can always sign in, whatever holds
            // the descriptors.
            if (CAcceptExhaustion::IsExhaustion(error)) {
                std::string peer;
                if (DropOldestPending(lobby, peer)) {
                    ReportDrop(peer, "the server is out of file descriptors");
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(exhaustion.Failed(error)));
                continue;
            }
            FILE_LOG(logERROR) << "The Accept command failed\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        exhaustion.Ended();
        FILE_LOG(logDEBUG) << "Accepted new connection";
        const size_t established = CAgentClientThread::EstablishedConnections();
        if (established >= Settings().MaxConnections) {
            ReportRefusal(accepted->GetPeerAddress(), established);
            accepted->Close();
            continue;
        }
        // One address cannot take the places of the others.
        const std::string peer = accepted->GetPeerAddress();
        if (lobby.From(peer) + CAgentClientThread::WaitingFrom(peer) >=
            Settings().MaxPendingSignInsPerAddress) {
            ReportAddressRefusal(peer);
            accepted->Close();
            continue;
        }
        if (lobby.Size() + CAgentClientThread::WaitingConnections() >=
            Settings().MaxPendingSignIns) {
            std::string dropped;
            if (DropOldestPending(lobby, dropped)) {
                ReportDrop(dropped, "MaxPendingSignIns connections wait for their sign-in");
            }
        } else if (baseDescriptors +
                       kDescriptorsPerConnection *
                           static_cast<int>(CAgentClientThread::LiveConnections() + 1) +
                       static_cast<int>(lobby.Size()) + kSpareDescriptors >=
                   DescriptorLimit()) {
            // Few descriptors are left, and a sign-in needs some beside its connection's.
            std::string dropped;
            if (DropOldestPending(lobby, dropped)) {
                ReportDrop(dropped, "the server is short of file descriptors");
            }
        }
        LimitUnacknowledgedTime(*accepted);
        lobby.Admit(std::move(accepted));
    }
    FILE_LOG(logDEBUG) << "Exited listening ";
    Publish(nullptr);
    listener.Close();
}

}  // namespace switchboard
