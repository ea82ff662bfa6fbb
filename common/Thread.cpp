/*
 * Runs a virtual method on a thread of its own and offers a scope lock over a mutex. Start creates
 * the thread, which waits on the shared State until Start has stored its id; once the hooks have
 * run, the thread marks State finished and wakes whoever is in Wait, WaitFor or the destructor.
 * Both sides hold State, so the thread can still report its end when the object is gone.
 */
#include "common/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <system_error>

#include "common/Log.h"

namespace msdk {

Thread::Thread() : m_state(std::make_shared<State>()) {}

Thread::~Thread() {
    if (!m_thread.joinable()) {
        return;
    }
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself; it is ending anyway once this returns.
        FILE_LOG(logERROR) << "Thread " << m_threadId << " destroyed from its own thread";
        m_thread.detach();
        return;
    }
    // Serves only for the warning; the join below waits without limit in any case. With the
    // default time-out of 0 this just looks whether the thread has finished.
    if (!WaitFor(static_cast<int64_t>(m_stopTimeout) * 1000)) {
        FILE_LOG(logWARNING) << "Thread " << m_threadId << " did not stop within " << m_stopTimeout
                             << " seconds; still waiting for it";
    }
    m_thread.join();
}

void Thread::ThreadProc(Thread* self, std::shared_ptr<State> state) {
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&state] { return state->started; });
    }
    self->OnStart();
    self->Run();
    self->OnStop();
    // From here on only state is touched, not self, which need no longer exist.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->changed.notify_all();
}

bool Thread::Start() {
    // m_running is never reset, so an object starts at most one thread.
    if (m_running) {
        return false;
    }
    try {
        m_thread = std::thread(&Thread::ThreadProc, this, m_state);
    } catch (const std::system_error& e) {
        FILE_LOG(logERROR) << "Cannot create thread: " << e.what();
        return false;
    }
    m_threadId = static_cast<uint64_t>(m_thread.native_handle());
    m_running = true;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->started = true;
    m_state->changed.notify_all();
    return true;
}

bool Thread::IsFinished() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->finished;
}

bool Thread::Wait() {
    if (!m_running) {
        return true;
    }
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait(lock, [this] { return m_state->finished; });
    return true;
}

bool Thread::WaitFor(int64_t milliseconds) {
    if (!m_running) {
        return true;
    }
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock,
                                     std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                                     [this] { return m_state->finished; });
}

void RunAsBatchThread() {
    const sched_param parameters{};
    // Refused, the thread keeps the usual policy: it only costs speed.
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

}  // namespace msdk

CMutexLock::CMutexLock(msdk::Mutex* mutex) : m_mutex(mutex) {
    Lock();
}

CMutexLock::~CMutexLock() {
    // Releases only what this lock still holds, so an earlier Unlock is not followed by a second
    // one.
    if (m_locked && m_mutex != nullptr) {
        m_mutex->unlock();
    }
    m_locked = false;
}

bool CMutexLock::Lock() {
    if (m_mutex == nullptr) {
        return false;
    }
    // The mutex is recursive: taking it twice here would need two releases, but the destructor
    // gives only one.
    if (!m_locked) {
        m_mutex->lock();
        m_locked = true;
    }
    return true;
}

bool CMutexLock::Unlock() {
    if (m_mutex == nullptr) {
        return false;
    }
    if (m_locked) {
        m_mutex->unlock();
        m_locked = false;
    }
    return true;
}
