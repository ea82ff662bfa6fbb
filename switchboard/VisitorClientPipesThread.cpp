/*
 * Serves visitor requests over a named pipe until it is told to stop. Run sets up the server and
 * then sleeps on a condition variable, while the server's handler passes requests to
 * PipeRequestProc. The stop and listening flags are shared between these threads under m_mutex,
 * and each change to true wakes the waiters.
 */
#include "switchboard/VisitorClientPipesThread.h"

#include <chrono>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeServer.h"
#include "switchboard/ServerSettings.h"
#include "switchboard/Shutdown.h"
#include "switchboard/VisitorClientConnection.h"

namespace switchboard {

namespace {

// Pause before the pipe is set up again after a failure.
constexpr int kRetryPauseMs = 1000;

}  // namespace

std::string PipeRequestProc(const std::string& request) {
    // A new connection object for each request, so no state or reply text carries over to the
    // next.
    CVisitorClientConnection connection(true);
    if (!connection.OnCommand(qm::TrimCopy(request))) {
        return "error";
    }
    return connection.GetReplyText();
}

CVisitorClientPipesThread::CVisitorClientPipesThread() = default;

CVisitorClientPipesThread::~CVisitorClientPipesThread() {
    // Run uses the mutex and the condition variable of this class, so the thread must end before
    // these members are destroyed.
    Stop();
    Wait();
}

void CVisitorClientPipesThread::Stop() {
    RequestStop();
}

void CVisitorClientPipesThread::RequestStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

bool CVisitorClientPipesThread::WaitForStop(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Negative means no time limit. As the flag is tested before sleeping, a stop requested
    // earlier returns at once.
    if (timeoutMs < 0) {
        m_changed.wait(lock, [this] { return m_stop; });
        return true;
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_stop; });
}

bool CVisitorClientPipesThread::WaitUntilListening(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Watches only m_listening: a stop does not cut this wait short.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_listening; });
}

void CVisitorClientPipesThread::Run() {
    const std::string path = Settings().PipePath;
    for (;;) {
        // Tested on each turn, so a pipe that keeps failing does not hold up the shut-down.
        if (IsShuttingDown()) {
            return;
        }
        platform::pipe::PipeServer::Options options;
        options.group = Settings().PipeGroup;
        platform::pipe::PipeServer server(
            [this](const std::string& request) {
                std::string reply = PipeRequestProc(request);
                // The stop's "QUIT" (or any request after the flag is set) ends the acceptor.
                if (IsShuttingDown()) {
                    // Only signals Run. Stopping the server here would wait for the very request
                    // that is being answered, and the QUIT still needs its reply.
                    RequestStop();
                }
                return reply;
            },
            options);
        std::string error;
        if (!server.Start(path, &error)) {
            FILE_LOG(logERROR) << "Could not create named pipe: " << error;
            // A stop during the one-second pause ends the thread at once; otherwise the next turn
            // tries with a new server object.
            if (WaitForStop(kRetryPauseMs)) {
                return;
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_listening = true;
            m_changed.notify_all();
        }
        WaitForStop(-1);
        // Stopping waits for the requests in progress; the socket file goes with the server.
        server.Stop();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listening = false;
        return;
    }
}

}  // namespace switchboard
