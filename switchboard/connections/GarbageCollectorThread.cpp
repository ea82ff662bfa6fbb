/*
 * Joins and deletes connection threads on a thread of its own, since a thread cannot join itself.
 * Enqueue hands a thread over through a queue under the mutex, and Run takes the whole queue at
 * once and joins outside the lock. Wake and the stop flag end the wait even when the queue is
 * empty.
 */
#include "switchboard/connections/GarbageCollectorThread.h"

#include "switchboard/process/Shutdown.h"

namespace switchboard {

namespace {

// Each thread is at its last step; it is joined and deleted once it has taken it.
void JoinAndDelete(std::list<std::unique_ptr<msdk::Thread>>& threads) {
    for (auto& thread : threads) {
        thread->Wait();
        thread.reset();
    }
}

}  // namespace

CGarbageCollectorThread::~CGarbageCollectorThread() {
    {
        CMutexLock lock(&m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }
    // Waits with the mutex released, because Run needs it to see the stop flag.
    Wait();
    CMutexLock lock(&m_mutex);
    m_queue.clear();
}

void CGarbageCollectorThread::Enqueue(msdk::Thread* thread) {
    CMutexLock lock(&m_mutex);
    // The queue takes ownership of the raw pointer here.
    m_queue.emplace_back(thread);
    m_changed.notify_all();
}

void CGarbageCollectorThread::Wake() {
    CMutexLock lock(&m_mutex);
    // The flag outlasts the notification: if the collector is busy joining, it still sees the wake
    // on its next round.
    m_woken = true;
    m_changed.notify_all();
}

void CGarbageCollectorThread::Finish() {
    {
        CMutexLock lock(&m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }
    Wait();
    // Goes round until the queue is found empty, since more threads may arrive while the last
    // batch is being joined without the lock.
    for (;;) {
        std::list<std::unique_ptr<msdk::Thread>> left;
        {
            CMutexLock lock(&m_mutex);
            if (m_queue.empty()) {
                return;
            }
            left.swap(m_queue);
        }
        JoinAndDelete(left);
    }
}

size_t CGarbageCollectorThread::QueuedForTesting() {
    CMutexLock lock(&m_mutex);
    return m_queue.size();
}

void CGarbageCollectorThread::Run() {
    for (;;) {
        std::list<std::unique_ptr<msdk::Thread>> finished;
        {
            CMutexLock lock(&m_mutex);
            while (m_queue.empty() && !m_woken && !m_stop) {
                m_changed.wait(lock);
            }
            m_woken = false;
            // Checked before the swap, so on a stop the queued threads stay in m_queue for Finish.
            if (m_stop || IsShuttingDown()) {
                return;
            }
            finished.swap(m_queue);
        }
        JoinAndDelete(finished);
    }
}

CGarbageCollectorThread& GarbageCollector() {
    // Never deleted: connection threads may hand themselves over while the process ends.
    static CGarbageCollectorThread* collector = new CGarbageCollectorThread;
    return *collector;
}

}  // namespace switchboard
