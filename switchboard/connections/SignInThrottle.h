#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "common/Thread.h"

namespace switchboard {

// Slows down guessing of agent passwords. Failed sign-ins are counted per agent id and per peer
// address; once either count has passed a few free failures, the answer to the next attempt of
// that id or from that address waits, the wait doubling with each further failure up to a cap of
// a few seconds. Counts fade by one failure per decay interval. Nothing ever locks an agent
// out: a right password signs in after at most the capped wait, and its success clears the id's
// count (not the address's, or a guesser with an account of its own could clear it).
//
// An attempt counts as a failure from its start, so that guessers running in parallel meet the
// wait at once; while an address has several attempts waiting, a further attempt that would have
// to wait is refused. The table of counts is capped: the least recently touched entry goes first.
//
// The throttle only decides; the caller waits, without holding any lock. Thread-safe.
class SignInThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Limits {
        int freeFailures = 3;
        std::chrono::milliseconds firstDelay{250};
        std::chrono::milliseconds maxDelay{4000};
        std::chrono::milliseconds decayInterval{60000};
        size_t maxEntries = 10000;
        // Attempts of one address that may wait at the same time.
        int maxWaitingPerAddress = 4;
        // Failure log lines per window; the rest are counted and reported with the next line.
        int logLinesPerWindow = 10;
        std::chrono::milliseconds logWindow{60000};
    };

    // One sign-in attempt, from Begin to Finish.
    struct Attempt {
        std::string idKey;
        std::string addressKey;
        // How a log line names the attempt: the id and the address.
        std::string name;
        // False: refused without a check (too many attempts of the address are waiting).
        bool admitted = false;
        std::chrono::milliseconds delay{0};
    };

    // What the end of a failed attempt should log.
    struct Failure {
        bool log = false;
        // Failures that were not logged since the last line that was, and who they were:
        // "ID from address (count)" joined by ", ", the most frequent first, at most
        // kNamedUnlogged of them and then how many others.
        uint64_t unlogged = 0;
        std::string unloggedNames;
    };
    static constexpr size_t kNamedUnlogged = 10;

    SignInThrottle();
    explicit SignInThrottle(Limits limits, Clock clock = std::chrono::steady_clock::now);

    // Starts an attempt for the agent id (compared without case) from the address (empty when
    // unknown): how long to wait before checking and answering it, or a refusal.
    Attempt Begin(const std::string& agentId, const std::string& address);
    // Ends an attempt. A success clears the id's count and takes back the address's share of it;
    // a failure (or a refusal) stays counted and says whether to log it.
    Failure Finish(const Attempt& attempt, bool succeeded);

    // Once a log window has passed with failures left out and no line to tell of them: the line
    // that does ("N failed sign-ins were not logged: ..."), which then counts as the new window's
    // first; else empty. For a caller that comes round now and then.
    std::string TakeUnloggedReport();

    // Once the period has passed since the last summary (or since the first failure after it):
    // the line that names every agent id and every address with failed sign-ins since then and
    // how many each had, the most first ("Failed sign-ins in the last N s: ..."), whatever the
    // log's bound left out; else empty. The names past kSummaryNames of each kind are counted.
    std::string TakeSummary(std::chrono::seconds period);
    static constexpr size_t kSummaryNames = 200;

    // The failures counted now (after decay) for an id or an address; for tests and the bench.
    int FailuresOfId(const std::string& agentId);
    int FailuresOfAddress(const std::string& address);
    size_t Entries();

    // The process-wide throttle of agent sign-ins.
    static SignInThrottle& Instance();

private:
    struct Entry {
        int failures = 0;
        // The last time a failure was added or decayed away.
        std::chrono::steady_clock::time_point since;
        int waiting = 0;
        std::list<std::string>::iterator age;
    };

    // The entry of the key, created when absent and made the most recent; evicts the oldest
    // entry when the table is full. Caller holds m_mutex.
    Entry& Touch(const std::string& key, std::chrono::steady_clock::time_point now)
        QM_REQUIRES(m_mutex);
    Entry* Find(const std::string& key) QM_REQUIRES(m_mutex);
    void Decay(Entry& entry, std::chrono::steady_clock::time_point now) const;
    std::chrono::milliseconds DelayAfter(int failures) const;
    int FailuresOf(const std::string& key);

    const Limits m_limits;
    const Clock m_clock;
    msdk::Mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries QM_GUARDED_BY(m_mutex);
    // Keys, most recently touched first.
    std::list<std::string> m_ages QM_GUARDED_BY(m_mutex);
    // The names of the failures left out so far, and the summary of them; clears both.
    std::string TakeUnloggedNames() QM_REQUIRES(m_mutex);

    // Failures since the last summary, by id and by address; keys past the bound only count.
    struct Summary {
        std::chrono::steady_clock::time_point since;
        bool started = false;
        uint64_t failures = 0;
        std::unordered_map<std::string, uint64_t> byId;
        std::unordered_map<std::string, uint64_t> byAddress;
    };
    Summary m_summary QM_GUARDED_BY(m_mutex);
    void CountForSummary(const Attempt& attempt, std::chrono::steady_clock::time_point now)
        QM_REQUIRES(m_mutex);

    std::chrono::steady_clock::time_point m_logWindowStart QM_GUARDED_BY(m_mutex);
    int m_logLinesInWindow QM_GUARDED_BY(m_mutex) = 0;
    uint64_t m_unlogged QM_GUARDED_BY(m_mutex) = 0;
    // The failures left out by name; names past the table's bound only count in m_unlogged.
    std::unordered_map<std::string, uint64_t> m_unloggedByName QM_GUARDED_BY(m_mutex);
};

}  // namespace switchboard
