#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "console/dormant/QMSecureSocket.h"

namespace dormant {

// What the two select-loop connections of the second socket set share: the running flag, read
// and written only under its lock, and one pass of the loop, a wait of up to kPassSeconds.
class CQMLoopSocket : public CQMSecureSocket {
public:
    static constexpr int kPassSeconds = 5;

    // The handlers, called on the loop's thread; the base ones do nothing.
    virtual void OnReadable();
    virtual void OnException();
    virtual void OnIdle();
    virtual void OnClosed(int code);

    bool IsRunning();
    // How long a pass waits, for tests; a pass still counts as kPassSeconds.
    void SetPassMs(int milliseconds) { m_nPassMs = milliseconds; }

protected:
    // Sets the flag; true when it was set before.
    bool SetRunning(bool running);
    // Runs the loop on the calling thread while running: data goes to OnReadable, an
    // exceptional condition (watched only when asked, such as urgent data) to OnException, and
    // after each quiet pass OnIdle runs when idleDue says so for the count of quiet passes in a
    // row. A failed wait (while still running) logs the failure text when there is one, clears
    // running and calls OnClosed(-1). Decrypted bytes waiting in the TLS session count as data.
    void RunPasses(bool exceptional, const std::function<bool(int64_t quietPasses)>& idleDue,
                   const char* failureText);

private:
    enum class Pass { kFailed, kReadable, kException, kQuiet };

    // The loop waits on a descriptor of its own, which no other thread closes: a Close elsewhere
    // shuts the socket down, which wakes the loop.
    Pass WaitPass(int fd, bool exceptional);

    std::mutex m_lock;
    bool m_bRunning = false;  // guarded by m_lock
    int m_nPassMs = kPassSeconds * 1000;
};

}  // namespace dormant
