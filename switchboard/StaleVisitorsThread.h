#pragma once

#include <condition_variable>
#include <mutex>

#include "common/Thread.h"

namespace switchboard {

// Visitors never say goodbye: their pages stop polling. Every round (GetVisitorTimeouts) drops
// the visitors whose monitoring script has gone silent and ends the chats whose chat page has
// stopped polling, and tells their sites. A dropped visitor's open chat is saved, so no
// transcript is lost. The scan is one hold of VisitorMapMutex without input or output; messages
// and saves follow after it.
//
// The thread ends when it finds the shut-down flag set, or on Stop.
class CStaleVisitorsThread : public msdk::Thread {
public:
    CStaleVisitorsThread();
    ~CStaleVisitorsThread() override;

    // One round, on the caller's thread.
    static void SweepOnce();
    // Ends the thread at once, also in the middle of its pause.
    void Stop();

protected:
    void Run() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
};

}  // namespace switchboard
