#include "switchboard/connections/ListenForAgentsThread.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "common/AcceptExhaustion.h"
#include "common/Log.h"
#include "common/QMSocketConn.h"
#include "switchboard/connections/AgentClientThread.h"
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

// Logs a refused connection, at most once per report period, with the count left out meanwhile.
void ReportRefusal(const std::string& peer, size_t live) {
    static msdk::Mutex mutex;
    static Clock::time_point lastReport;
    static bool reported = false;
    static size_t unreported = 0;
    CMutexLock lock(&mutex);
    const Clock::time_point now = Clock::now();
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
        FILE_LOG(logERROR) << "Listening failed";
        Publish(nullptr);
        return;
    }
    m_port = listener.GetLocalPort();
    FILE_LOG(logINFO) << "Listening on port " << m_port;
    CAcceptExhaustion exhaustion("The Accept command failed");
    while (!IsShuttingDown()) {
        std::unique_ptr<CQMSocketConn> accepted = listener.Accept();
        if (!accepted) {
            const int error = errno;
            if (IsShuttingDown()) {
                break;
            }
            // A passing failure must not end the server.
            if (CAcceptExhaustion::IsExhaustion(error)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(exhaustion.Failed(error)));
                continue;
            }
            FILE_LOG(logERROR) << "The Accept command failed\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        exhaustion.Ended();
        FILE_LOG(logDEBUG) << "Accepted new connection";
        if (IsShuttingDown()) {
            accepted->Close();
            FILE_LOG(logDEBUG) << "Closing due to shutdown";
            break;
        }
        const size_t live = CAgentClientThread::LiveConnections();
        if (live >= Settings().MaxConnections) {
            ReportRefusal(accepted->GetPeerAddress(), live);
            accepted->Close();
            continue;
        }
        auto thread = std::make_unique<CAgentClientThread>(std::move(accepted));
        if (!thread->Start()) {
            FILE_LOG(logERROR) << "Cannot start a thread for a new connection";
            continue;
        }
        thread.release();  // it hands itself to the collector when it ends
    }
    FILE_LOG(logDEBUG) << "Exited listening ";
    Publish(nullptr);
    listener.Close();
}

}  // namespace switchboard
