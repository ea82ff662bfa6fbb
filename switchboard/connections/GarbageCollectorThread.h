#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>

#include "common/Thread.h"

namespace switchboard {

// Deletes finished connection threads as soon as they are handed over: each enqueue wakes the
// collector, which waits for the thread's end, joins it and deletes it, however many more
// arrive meanwhile.
class CGarbageCollectorThread : public msdk::Thread {
public:
    ~CGarbageCollectorThread() override;
    void Enqueue(msdk::Thread* thread);
    // Wakes the collector, so that it sees the shut-down flag.
    void Wake();
    // Ends the collector, then joins and deletes on the caller's thread whatever it left; for the
    // server's stop, once no thread is left to hand itself over.
    void Finish();
    size_t QueuedForTesting();

protected:
    void Run() override;

private:
    msdk::Mutex m_mutex;
    std::condition_variable_any m_changed;
    std::list<std::unique_ptr<msdk::Thread>> m_queue QM_GUARDED_BY(m_mutex);
    bool m_woken QM_GUARDED_BY(m_mutex) = false;
    bool m_stop QM_GUARDED_BY(m_mutex) = false;
};

// The server's collector; it lives until the process ends.
CGarbageCollectorThread& GarbageCollector();

}  // namespace switchboard
