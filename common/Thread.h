#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/ThreadSafety.h"

namespace msdk {

// One recursive mutex: the holder may take it again and releases it as often as it took it.
// Virtual, so that a mutex made of several (one per stripe of a structure) takes them all.
class QM_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    virtual ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    virtual void lock() QM_ACQUIRE() { m_mutex.lock(); }
    virtual void unlock() QM_RELEASE() { m_mutex.unlock(); }
    virtual bool try_lock() QM_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// A thread object whose work is the virtual Run. Threads are never killed: the destructor joins
// the thread, waiting without limit; when the stop time-out passes first, that is logged once and
// the wait goes on. The base destructor runs after the derived members are gone, so a class whose
// Run uses its own members waits for the thread in its own destructor (Wait).
class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread; false when it could not be created.
    bool Start();
    // Waits without time-out for a started thread; true at once when none was started.
    bool Wait();
    // Waits up to the given milliseconds; true when the thread has ended or none was started.
    bool WaitFor(int64_t milliseconds);

    // True once the thread was started, also after it ended by itself.
    bool IsRunning() const { return m_running; }
    // True once Run has returned.
    bool IsFinished() const;
    uint64_t GetThreadId() const { return m_threadId; }

    void SetStopTimeout(int32_t seconds) { m_stopTimeout = seconds; }
    int32_t GetStopTimeout() const { return m_stopTimeout; }

protected:
    virtual void OnStart() {}
    virtual void Run() {}
    virtual void OnStop() {}

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        // Start has stored what it knows of the thread; the thread may end (and its object be
        // deleted by whoever it hands itself to) only after that.
        bool started = false;
        bool finished = false;
    };

    static void ThreadProc(Thread* self, std::shared_ptr<State> state);

    std::thread m_thread;
    std::shared_ptr<State> m_state;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_threadId{0};
    int32_t m_stopTimeout = 0;
};

// For a thread that serves requests one after another (an event loop, a pipe's worker): the
// threads it wakes, and those that wake it, do not take its processor away at once. Each side of
// an exchange goes on with its own work instead of switching to the other and back; a thread
// that is woken while processors are idle starts at once all the same.
void RunAsBatchThread();

}  // namespace msdk

// Scope lock over one msdk::Mutex, taken when the lock is made and released when it goes (or at
// Unlock; Lock takes it again). A null mutex makes every call a no-op that answers false. A
// condition_variable_any waits on it directly.
class QM_SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(msdk::Mutex* mutex) QM_ACQUIRE(mutex);
    ~CMutexLock() QM_RELEASE();
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // True when it holds the mutex afterwards; taking it while held does nothing.
    bool Lock() QM_ACQUIRE();
    bool Unlock() QM_RELEASE();
    bool IsLocked() const { return m_locked; }

    // For condition_variable_any, which releases the lock while it waits.
    void lock() QM_ACQUIRE() { Lock(); }
    void unlock() QM_RELEASE() { Unlock(); }

private:
    bool m_locked = false;
    msdk::Mutex* m_mutex;
};
