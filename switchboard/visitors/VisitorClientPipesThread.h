#pragma once

#include <condition_variable>
#include <memory>
#include <string>

#include "common/Thread.h"

namespace platform::pipe {
class PipeServer;
}

namespace switchboard {

// Answers one pipe request: the text trimmed of white space goes to a capturing
// CVisitorClientConnection; the reply is what it wrote (possibly nothing), or "error" when it
// refused the request.
std::string PipeRequestProc(const std::string& request);

// The server end of the visitor pipe at Settings().PipePath: requests are answered by
// PipeRequestProc on Settings().PipeWorkers worker threads (platform/pipe).
//
// Open sets the pipe up on the caller's thread, so that a start fails when the pipe cannot be
// served (another server holds it). Run sets it up itself when that has not been done, trying
// again until it can. While it serves, it looks at the socket file every few seconds and sets the
// pipe up again when the file was removed or replaced, since no client can reach it then. The
// thread ends on Stop, or when a request arrives while the shut-down flag is set (a "QUIT"); it
// waits for the requests in progress.
class CVisitorClientPipesThread : public msdk::Thread {
public:
    CVisitorClientPipesThread();
    ~CVisitorClientPipesThread() override;

    // Sets the pipe up now; false, with the ERROR line "Could not create named pipe: " and the
    // reason, when it cannot be served. Before Start only.
    bool Open();
    // Ends the thread without a request; any thread, any number of times.
    void Stop();
    // Waits until the pipe accepts requests; false when it does not within the time.
    bool WaitUntilListening(int timeoutMs);

protected:
    void Run() override;

private:
    // One attempt; the reason of a failure goes to error.
    bool SetUp(std::string& error);
    // Tries until the pipe is set up (true) or a stop comes (false).
    bool SetUpUntilStopped();
    // Waits for the requests in progress; removes the socket file if it is still the pipe's own.
    void TearDown();
    void RequestStop();
    // Waits up to the time for a stop; true when one was asked for.
    bool WaitForStop(int timeoutMs);

    std::unique_ptr<platform::pipe::PipeServer> m_server;
    std::string m_path;
    msdk::Mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_stop QM_GUARDED_BY(m_mutex) = false;
    bool m_listening QM_GUARDED_BY(m_mutex) = false;
};

}  // namespace switchboard
