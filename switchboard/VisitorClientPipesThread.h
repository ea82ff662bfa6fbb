#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/Thread.h"

namespace switchboard {

// Answers one pipe request: the text trimmed of white space goes to a capturing
// CVisitorClientConnection; the reply is what it wrote (possibly nothing), or "error" when it
// refused the request.
std::string PipeRequestProc(const std::string& request);

// The server end of the visitor pipe at Settings().PipePath: every request on a short thread of
// its own (platform/pipe), answered by PipeRequestProc. A pipe that cannot be set up is logged
// and tried again until it can. The thread ends when a request arrives while the shut-down flag
// is set (the "QUIT" of the server's stop), or on Stop; it waits for the requests in progress.
class CVisitorClientPipesThread : public msdk::Thread {
public:
    CVisitorClientPipesThread();
    ~CVisitorClientPipesThread() override;

    // Ends the thread without a request; any thread, any number of times.
    void Stop();
    // Waits until the pipe accepts requests; false when it does not within the time.
    bool WaitUntilListening(int timeoutMs);

protected:
    void Run() override;

private:
    void RequestStop();
    // Waits up to the time for a stop; true when one was asked for.
    bool WaitForStop(int timeoutMs);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_listening = false;
};

}  // namespace switchboard
