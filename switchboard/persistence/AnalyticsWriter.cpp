#include "switchboard/persistence/AnalyticsWriter.h"

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/Log.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/VisitAnalytics.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

namespace {

// The SQLite page cache of the writer's connection.
constexpr long long kWriterCacheKiB = 64 * 1024;

// A full queue is reported at most this often.
constexpr int64_t kDropReportSeconds = 10;

// Held only to reach the writer; its own mutex may be taken inside.
msdk::Mutex g_writerMutex;
CAnalyticsWriter* g_writer QM_GUARDED_BY(g_writerMutex) = nullptr;

void SetVisitIdLocked(VisitorRecord& record, int64_t visitStartTime, int32_t visitId) {
    // Only the visit it was written for: a later visit of the same key keeps its own.
    if (visitId != -1 && record.VisitStartTime == visitStartTime && record.VisitorSessionId == -1) {
        record.VisitorSessionId = visitId;
    }
}

void SetVisitId(const std::string& visitorKey, int64_t visitStartTime, int32_t visitId) {
    if (visitId == -1) {
        return;
    }
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        SetVisitIdLocked(record, visitStartTime, visitId);
    });
}

int32_t StoredVisitId(const std::string& visitorKey) {
    int32_t visitId = -1;
    UpdateVisitorRecord(visitorKey,
                        [&](VisitorRecord& record) { visitId = record.VisitorSessionId; });
    return visitId;
}

// Whether the database takes writes now: a transaction can be begun.
bool Writable() {
    DataLibPtr db = NewDataLib();
    return db && db->BeginTransaction() && db->AbortTransaction();
}

}  // namespace

CAnalyticsWriter::CAnalyticsWriter(const Options& options) : m_options(options) {}

CAnalyticsWriter::~CAnalyticsWriter() {
    Stop();
}

bool CAnalyticsWriter::Queue(Event event) {
    CMutexLock lock(&m_mutex);
    // A full queue holds the request a little while for the writer to make room: requests that
    // come faster than the database takes them slow down rather than lose their visits. Only a
    // writer that stays behind (a database gone away) makes them drop.
    if (!m_stop && m_queue.size() + m_writing >= m_options.Capacity && m_options.FullWaitMs > 0) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.FullWaitMs);
        while (!m_stop && m_queue.size() + m_writing >= m_options.Capacity &&
               m_changed.wait_until(lock, end) != std::cv_status::timeout) {
        }
    }
    if (m_stop || m_queue.size() + m_writing >= m_options.Capacity) {
        ++m_dropped;
        const int64_t now = static_cast<int64_t>(time(nullptr));
        if (now - m_lastDropReport >= kDropReportSeconds) {
            FILE_LOG(logWARNING) << "The analytics queue is full: " << m_dropped - m_droppedReported
                                 << " visits and page views were not recorded";
            m_lastDropReport = now;
            m_droppedReported = m_dropped;
        }
        return false;
    }
    m_queue.push_back(std::move(event));
    m_changed.notify_all();
    return true;
}

bool CAnalyticsWriter::QueueVisit(const std::string& site, const std::string& parameters,
                                  const std::string& visitorKey, int64_t visitStartTime) {
    return Queue({true, site, parameters, visitorKey, visitStartTime});
}

bool CAnalyticsWriter::QueuePageView(const std::string& url, const std::string& site,
                                     const std::string& visitorKey) {
    return Queue({false, site, url, visitorKey, 0});
}

void CAnalyticsWriter::Stop() {
    {
        CMutexLock lock(&m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }
    Wait();
}

bool CAnalyticsWriter::WaitUntilWritten(int timeoutMs) {
    CMutexLock lock(&m_mutex);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!(m_queue.empty() && m_writing == 0)) {
        if (m_changed.wait_until(lock, end) == std::cv_status::timeout) {
            return m_queue.empty() && m_writing == 0;
        }
    }
    return true;
}

size_t CAnalyticsWriter::DroppedCount() const {
    CMutexLock lock(&m_mutex);
    return m_dropped;
}

bool CAnalyticsWriter::WriteBatch(const std::vector<Event>& batch, Transaction transaction) {
    if (transaction == Transaction::One) {
        return WriteBatchTogether(batch);
    }
    DataLibPtr db = NewDataLib();
    if (!db) {
        return false;
    }
    // Visits written in this batch; their records learn the ids once the batch is written.
    std::map<std::string, int32_t> visits;
    std::vector<const Event*> written;
    for (const Event& event : batch) {
        if (event.Visit) {
            const int32_t id = TrackVisit(event.Site, event.Text, event.VisitorKey, db.get());
            if (id != -1) {
                visits[event.VisitorKey] = id;
                written.push_back(&event);
            }
        } else {
            auto known = visits.find(event.VisitorKey);
            TrackPageView(event.Text, event.Site,
                          known != visits.end() ? known->second : StoredVisitId(event.VisitorKey),
                          db.get());
        }
    }
    for (const Event* event : written) {
        SetVisitId(event->VisitorKey, event->VisitStartTime, visits[event->VisitorKey]);
    }
    return true;
}

