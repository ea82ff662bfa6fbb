#pragma once

#include <set>

#include "console/core/MessagePort.h"

namespace console {

// The user-interface thread of a wxWidgets program: queued tasks run through the application's
// CallAfter, on the main thread, in order; delayed ones through one-shot timers. Tasks queued
// while no application exists are refused; those the application drops as it ends, and timers
// still waiting when this object goes, are destroyed unrun (which ends a waiting send).
class CWxUiThread : public IUiThread {
public:
    CWxUiThread() = default;
    // On the main thread, while the application exists.
    ~CWxUiThread() override;
    CWxUiThread(const CWxUiThread&) = delete;
    CWxUiThread& operator=(const CWxUiThread&) = delete;

    bool Queue(std::function<void()> task) override;
    bool QueueAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool IsUiThread() const override;

private:
    class OneShot;
    // The main thread's own.
    std::set<OneShot*> m_timers;
    // Outlives this object in the tasks that create timers later.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace console
