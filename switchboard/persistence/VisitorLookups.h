#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/QMDataLib.h"
#include "common/Thread.h"

// What the visitor request handler reads about a new visitor: whether the address is blocked and
// when the visitor last chatted.
namespace switchboard {

// The number a BlockedIPs bound holds for an address: its four bytes in network order read as a
// little-endian unsigned 32-bit number (1.2.3.4 gives 67305985); 4294967295 for a text that is not
// a dotted IPv4 address. Blocking writes its bounds with the same function.
uint32_t AddressBlockNumber(const std::string& address);

// True when the first BlockedIPs range of the site that holds the address has BlockType 2.
bool IsAddressBlocked(CQMDataLib& db, const std::string& site, const std::string& address);

// TimeCalled of the visitor's newest chat of the site (same visitor key or same address) as
// seconds since 1970 (UTC); 0 when there is none. An empty address or key is not matched.
int64_t GetLastChatTime(CQMDataLib& db, const std::string& site, const std::string& address,
                        const std::string& visitorKey);

// The blocked ranges and the newest chat of every visitor key and address, held in memory so that
// a first visit runs no SQL. It answers as IsAddressBlocked and GetLastChatTime do on the
// database it was read from. The server's own writes (a block, a saved chat) are noted as they
// are made; Refresh reads what others wrote. Safe for any number of threads.
class CVisitorLookups {
public:
    // Reads every range and chat; false when the database cannot be read (nothing changes then).
    bool Load(CQMDataLib& db);
    // Reads the chats added since the last read, and the ranges again when the table's row count
    // or newest id has changed, or when full is set (rows edited in place show only then).
    bool Refresh(CQMDataLib& db, bool full);
    bool IsLoaded() const;

    bool IsAddressBlocked(const std::string& site, const std::string& address) const;
    int64_t LastChatTime(const std::string& site, const std::string& address,
                         const std::string& visitorKey) const;

    // A range the server has just written.
    void NoteBlock(const std::string& site, int64_t id, int64_t first, int64_t last,
                   const std::string& blockType);
    // A chat the server has just saved: called is its TimeCalled in seconds since 1970.
    void NoteChat(const std::string& site, const std::string& address,
                  const std::string& visitorKey, int64_t called);

private:
    struct Range {
        int64_t Id = 0;
        int64_t First = 0;
        int64_t Last = 0;
        bool Blocks = false;
    };
    struct SiteRanges {
        // Ranges of one address (the only kind the server writes) by that address: the lowest id.
        std::unordered_map<int64_t, Range> Single;
        // Wider ranges in id order.
        std::vector<Range> Wide;
    };
    using RangeMap = std::unordered_map<std::string, SiteRanges>;

    static void AddRange(RangeMap& ranges, const std::string& site, const Range& range);
    static bool ReadRanges(CQMDataLib& db, RangeMap& ranges, int64_t& count, int64_t& newest);
    bool ReadChats(CQMDataLib& db);
    void NoteChatLocked(const std::string& site, const std::string& address,
                        const std::string& visitorKey, int64_t called) QM_REQUIRES(m_mutex);

    mutable msdk::Mutex m_mutex;
    bool m_loaded QM_GUARDED_BY(m_mutex) = false;
    // By upper-cased site name (names compare without case).
    RangeMap m_ranges QM_GUARDED_BY(m_mutex);
    int64_t m_rangeCount QM_GUARDED_BY(m_mutex) = -1;
    int64_t m_newestRange QM_GUARDED_BY(m_mutex) = -1;
    // Ranges noted since the last read began: a read that overlaps one is not taken.
    uint64_t m_rangeNotes QM_GUARDED_BY(m_mutex) = 0;
    // Newest TimeCalled by site and key, and by site and address ("SITE\nvalue").
    std::unordered_map<std::string, int64_t> m_chatByKey QM_GUARDED_BY(m_mutex);
    std::unordered_map<std::string, int64_t> m_chatByAddress QM_GUARDED_BY(m_mutex);
    int64_t m_newestChat QM_GUARDED_BY(m_mutex) = 0;
};

// The server's copy.
CVisitorLookups& ServerVisitorLookups();

// A first visit's facts: from the server's copy once it is loaded, else from the database. False
// when neither can be had (no database object): the visitor then counts as not blocked and
// without a chat. blocked is looked up only for a non-empty address; lastChat only when the
// visitor is not blocked.
bool LookUpNewVisitor(const std::string& site, const std::string& address,
                      const std::string& visitorKey, bool& blocked, int64_t& lastChat);
// The last chat time alone, from the copy or the database the same way; 0 without either.
int64_t LookUpLastChatTime(const std::string& site, const std::string& address,
                           const std::string& visitorKey);

// Keeps the server's copy in step: loads it, then reads what changed every RefreshMs, and all
// ranges again every FullRefreshRounds rounds.
class CVisitorLookupsThread : public msdk::Thread {
public:
    struct Options {
        int RefreshMs = 2000;
        int FullRefreshRounds = 30;
    };
    explicit CVisitorLookupsThread(const Options& options);
    ~CVisitorLookupsThread() override;
    void Stop();

protected:
    void Run() override;

private:
    const Options m_options;
    msdk::Mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_stop QM_GUARDED_BY(m_mutex) = false;
};

}  // namespace switchboard