bool CAnalyticsWriter::WriteBatchTogether(const std::vector<Event>& batch) {
    if (m_db && !IsStillUsable(*m_db)) {
        m_db.reset();
        m_pageIds.clear();  // perhaps of another database
    }
    if (!m_db) {
        m_db = NewDataLib();
        if (!m_db) {
            return false;
        }
        m_db->KeepStatements(true);
        // The visits' indexes (visitor keys, digests) take rows all over the file: with a small
        // page cache nearly every insert reads and writes pages of its own. In WAL mode a commit
        // need not wait for the disk: a crash of the machine may lose the last batches of
        // visits, never the file's consistency.
        if (m_db->GetBackend() == qm::SqlBackend::SQLite &&
            (!m_db->Execute(u"PRAGMA cache_size = -" + SqlNumber(kWriterCacheKiB)) ||
             !m_db->Execute(u"PRAGMA synchronous = NORMAL"))) {
            m_db.reset();
            return false;
        }
    }
    std::vector<BatchVisit> visits;
    std::vector<BatchPageView> views;
    std::vector<const Event*> visitEvents;
    // The newest visit of each key so far, so that a page view goes with the visit before it.
    std::unordered_map<std::string, int> latest;
    for (const Event& event : batch) {
        if (event.Visit) {
            latest[event.VisitorKey] = static_cast<int>(visits.size());
            visits.push_back({event.Site, event.Text, event.VisitorKey, -1});
            visitEvents.push_back(&event);
        } else {
            auto known = latest.find(event.VisitorKey);
            views.push_back({event.Text, event.Site, known != latest.end() ? known->second : -1,
                             known != latest.end() ? -1 : StoredVisitId(event.VisitorKey)});
        }
    }
    const bool written =
        m_db->BeginTransaction() &&
        (TrackBatch(visits, views, m_pageIds, *m_db) || (m_db->AbortTransaction(), false)) &&
        m_db->CommitTransaction();
    if (!written) {
        // Its connection may be broken; a fresh one is taken for the next batch. The page ids
        // learnt may name pages whose insert was rolled back.
        m_db.reset();
        m_pageIds.clear();
        return false;
    }
    for (size_t i = 0; i < visits.size(); ++i) {
        SetVisitId(visitEvents[i]->VisitorKey, visitEvents[i]->VisitStartTime, visits[i].Id);
    }
    return true;
}

void CAnalyticsWriter::Run() {
    std::vector<Event> batch;
    for (;;) {
        {
            CMutexLock lock(&m_mutex);
            while (m_queue.empty() && !m_stop) {
                m_changed.wait(lock);
            }
            if (m_queue.empty()) {
                if (m_db) {
                    m_db->KeepStatements(false);  // back to the stock as any other
                    m_db.reset();
                }
                return;
            }
            while (!m_queue.empty() && batch.size() < m_options.BatchSize) {
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            m_writing = batch.size();
            m_changed.notify_all();
        }
        std::chrono::steady_clock::time_point drainEnd{};
        for (;;) {
            if (WriteBatch(batch, Transaction::One)) {
                break;
            }
            // The database takes writes but not this batch: then one event at a time, so that
            // one that cannot be written costs only itself.
            if (Writable()) {
                WriteBatch(batch, Transaction::EachStatement);
                break;
            }
            CMutexLock lock(&m_mutex);
            const auto now = std::chrono::steady_clock::now();
            if (m_stop && drainEnd == std::chrono::steady_clock::time_point{}) {
                drainEnd = now + std::chrono::milliseconds(m_options.DrainTimeoutMs);
            }
            if (m_stop && now >= drainEnd) {
                FILE_LOG(logERROR)
                    << "The database could not be written before the end: "
                    << m_queue.size() + batch.size() << " visits and page views were not recorded";
                m_queue.clear();
                break;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(m_options.RetryPauseMs));
        }
        batch.clear();
        CMutexLock lock(&m_mutex);
        m_writing = 0;
        m_changed.notify_all();
    }
}

bool StartAnalyticsWriter(const CAnalyticsWriter::Options& options) {
    auto writer = std::make_unique<CAnalyticsWriter>(options);
    if (!writer->Start()) {
        return false;
    }
    CMutexLock lock(&g_writerMutex);
    if (g_writer != nullptr) {
        lock.Unlock();
        return false;  // one writer; this one goes again
    }
    g_writer = writer.release();
    return true;
}

void StopAnalyticsWriter() {
    CAnalyticsWriter* writer = nullptr;
    {
        CMutexLock lock(&g_writerMutex);
        writer = g_writer;
        g_writer = nullptr;
    }
    if (writer != nullptr) {
        writer->Stop();
        delete writer;
    }
}

void RecordVisit(const std::string& site, const std::string& parameters,
                 const std::string& visitorKey, int64_t visitStartTime) {
    {
        CMutexLock lock(&g_writerMutex);
        if (g_writer != nullptr) {
            g_writer->QueueVisit(site, parameters, visitorKey, visitStartTime);
            return;
        }
    }
    SetVisitId(visitorKey, visitStartTime, TrackVisit(site, parameters, visitorKey, nullptr));
}

void RecordPageView(const std::string& url, const std::string& site,
                    const std::string& visitorKey) {
    {
        CMutexLock lock(&g_writerMutex);
        if (g_writer != nullptr) {
            g_writer->QueuePageView(url, site, visitorKey);
            return;
        }
    }
    TrackPageView(url, site, StoredVisitId(visitorKey), nullptr);
}

}  // namespace switchboard
