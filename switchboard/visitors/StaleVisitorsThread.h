#pragma once

#include <condition_variable>
#include <memory>

#include "common/Thread.h"
#include "switchboard/process/ServerClock.h"

namespace switchboard {

// Visitors never say goodbye: their pages stop polling. Every round (GetVisitorTimeouts) drops
// the visitors whose monitoring script has gone silent and ends the chats whose chat page has
// stopped polling, and tells their sites. A dropped visitor's open chat is saved, so no
// transcript is lost. The scan holds one stripe of VisitorMapMutex for a slice of the records at
// a time, without input or output, so that requests wait for one slice at most; messages and saves
// follow after the whole scan.
//
// The ages and the pause between rounds are measured on the clock given (the system's in the
// server). The thread ends when it finds the shut-down flag set, or on Stop.
class CStaleVisitorsThread : public msdk::Thread {
public:
    explicit CStaleVisitorsThread(std::shared_ptr<ServerClock> clock = SystemClock());
    ~CStaleVisitorsThread() override;

    // One round, on the caller's thread.
    void SweepOnce();
    // Ends the thread at once, also in the middle of its pause.
    void Stop();

protected:
    void Run() override;

private:
    const std::shared_ptr<ServerClock> m_clock;
    msdk::Mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_stop QM_GUARDED_BY(m_mutex) = false;
};

}  // namespace switchboard
