#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/Thread.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/VisitAnalytics.h"

// The one writer of visit analytics: tracking requests queue their visits and page views here
// and go on at once; a thread of its own writes them in batches, one transaction per batch.
//
// The queue is bounded: an event that finds it full waits up to FullWaitMs for room, so that
// requests faster than the database slow down instead of losing visits; one that still finds it
// full is dropped and counted (a WARNING with the count at most every 10 seconds), so that a
// database that has gone away for long holds up no request for longer nor fills the memory. While
// the database cannot be written the batch stays queued and is tried again every RetryPauseMs. Stop
// writes everything queued before it returns, waiting for the database up to DrainTimeoutMs. A
// written visit's id goes to the visitor's record.
namespace switchboard {

class CAnalyticsWriter : public msdk::Thread {
public:
    struct Options {
        size_t Capacity = 100000;
        size_t BatchSize = 500;
        int RetryPauseMs = 1000;
        int DrainTimeoutMs = 30000;
        // How long an event may wait for room in a full queue before it is dropped.
        int FullWaitMs = 1000;
    };

    explicit CAnalyticsWriter(const Options& options);
    ~CAnalyticsWriter() override;

    // Queues the first request of a visitor's visit (see TrackVisit); visitStartTime names the
    // visitor record that gets the visit's id. False when the queue is full or stopped.
    bool QueueVisit(const std::string& site, const std::string& parameters,
                    const std::string& visitorKey, int64_t visitStartTime);
    // Queues a view of a page of the visitor's visit (see TrackPageView).
    bool QueuePageView(const std::string& url, const std::string& site,
                       const std::string& visitorKey);

    // Ends the thread once everything queued is written (or the drain time has run out).
    void Stop();
    // Waits until everything queued so far is written; false when that takes longer.
    bool WaitUntilWritten(int timeoutMs);
    size_t DroppedCount() const;

protected:
    void Run() override;

private:
    struct Event {
        bool Visit = true;
        std::string Site;
        // The visit's argument list, or the viewed page's address.
        std::string Text;
        std::string VisitorKey;
        int64_t VisitStartTime = 0;
    };

    enum class Transaction { One, EachStatement };

    bool Queue(Event event);
    // Writes the events, all in one transaction or each statement on its own; false when the
    // database did not take them (nothing of them is kept then, in one transaction).
    bool WriteBatch(const std::vector<Event>& batch, Transaction transaction);
    // The batch in one transaction on the writer's own connection (TrackBatch).
    bool WriteBatchTogether(const std::vector<Event>& batch);

    const Options m_options;
    // The writer thread's own: a connection that keeps its statements compiled, and the page
    // ids it has learnt.
    DataLibPtr m_db;
    BatchPageIds m_pageIds;
    mutable msdk::Mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<Event> m_queue QM_GUARDED_BY(m_mutex);
    // Taken by the writer and not yet written.
    size_t m_writing QM_GUARDED_BY(m_mutex) = 0;
    bool m_stop QM_GUARDED_BY(m_mutex) = false;
    size_t m_dropped QM_GUARDED_BY(m_mutex) = 0;
    size_t m_droppedReported QM_GUARDED_BY(m_mutex) = 0;
    int64_t m_lastDropReport QM_GUARDED_BY(m_mutex) = 0;
};

// The server's writer while it runs (StartAnalyticsWriter); without one, tracking writes on the
// request's own thread.
bool StartAnalyticsWriter(const CAnalyticsWriter::Options& options);
// Stops it after it has written what was queued.
void StopAnalyticsWriter();

// Records the first request of a visit: queued with the writer when it runs, else written now
// and its id set in the visitor's record.
void RecordVisit(const std::string& site, const std::string& parameters,
                 const std::string& visitorKey, int64_t visitStartTime);
// Records a page view of the visitor's visit the same way.
void RecordPageView(const std::string& url, const std::string& site, const std::string& visitorKey);

}  // namespace switchboard
