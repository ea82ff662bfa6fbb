/*
 * Gives a task to an idle worker, to a new worker or to the shared queue, in that order of
 * preference. Workers empty the queue before they go idle, so tasks wait there only while no
 * worker is listed idle. m_mutex covers the lists and the stop flag, and each worker's own mutex
 * its wake-up.
 */
#include "platform/isapi/host/WorkerPool.h"

#include <pthread.h>

#include <system_error>

#include "common/Log.h"

namespace platform::isapi {

WorkerPool::WorkerPool(int maxThreads, size_t maxQueued)
    : m_maxThreads(maxThreads < 1 ? 1 : maxThreads), m_maxQueued(maxQueued) {}

WorkerPool::~WorkerPool() {
    Stop();
}

// With 2 threads and maxQueued 1, two long tasks make two threads, a third waits and a fourth gets
// false.
bool WorkerPool::Submit(std::function<void()> task) {
    Worker* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return false;
        }
        if (!m_idle.empty()) {
            worker = m_idle.back();
            m_idle.pop_back();
        } else if (static_cast<int>(m_workers.size()) < m_maxThreads) {
            auto made = std::make_unique<Worker>();
            made->task = std::move(task);
            Worker* raw = made.get();
            try {
                made->thread = std::thread([this, raw] { Run(raw); });
            } catch (const std::system_error& e) {
                FILE_LOG(logWARNING) << "No worker thread could be made: " << e.what();
                // Without a worker nothing would take a queued task; otherwise it is moved back
                // and queued for a busy one.
                if (m_workers.empty()) {
                    return false;
                }
                task = std::move(made->task);
                made.reset();
            }
            if (made) {
                m_workers.push_back(std::move(made));
                return true;
            }
        }
        if (worker == nullptr) {
            if (m_tasks.size() >= m_maxQueued) {
                return false;
            }
            m_tasks.push_back(std::move(task));
            return true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->task = std::move(task);
        worker->woken = true;
    }
    worker->wake.notify_one();
    return true;
}

void WorkerPool::Run(Worker* worker) {
    pthread_setname_np(pthread_self(), "qm-worker");
    for (;;) {
        if (worker->task) {
            worker->task();
            // Emptied so that a worker woken by Stop does not run its last task again.
            worker->task = nullptr;
        }
        {
            // One lock spans the queue check and the entry in m_idle, so no task is queued unseen
            // between them. Stopping is checked after the queue, so waiting tasks still run.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_tasks.empty()) {
                worker->task = std::move(m_tasks.front());
                m_tasks.pop_front();
                continue;
            }
            if (m_stopping) {
                return;
            }
            m_idle.push_back(worker);
        }
        std::unique_lock<std::mutex> lock(worker->mutex);
        // The flag keeps a wake-up that comes before the wait begins.
        worker->wake.wait(lock, [worker]() QM_NO_THREAD_SAFETY_ANALYSIS { return worker->woken; });
        worker->woken = false;
    }
}

void WorkerPool::Stop() {
    std::vector<Worker*> idle;
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping && m_workers.empty()) {
            return;
        }
        m_stopping = true;
        idle.swap(m_idle);
        workers.swap(m_workers);
    }
    // An idle worker wakes without a task and ends; a busy one ends once the queue is empty.
    for (Worker* worker : idle) {
        {
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->woken = true;
        }
        worker->wake.notify_one();
    }
    // Joined without m_mutex, which the workers need to finish.
    for (auto& worker : workers) {
        worker->thread.join();
    }
}

}  // namespace platform::isapi
