#include "switchboard/visitors/StaleVisitorsThread.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "switchboard/persistence/ChatPersistence.h"
#include "switchboard/process/Shutdown.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/registry/VisitorTimeouts.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

namespace {

// How often the pause looks at the shut-down flag and at the clock (which a test may move).
constexpr int64_t kFlagCheckMs = 100;
// Records looked at in one hold of the visitor map's mutex (some tens of microseconds).
constexpr size_t kSweepSlice = 256;
// A round that drops at least this many visitors hands the freed memory back.
constexpr size_t kTrimAfterVisitors = 100;

struct SweptVisitor {
    std::string Key;
    std::string Site;
};

}  // namespace

CStaleVisitorsThread::CStaleVisitorsThread(std::shared_ptr<ServerClock> clock)
    : m_clock(std::move(clock)) {}

CStaleVisitorsThread::~CStaleVisitorsThread() {
    Stop();
    Wait();
}

void CStaleVisitorsThread::Stop() {
    CMutexLock lock(&m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

void CStaleVisitorsThread::SweepOnce() {
    const VisitorTimeouts timeouts = GetVisitorTimeouts();
    std::vector<SweptVisitor> stale;
    std::vector<SweptVisitor> gonePages;
    std::vector<std::pair<std::string, VisitorRecord>> chatsToSave;
    // Records taken out of the map go only once the mutex is released.
    std::vector<std::unique_ptr<VisitorRecord>> removed;
    const auto look = [&](const std::string& key, std::unique_ptr<VisitorRecord>& stored) {
        const int64_t now = m_clock->Seconds();
        VisitorRecord& record = *stored;
        if (now - record.LastRequestTime > timeouts.VisitorSilenceSeconds) {
            stale.push_back({key, record.SiteName});
            // A chat still open goes with the visitor; the copy is saved below, so that its
            // transcript is not lost.
            if (!record.ChatKey.empty() && !record.Transcript.empty()) {
                chatsToSave.emplace_back(key, std::move(record));
            }
            removed.push_back(std::move(stored));
            return;
        }
        if (record.ChatCalledTime != 0 && record.LastChatPollTime != 0 &&
            now - record.LastChatPollTime > timeouts.ChatPageSilenceSeconds) {
            record.LastChatPollTime = 0;
            record.VisitState = kVisitChatEnded;
            record.StateKey = std::to_string(static_cast<double>(now));
            gonePages.push_back({key, record.SiteName});
            chatsToSave.emplace_back(key, record);
            record.ChatCalledTime = 0;
            record.Transcript.clear();
        }
    };
    // The map is scanned in slices, each in a hold of one stripe's mutex, so that a request never
    // waits for more than one slice, and only the requests of that stripe's visitors wait.
    ScanVisitorRecords(kSweepSlice, look);
    removed.clear();
    // In key order, as one map held them before it was striped.
    const auto byKey = [](const auto& a, const auto& b) { return a.Key < b.Key; };
    std::sort(stale.begin(), stale.end(), byKey);
    std::sort(gonePages.begin(), gonePages.end(), byKey);
    std::sort(chatsToSave.begin(), chatsToSave.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Many visitors gone at once leave much memory free: it goes back to the system, not only
    // to the allocator.
    if (stale.size() >= kTrimAfterVisitors) {
        malloc_trim(0);
    }
    for (const SweptVisitor& visitor : stale) {
        SendSiteMessage(visitor.Site,
                        {{"Content-Type", "application/x-qmvtoffline"}, {"Key", visitor.Key}});
    }
    for (const SweptVisitor& visitor : gonePages) {
        SendSiteMessage(visitor.Site, {{"Content-Type", "application/x-qmVistorChatEnded"},
                                       {"Key", visitor.Key}});
    }
    for (const auto& [key, record] : chatsToSave) {
        SaveChatSession(record, key);
    }
}

void CStaleVisitorsThread::Run() {
    for (;;) {
        if (IsShuttingDown()) {
            return;
        }
        SweepOnce();
        const auto end =
            m_clock->Steady() + std::chrono::milliseconds(GetVisitorTimeouts().SweepIntervalMs);
        CMutexLock lock(&m_mutex);
        while (!m_stop && !IsShuttingDown()) {
            const auto now = m_clock->Steady();
            if (now >= end) {
                break;
            }
            const auto slice = std::min<std::chrono::steady_clock::duration>(
                end - now, std::chrono::milliseconds(kFlagCheckMs));
            m_changed.wait_for(lock, slice);
        }
        if (m_stop) {
            return;
        }
    }
}

}  // namespace switchboard
