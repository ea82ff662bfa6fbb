#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ThreadSafety.h"

namespace platform::isapi {

// A bounded pool of threads that run tasks in their order. Threads are made when tasks wait and
// none is free, up to the bound, and then kept.
class WorkerPool {
public:
    WorkerPool(int maxThreads, size_t maxQueued);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the task; false, and the task not taken, when maxQueued tasks wait already for a
    // thread, or the pool has stopped, or no thread could be made.
    bool Submit(std::function<void()> task);
    // Takes no more tasks, lets those queued and running finish, and joins the threads.
    void Stop();

private:
    void Run();

    const int m_maxThreads;
    const size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks QM_GUARDED_BY(m_mutex);
    std::vector<std::thread> m_threads QM_GUARDED_BY(m_mutex);
    int m_idle QM_GUARDED_BY(m_mutex) = 0;
    bool m_stopping QM_GUARDED_BY(m_mutex) = false;
};

}  // namespace platform::isapi
