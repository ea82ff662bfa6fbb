#include "platform/isapi/host/WorkerPool.h"

#include <system_error>

#include "common/Log.h"

namespace platform::isapi {

WorkerPool::WorkerPool(int maxThreads, size_t maxQueued)
    : m_maxThreads(maxThreads < 1 ? 1 : maxThreads), m_maxQueued(maxQueued) {}

WorkerPool::~WorkerPool() {
    Stop();
}

bool WorkerPool::Submit(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    if (m_idle <= static_cast<int>(m_tasks.size()) &&
        static_cast<int>(m_threads.size()) < m_maxThreads) {
        try {
            m_threads.emplace_back([this] { Run(); });
            ++m_idle;  // counted here, so that the next task does not make another at once
        } catch (const std::system_error& e) {
            FILE_LOG(logWARNING) << "No worker thread could be made: " << e.what();
        }
    }
    if (m_threads.empty() || m_tasks.size() >= m_maxQueued + static_cast<size_t>(m_idle)) {
        return false;
    }
    m_tasks.push_back(std::move(task));
    m_wake.notify_one();
    return true;
}

void WorkerPool::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(
            lock, [this]() QM_NO_THREAD_SAFETY_ANALYSIS { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty()) {
            return;  // stopping, and nothing left to run
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        --m_idle;
        lock.unlock();
        task();
        lock.lock();
        ++m_idle;
    }
}

void WorkerPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace platform::isapi
