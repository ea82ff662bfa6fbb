#include "switchboard/persistence/VisitorLookups.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "common/AddressBlocks.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/Database.h"

namespace switchboard {

namespace {

std::u16string LastChatStatement(const char16_t* visitor) {
    return std::u16string(u"SELECT TimeCalled FROM ChatSessions WHERE ") + visitor +
           u" AND SiteName = ? AND TimeCalled IS NOT NULL ORDER BY TimeCalled DESC LIMIT 1";
}

// A stored local date-time "%Y-%m-%d %H:%M:%S" as seconds since 1970, with the offset of that
// date rather than today's (they differ across a daylight-saving change); 0 when it does not parse.
int64_t LocalDateTimeToEpoch(const std::string& text) {
    struct tm parsed = {};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parsed);
    if (end == nullptr) {
        return 0;
    }
    parsed.tm_isdst = -1;
    const time_t t = mktime(&parsed);
    return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

}  // namespace

uint32_t AddressBlockNumber(const std::string& address) {
    uint32_t number = 0;
    return qm::AddressBlockNumber(address, number) ? number : 0xFFFFFFFFu;
}

bool IsAddressBlocked(CQMDataLib& db, const std::string& site, const std::string& address) {
    return qm::FirstBlockType(db, site, AddressBlockNumber(address)) == u"2";
}

int64_t GetLastChatTime(CQMDataLib& db, const std::string& site, const std::string& address,
                        const std::string& visitorKey) {
    // An empty address or key would match every other visitor's chat that lacks one.
    std::u16string value;
    bool found = false;
    if (!visitorKey.empty() && !address.empty()) {
        found = db.QueryValue(LastChatStatement(u"(VisitorKey = ? OR IPAddress = ?)"),
                              {qm::FromUtf8(visitorKey), qm::FromUtf8(address), qm::FromUtf8(site)},
                              value);
    } else if (!visitorKey.empty() || !address.empty()) {
        const bool byKey = !visitorKey.empty();
        found =
            db.QueryValue(LastChatStatement(byKey ? u"VisitorKey = ?" : u"IPAddress = ?"),
                          {qm::FromUtf8(byKey ? visitorKey : address), qm::FromUtf8(site)}, value);
    }
    return found ? LocalDateTimeToEpoch(qm::ToUtf8(value)) : 0;
}

namespace {

std::string SiteEntry(const std::string& site, const std::string& value) {
    return qm::ToUpper(site) + '\n' + value;
}

int64_t ParseNumber(const std::u16string& text, int64_t otherwise) {
    const std::string digits = qm::ToUtf8(text);
    char* end = nullptr;
    const long long value = strtoll(digits.c_str(), &end, 10);
    return digits.empty() || end == nullptr || *end != '\0' ? otherwise : value;
}

void KeepNewest(std::unordered_map<std::string, int64_t>& newest, const std::string& entry,
                int64_t called) {
    auto [it, added] = newest.emplace(entry, called);
    if (!added && it->second < called) {
        it->second = called;
    }
}

}  // namespace

void CVisitorLookups::AddRange(RangeMap& ranges, const std::string& site, const Range& range) {
    SiteRanges& own = ranges[qm::ToUpper(site)];
    if (range.First == range.Last) {
        auto [it, added] = own.Single.emplace(range.First, range);
        if (!added && range.Id < it->second.Id) {
            it->second = range;
        }
        return;
    }
    auto at = std::lower_bound(own.Wide.begin(), own.Wide.end(), range.Id,
                               [](const Range& r, int64_t id) { return r.Id < id; });
    own.Wide.insert(at, range);
}

bool CVisitorLookups::ReadRanges(CQMDataLib& db, RangeMap& ranges, int64_t& count,
                                 int64_t& newest) {
    qm::SqlRows rows;
    if (!db.Query(u"SELECT b.ID, b.IPStart, b.IPEnd, b.BlockType, s.Name FROM BlockedIPs b "
                  u"JOIN Sites s ON s.ID = b.SiteID",
                  {}, rows)) {
        return false;
    }
    count = static_cast<int64_t>(rows.size());
    newest = 0;
    for (const qm::SqlRow& row : rows) {
        if (row.size() < 5) {
            continue;
        }
        Range range;
        range.Id = ParseNumber(row[0], 0);
        range.First = ParseNumber(row[1], 1);
        range.Last = ParseNumber(row[2], 0);
        range.Blocks = row[3] == u"2";
        newest = std::max(newest, range.Id);
        AddRange(ranges, qm::ToUtf8(row[4]), range);
    }
    return true;
}

bool CVisitorLookups::ReadChats(CQMDataLib& db) {
    int64_t after = 0;
    {
        CMutexLock lock(&m_mutex);
        after = m_newestChat;
    }
    qm::SqlRows rows;
    if (!db.Query(u"SELECT ID, SiteName, VisitorKey, IPAddress, TimeCalled FROM ChatSessions "
                  u"WHERE ID > ? AND TimeCalled IS NOT NULL ORDER BY ID",
                  {qm::FromUtf8(std::to_string(after))}, rows)) {
        return false;
    }
    CMutexLock lock(&m_mutex);
    for (const qm::SqlRow& row : rows) {
        if (row.size() < 5) {
            continue;
        }
        NoteChatLocked(qm::ToUtf8(row[1]), qm::ToUtf8(row[3]), qm::ToUtf8(row[2]),
                       LocalDateTimeToEpoch(qm::ToUtf8(row[4])));
        m_newestChat = std::max(m_newestChat, ParseNumber(row[0], 0));
    }
    return true;
}

bool CVisitorLookups::Load(CQMDataLib& db) {
    if (!Refresh(db, true)) {
        return false;
    }
    CMutexLock lock(&m_mutex);
    m_loaded = true;
    return true;
}

bool CVisitorLookups::Refresh(CQMDataLib& db, bool full) {
    if (!ReadChats(db)) {
        return false;
    }
    uint64_t notes = 0;
    {
        CMutexLock lock(&m_mutex);
        notes = m_rangeNotes;
        if (!full) {
            qm::SqlRows rows;
            lock.Unlock();
            if (!db.Query(u"SELECT COUNT(*), MAX(ID) FROM BlockedIPs", {}, rows) || rows.empty() ||
                rows[0].size() < 2) {
                return false;
            }
            lock.Lock();
            if (ParseNumber(rows[0][0], -1) == m_rangeCount &&
                ParseNumber(rows[0][1], 0) == m_newestRange) {
                return true;
            }
        }
    }
    RangeMap ranges;
    int64_t count = 0;
    int64_t newest = 0;
    if (!ReadRanges(db, ranges, count, newest)) {
        return false;
    }
    CMutexLock lock(&m_mutex);
    // A range noted meanwhile may be missing from what was read: the next round reads again.
    if (m_rangeNotes != notes) {
        return m_loaded;
    }
    m_ranges.swap(ranges);
    m_rangeCount = count;
    m_newestRange = newest;
    lock.Unlock();
    return true;  // the old ranges go here, outside the lock
}

bool CVisitorLookups::IsLoaded() const {
    CMutexLock lock(&m_mutex);
    return m_loaded;
}

bool CVisitorLookups::IsAddressBlocked(const std::string& site, const std::string& address) const {
    const int64_t number = AddressBlockNumber(address);
    CMutexLock lock(&m_mutex);
    auto own = m_ranges.find(qm::ToUpper(site));
    if (own == m_ranges.end()) {
        return false;
    }
    const Range* first = nullptr;
    if (auto single = own->second.Single.find(number); single != own->second.Single.end()) {
        first = &single->second;
    }
    for (const Range& range : own->second.Wide) {
        if (first != nullptr && first->Id < range.Id) {
            break;
        }
        if (range.First <= number && number <= range.Last) {
            first = &range;
            break;
        }
    }
    return first != nullptr && first->Blocks;
}

int64_t CVisitorLookups::LastChatTime(const std::string& site, const std::string& address,
                                      const std::string& visitorKey) const {
    int64_t newest = 0;
    CMutexLock lock(&m_mutex);
    if (!visitorKey.empty()) {
        if (auto it = m_chatByKey.find(SiteEntry(site, visitorKey)); it != m_chatByKey.end()) {
            newest = std::max(newest, it->second);
        }
    }
    if (!address.empty()) {
        if (auto it = m_chatByAddress.find(SiteEntry(site, address)); it != m_chatByAddress.end()) {
            newest = std::max(newest, it->second);
        }
    }
    return newest;
}

void CVisitorLookups::NoteBlock(const std::string& site, int64_t id, int64_t first, int64_t last,
                                const std::string& blockType) {
    CMutexLock lock(&m_mutex);
    ++m_rangeNotes;
    AddRange(m_ranges, site, {id, first, last, blockType == "2"});
}

void CVisitorLookups::NoteChat(const std::string& site, const std::string& address,
                               const std::string& visitorKey, int64_t called) {
    CMutexLock lock(&m_mutex);
    NoteChatLocked(site, address, visitorKey, called);
}

void CVisitorLookups::NoteChatLocked(const std::string& site, const std::string& address,
                                     const std::string& visitorKey, int64_t called) {
    if (!visitorKey.empty()) {
        KeepNewest(m_chatByKey, SiteEntry(site, visitorKey), called);
    }
    if (!address.empty()) {
        KeepNewest(m_chatByAddress, SiteEntry(site, address), called);
    }
}

CVisitorLookups& ServerVisitorLookups() {
    static CVisitorLookups lookups;
    return lookups;
}

bool LookUpNewVisitor(const std::string& site, const std::string& address,
                      const std::string& visitorKey, bool& blocked, int64_t& lastChat) {
    blocked = false;
    lastChat = 0;
    const CVisitorLookups& lookups = ServerVisitorLookups();
    if (lookups.IsLoaded()) {
        blocked = !address.empty() && lookups.IsAddressBlocked(site, address);
        if (!blocked) {
            lastChat = lookups.LastChatTime(site, address, visitorKey);
        }
        return true;
    }
    DataLibPtr db = NewDataLib();
    if (!db) {
        return false;
    }
    blocked = !address.empty() && IsAddressBlocked(*db, site, address);
    if (!blocked) {
        lastChat = GetLastChatTime(*db, site, address, visitorKey);
    }
    return true;
}

int64_t LookUpLastChatTime(const std::string& site, const std::string& address,
                           const std::string& visitorKey) {
    const CVisitorLookups& lookups = ServerVisitorLookups();
    if (lookups.IsLoaded()) {
        return lookups.LastChatTime(site, address, visitorKey);
    }
    DataLibPtr db = NewDataLib();
    return db ? GetLastChatTime(*db, site, address, visitorKey) : 0;
}

CVisitorLookupsThread::CVisitorLookupsThread(const Options& options) : m_options(options) {}

CVisitorLookupsThread::~CVisitorLookupsThread() {
    Stop();
    Wait();
}

void CVisitorLookupsThread::Stop() {
    CMutexLock lock(&m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

void CVisitorLookupsThread::Run() {
    CVisitorLookups& lookups = ServerVisitorLookups();
    bool reported = false;
    for (int round = 0;; ++round) {
        CMutexLock lock(&m_mutex);
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.RefreshMs);
        while (!m_stop && m_changed.wait_until(lock, end) != std::cv_status::timeout) {
        }
        if (m_stop) {
            return;
        }
        lock.Unlock();
        DataLibPtr db = NewDataLib();
        bool read = false;
        if (db) {
            const int fullRounds = std::max(1, m_options.FullRefreshRounds);
            read = lookups.IsLoaded() ? lookups.Refresh(*db, round % fullRounds == fullRounds - 1)
                                      : lookups.Load(*db);
        }
        if (!read && !reported) {
            FILE_LOG(logWARNING) << "The blocked addresses and past chats could not be read; "
                                    "new visitors are looked up in the database meanwhile";
        }
        reported = !read;
    }
}

}  // namespace switchboard
