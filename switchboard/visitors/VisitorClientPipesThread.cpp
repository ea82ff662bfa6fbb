/*
 * Serves visitor requests over a named pipe, handing each one to a capture-mode connection and
 * returning its text. Run sets the pipe up, then checks at intervals that the socket file is in
 * place and rebuilds the server if it is not. The stop and listening flags share one mutex and one
 * condition variable; a stop only sets its flag, and the server is taken down by Run or the
 * destructor.
 */
#include "switchboard/visitors/VisitorClientPipesThread.h"

#include <chrono>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeServer.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/process/Shutdown.h"
#include "switchboard/visitors/VisitorClientConnection.h"

namespace switchboard {

namespace {

// Pause before the pipe is set up again after a failure.
constexpr int kRetryPauseMs = 1000;
// How often a serving pipe looks whether its socket file is still in place.
constexpr int kCheckIntervalMs = 2000;

}  // namespace

// A new connection per request keeps one reply's text out of the next. On refusal, text already
// captured is dropped in favour of "error".
std::string PipeRequestProc(const std::string& request) {
    CVisitorClientConnection connection(ReplyTarget::Capture);
    if (!connection.OnCommand(qm::TrimCopy(request))) {
        return "error";
    }
    return connection.GetReplyText();
}

CVisitorClientPipesThread::CVisitorClientPipesThread() = default;

CVisitorClientPipesThread::~CVisitorClientPipesThread() {
    // The thread must have ended before the server is taken down here, since Run uses m_server
    // without a lock.
    Stop();
    Wait();
    // Before the members go: a request still in progress may ask for a stop.
    TearDown();
}

void CVisitorClientPipesThread::Stop() {
    RequestStop();
}

void CVisitorClientPipesThread::RequestStop() {
    CMutexLock lock(&m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

bool CVisitorClientPipesThread::WaitForStop(int timeoutMs) {
    CMutexLock lock(&m_mutex);
    // A fixed end time keeps early wake-ups, such as the one for listening, from lengthening the
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_stop && m_changed.wait_until(lock, end) != std::cv_status::timeout) {
    }
    return m_stop;
}

bool CVisitorClientPipesThread::WaitUntilListening(int timeoutMs) {
    CMutexLock lock(&m_mutex);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_listening && m_changed.wait_until(lock, end) != std::cv_status::timeout) {
    }
    return m_listening;
}

// m_server is set only after a successful start, so a failed attempt leaves it null and can simply
// be repeated.
bool CVisitorClientPipesThread::SetUp(std::string& error) {
    m_path = Settings().PipePath;
    platform::pipe::PipeServer::Options options;
    options.group = Settings().PipeGroup;
    options.workers = Settings().PipeWorkers;
    auto server = std::make_unique<platform::pipe::PipeServer>(
        [this](const std::string& request) {
            std::string reply = PipeRequestProc(request);
            // A request after the flag is set (the "QUIT" of a stop) ends the acceptor.
            if (IsShuttingDown()) {
                // Only sets the flag, because this runs inside the server's own request callback,
                // where destroying the server would pull it from under the call. The reply is
                // still returned.
                RequestStop();
            }
            return reply;
        },
        options);
    if (!server->Start(m_path, &error)) {
        return false;
    }
    m_server = std::move(server);
    {
        CMutexLock lock(&m_mutex);
        m_listening = true;
        m_changed.notify_all();
    }
    FILE_LOG(logINFO) << "The pipe listens at " << m_path;
    return true;
}

// Makes a single attempt and reports failure to the caller. After a success Run finds the server
// in place and skips its own setup.
bool CVisitorClientPipesThread::Open() {
    std::string error;
    if (m_server == nullptr && !SetUp(error)) {
        FILE_LOG(logERROR) << "Could not create named pipe: " << error;
        return false;
    }
    return true;
}

bool CVisitorClientPipesThread::SetUpUntilStopped() {
    std::string reported;
    for (;;) {
        if (IsShuttingDown()) {
            return false;
        }
        std::string error;
        if (SetUp(error)) {
            return true;
        }
        // One line per reason, not one a second for as long as it lasts.
        if (error != reported) {
            FILE_LOG(logERROR) << "Could not create named pipe: " << error;
            reported = error;
        }
        if (WaitForStop(kRetryPauseMs)) {
            return false;
        }
    }
}

void CVisitorClientPipesThread::TearDown() {
    {
        CMutexLock lock(&m_mutex);
        m_listening = false;
    }
    // Done outside the lock: a request in progress may call RequestStop, which needs the same
    // mutex. Repeating the call is harmless.
    m_server.reset();
}

void CVisitorClientPipesThread::Run() {
    if (m_server == nullptr && !SetUpUntilStopped()) {
        return;
    }
    while (!WaitForStop(kCheckIntervalMs)) {
        if (m_server->IsAtPath()) {
            continue;
        }
        FILE_LOG(logWARNING) << "The pipe's socket file " << m_path
                             << " was removed or replaced; setting the pipe up again";
        TearDown();
        // Returning here needs no further teardown, as the old server is already gone and no new
        // one was started.
        if (!SetUpUntilStopped()) {
            return;
        }
    }
    TearDown();
}

}  // namespace switchboard
