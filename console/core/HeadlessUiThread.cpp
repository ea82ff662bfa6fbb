#include "console/core/HeadlessUiThread.h"

#include <chrono>
#include <future>

namespace console {

CHeadlessUiThread::CHeadlessUiThread() : m_thread([this] { Loop(); }) {}

CHeadlessUiThread::~CHeadlessUiThread() {
    Stop();
}

bool CHeadlessUiThread::Queue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStopping) {
            return false;
        }
        m_tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
    return true;
}

bool CHeadlessUiThread::IsUiThread() const {
    return std::this_thread::get_id() == m_thread.get_id();
}

void CHeadlessUiThread::Invoke(const std::function<void()>& function) {
    if (IsUiThread()) {
        function();
        return;
    }
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    if (Queue([&] {
            function();
            done.set_value();
        })) {
        ran.wait();
    }
}

void CHeadlessUiThread::Drain() {
    Invoke([] {});
}

bool CHeadlessUiThread::WaitUntilQueued(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_tasks.size() >= count; });
}

void CHeadlessUiThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable() && !IsUiThread()) {
        m_thread.join();
    }
}

void CHeadlessUiThread::Loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait(guard, [this] { return m_bStopping || !m_tasks.empty(); });
            if (m_bStopping) {
                std::deque<std::function<void()>> dropped;
                dropped.swap(m_tasks);
                guard.unlock();
                return;  // the dropped tasks are destroyed here, unrun
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

}  // namespace console
