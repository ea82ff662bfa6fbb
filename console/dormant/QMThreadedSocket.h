#pragma once

#include <string>
#include <thread>

#include "console/dormant/QMLoopSocket.h"

namespace dormant {

// The select-loop connection of the second socket set: its loop runs on a thread of its own and
// waits up to kPassSeconds at a time for data, which goes to OnReadable; kIdlePasses quiet passes
// in a row (five minutes) call OnIdle; a failed wait calls OnClosed(-1) and ends the loop.
//
// A subclass calls Stop in its own destructor, so that no handler runs on a half-destroyed
// object; the loop's thread is joined there, unless Stop runs on it.
class CQMThreadedSocket : public CQMLoopSocket {
public:
    static constexpr int kIdlePasses = 60;

    ~CQMThreadedSocket() override;

    // Connects through the wrapper (its connected handler runs with running set), then starts the
    // loop; false, and no thread, when the connection fails.
    bool Start(const std::string& host, int port, bool secure);
    // From any thread, once while running: clears running, closes the connection, OnClosed(0).
    void Stop();

private:
    void Loop();
    void Join();

    std::thread m_thread;
};

}  // namespace dormant
