#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ThreadSafety.h"

namespace platform::isapi {

// A bounded pool of threads that run tasks. A task goes straight to an idle thread (the one idle
// last, whose memory is warm), which alone is woken; when none is idle a new thread is made, up to
// the bound, and beyond it the task waits in the queue in its order.
class WorkerPool {
public:
    WorkerPool(int maxThreads, size_t maxQueued);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the task on a thread; false, and the task not taken, when maxQueued tasks wait already
    // for a thread, or the pool has stopped, or no thread could be made.
    bool Submit(std::function<void()> task);
    // Takes no more tasks, lets those queued and running finish, and joins the threads.
    void Stop();

private:
    // A thread and its own wake-up: a task is handed over under its mutex, so that waking one
    // never touches the others (and never spins).
    struct Worker {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable wake;
        bool woken QM_GUARDED_BY(mutex) = false;
        std::function<void()> task;  // handed over before woken is set
    };

    void Run(Worker* worker);

    const int m_maxThreads;
    const size_t m_maxQueued;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Worker>> m_workers QM_GUARDED_BY(m_mutex);
    std::vector<Worker*> m_idle QM_GUARDED_BY(m_mutex);
    std::deque<std::function<void()>> m_tasks QM_GUARDED_BY(m_mutex);
    bool m_stopping QM_GUARDED_BY(m_mutex) = false;
};

}  // namespace platform::isapi
