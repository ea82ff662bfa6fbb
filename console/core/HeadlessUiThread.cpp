/*
 * Runs queued tasks one at a time on a thread of its own, in place of a window's message loop.
 * Queue appends to m_tasks; QueueAfter parks a task in m_delayed, sorted by due time, until
 * TakeDueLocked moves it over. Loop takes the front task and runs it without the lock. m_lock
 * guards the queues and the stop flag, and m_changed wakes both the loop and the waiting tests.
 * Once Stop has set the flag, new tasks are refused and those still queued are dropped.
 */
#include "console/core/HeadlessUiThread.h"

#include <future>

namespace console {

CHeadlessUiThread::CHeadlessUiThread()
    : m_now([] { return std::chrono::steady_clock::now(); }),
      m_bTestClock(false),
      m_thread([this] { Loop(); }) {}

// The given clock is read with m_lock held, so it must not call back into this object. Moving it
// wakes nobody: call Wake afterwards.
CHeadlessUiThread::CHeadlessUiThread(Now now)
    : m_now(std::move(now)), m_bTestClock(true), m_thread([this] { Loop(); }) {}

CHeadlessUiThread::~CHeadlessUiThread() {
    Stop();
}

bool CHeadlessUiThread::Queue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Checked under the lock, so a task cannot slip in after the loop has emptied the queues.
        if (m_bStopping) {
            return false;
        }
        m_tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
    return true;
}

bool CHeadlessUiThread::QueueAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStopping) {
            return false;
        }
        // Kept as a record for Delays and WaitForDelays; it stays after the task has run.
        m_delays.push_back(delay);
        // Equal keys keep their order of insertion.
        m_delayed.emplace(m_now() + delay, std::move(task));
    }
    m_changed.notify_all();
    return true;
}

bool CHeadlessUiThread::IsUiThread() const {
    // After the loop has ended every thread counts as the user-interface thread, so clean-up that
    // checks for it can run elsewhere.
    return m_bEnded || OnThread();
}

bool CHeadlessUiThread::OnThread() const {
    return std::this_thread::get_id() == m_id.load();
}

void CHeadlessUiThread::Invoke(const std::function<void()>& function) {
    // Run directly, because waiting here would block the one thread that could run the function.
    if (OnThread()) {
        function();
        return;
    }
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    // When the queue refuses the task, the function does not run and the call returns without
    // waiting.
    if (Queue([&] {
            function();
            done.set_value();
        })) {
        ran.wait();
    }
}

void CHeadlessUiThread::Drain() {
    // An empty task at the end of the queue: once it has run, so have those queued before it.
    // Delayed tasks that are not due are not waited for.
    Invoke([] {});
}

bool CHeadlessUiThread::WaitUntilQueued(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Counts waiting tasks, without the one that is running. False means the time ran out first.
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_tasks.size() >= count; });
}

std::vector<std::chrono::milliseconds> CHeadlessUiThread::Delays() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_delays;
}

bool CHeadlessUiThread::WaitForDelays(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_delays.size() >= count; });
}

std::optional<CHeadlessUiThread::TimePoint> CHeadlessUiThread::NextDue() const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_delayed.empty()) {
        return std::nullopt;
    }
    return m_delayed.begin()->first;
}

void CHeadlessUiThread::Wake() {
    {
        // Taken here, so that what a test queues after this call runs after them.
        std::lock_guard<std::mutex> guard(m_lock);
        TakeDueLocked();
    }
    m_changed.notify_all();
}

void CHeadlessUiThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
    }
    m_changed.notify_all();
    // A task may call Stop, but a thread cannot join itself, so the join is left to a later call
    // such as the destructor's. After a join the thread is no longer joinable, and a repeated Stop
    // passes by.
    if (m_thread.joinable() && !OnThread()) {
        m_thread.join();
    }
}

// The caller must hold m_lock. Due tasks go behind those already queued, earliest first: with
// tasks due at 10 and 20 and the clock at 15, the first one moves.
void CHeadlessUiThread::TakeDueLocked() {
    const TimePoint now = m_now();
    while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
        m_tasks.push_back(std::move(m_delayed.begin()->second));
        m_delayed.erase(m_delayed.begin());
    }
}

void CHeadlessUiThread::Loop() {
    m_id = std::this_thread::get_id();
    // Declared before the loop's other locals, so it is destroyed last: m_bEnded turns true after
    // the dropped tasks are gone.
    struct Ended {
        std::atomic<bool>& ended;
        ~Ended() { ended = true; }
    } ended{m_bEnded};
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            for (;;) {
                if (m_bStopping) {
                    // Swapped out and destroyed after the unlock, since destroying a task may run
                    // code that calls Queue, which takes the same lock.
                    std::deque<std::function<void()>> dropped;
                    std::multimap<TimePoint, std::function<void()>> droppedLater;
                    dropped.swap(m_tasks);
                    droppedLater.swap(m_delayed);
                    guard.unlock();
                    return;  // the dropped tasks are destroyed here, unrun
                }
                // Repeated after each wake, because a wake may be spurious or meant for another
                // waiter.
                TakeDueLocked();
                if (!m_tasks.empty()) {
                    break;
                }
                // A test's clock moves only with the test, which wakes the thread; the steady
                // clock reaches the next due task by itself.
                if (m_delayed.empty() || m_bTestClock) {
                    m_changed.wait(guard);
                } else {
                    m_changed.wait_until(guard, m_delayed.begin()->first);
                }
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // The lock is released by now, so a task may queue more tasks or call Stop.
        task();
        // Waiters on the queue's length see it shrink.
        m_changed.notify_all();
    }
}

}  // namespace console
