#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/dormant/QMLoopSocket.h"

namespace dormant {

// The "socketnb" select loop of the second socket set. Its loop runs on the calling thread and
// watches for data (OnReadable) and for exceptional conditions (OnException) in passes of
// kPassSeconds; OnIdle runs whenever the seconds of quiet passes in a row are a multiple of the
// idle interval (none when it is 0 or less); a failed wait calls OnClosed(-1).
class CQMSocketNB : public CQMLoopSocket {
public:
    static constexpr const char* kExitText = "EXIT (LISTENING FOR DATA)";
    static constexpr const char* kClosingText = "** closing socketnb -1 error";

    explicit CQMSocketNB(int32_t idleSeconds) : m_nIdleSeconds(idleSeconds) {}

    // Connects through the wrapper and runs the loop until it ends; false when the connection
    // fails.
    bool ConnectAndRun(const std::string& host, int port, bool secure);
    // With attach, the socket given replaces the owned one first; then runs the loop.
    void AttachAndRun(std::unique_ptr<CQMSocketConn> socket, bool attach);
    // From any thread (a handler's too), once while running: clears running, closes the
    // connection, OnClosed(0).
    void Stop();

private:
    // The attach variant tells a failed wait in the log.
    void Run(bool attached);

    int32_t m_nIdleSeconds;
};

}  // namespace dormant
