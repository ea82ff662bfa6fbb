#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "console/core/MessagePort.h"

namespace console {

// A user-interface thread without a toolkit, for tests and tools: a thread of its own that runs
// queued tasks in order. Invoke runs code on it and waits, so a test can act as the window
// would. Stopping (or destruction) ends the thread; tasks still queued are destroyed unrun.
class CHeadlessUiThread : public IUiThread {
public:
    CHeadlessUiThread();
    ~CHeadlessUiThread() override;
    CHeadlessUiThread(const CHeadlessUiThread&) = delete;
    CHeadlessUiThread& operator=(const CHeadlessUiThread&) = delete;

    bool Queue(std::function<void()> task) override;
    bool IsUiThread() const override;

    // Runs the function on the thread and returns once it has; at once when called on it.
    void Invoke(const std::function<void()>& function);
    // Waits until every task queued before the call has run.
    void Drain();
    // Waits (at most the bound) until at least that many tasks wait to run; for acting while a
    // listener's send is queued, from inside Invoke or from another thread.
    bool WaitUntilQueued(size_t count, int timeoutMs);
    void Stop();

private:
    void Loop();

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace console
