#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "console/core/MessagePort.h"

namespace console {

// A user-interface thread without a toolkit, for tests and tools: a thread of its own that runs
// queued tasks in order. Invoke runs code on it and waits, so a test can act as the window
// would. Stopping (or destruction) ends the thread; tasks still queued, delayed ones too, are
// destroyed unrun.
//
// Delayed tasks are due by the thread's clock: the steady clock by default, or a clock of the
// test's, which moves only when the test moves it (then Wake makes the thread look again).
class CHeadlessUiThread : public IUiThread {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    CHeadlessUiThread();
    explicit CHeadlessUiThread(Now now);
    ~CHeadlessUiThread() override;
    CHeadlessUiThread(const CHeadlessUiThread&) = delete;
    CHeadlessUiThread& operator=(const CHeadlessUiThread&) = delete;

    bool Queue(std::function<void()> task) override;
    bool QueueAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool IsUiThread() const override;

    // Runs the function on the thread and returns once it has; at once when called on it.
    void Invoke(const std::function<void()>& function);
    // Waits until every task queued before the call has run.
    void Drain();
    // Waits (at most the bound) until at least that many tasks wait to run; for acting while a
    // listener's send is queued, from inside Invoke or from another thread.
    bool WaitUntilQueued(size_t count, int timeoutMs);
    // The delays of every QueueAfter so far, in the order they were asked for.
    std::vector<std::chrono::milliseconds> Delays() const;
    // Waits (at most the bound) until that many delayed tasks have been asked for in all.
    bool WaitForDelays(size_t count, int timeoutMs);
    // When the next delayed task is due; none while none waits.
    std::optional<TimePoint> NextDue() const;
    // Looks at the clock again: the delayed tasks due by now run (after a test moved its clock),
    // before anything queued after this call.
    void Wake();
    void Stop();

private:
    void Loop();
    // On the thread itself (IsUiThread also answers true once it has ended).
    bool OnThread() const;
    // Under the lock: moves the delayed tasks due by now behind the queued ones.
    void TakeDueLocked();

    const Now m_now;
    const bool m_bTestClock;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    // Due time, then the order of asking, so that tasks due together keep their order.
    std::multimap<TimePoint, std::function<void()>> m_delayed;
    std::vector<std::chrono::milliseconds> m_delays;
    bool m_bStopping = false;
    std::atomic<std::thread::id> m_id;
    std::atomic<bool> m_bEnded{false};
    std::thread m_thread;
};

}  // namespace console
