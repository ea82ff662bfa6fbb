#include "switchboard/persistence/AnalyticsWriter.h"

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "common/Log.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/VisitAnalytics.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

namespace {

// A full queue is reported at most this often.
constexpr int64_t kDropReportSeconds = 10;

// Held only to reach the writer; its own mutex may be taken inside.
msdk::Mutex g_writerMutex;
CAnalyticsWriter* g_writer QM_GUARDED_BY(g_writerMutex) = nullptr;

void SetVisitId(const std::string& visitorKey, int64_t visitStartTime, int32_t visitId) {
    if (visitId == -1) {
        return;
    }
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        // Only the visit it was written for: a later visit of the same key keeps its own.
        if (record.VisitStartTime == visitStartTime && record.VisitorSessionId == -1) {
            record.VisitorSessionId = visitId;
        }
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
    DataLibPtr db = NewDataLib();
    if (!db) {
        return false;
    }
    const bool together = transaction == Transaction::One;
    if (together && !db->BeginTransaction()) {
        return false;
    }
    // Visits written in this batch; their records learn the ids once the batch is committed.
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
    if (together && !db->CommitTransaction()) {
        return false;
    }
    for (const Event* event : written) {
        SetVisitId(event->VisitorKey, event->VisitStartTime, visits[event->VisitorKey]);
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
                return;
            }
            while (!m_queue.empty() && batch.size() < m_options.BatchSize) {
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            m_writing = batch.size();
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
