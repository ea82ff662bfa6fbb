/*
 * Keeps fading failure counts per agent id and per peer address, turns them into a wait or a
 * refusal for a sign-in attempt, and bounds how many failures get a log line of their own. Begin
 * counts an admitted attempt as a failure up front and returns the wait; the caller then hands the
 * same Attempt to Finish, which takes the count back on success and does the log accounting
 * otherwise. m_entries and m_ages hold the same keys and must change together. Touch, Find, Decay
 * and the helpers that count or take names expect m_mutex to be held.
 */
#include "switchboard/connections/SignInThrottle.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/StringUtil.h"

namespace switchboard {

namespace {

// Longer ids are not real accounts; cutting them keeps every entry small.
constexpr size_t kMaxKeyLength = 256;
// Different ids and addresses of failures left out that are kept by name.
constexpr size_t kMaxUnloggedNames = 1000;

// "bob" and "BOB" share the key "id:BOB". The prefix keeps an id apart from an address of the same
// text, and its three characters are what Begin and CountForSummary strip with substr(3), so its
// length must not change alone.
std::string IdKey(const std::string& agentId) {
    return "id:" + qm::ToUpper(agentId.substr(0, kMaxKeyLength));
}

// An empty key stands for an unknown address: Begin and Finish then keep no address count, rather
// than letting all such attempts share one.
std::string AddressKey(const std::string& address) {
    return address.empty() ? std::string() : "ip:" + address.substr(0, kMaxKeyLength);
}

// "NAME (COUNT), ..." for the table, the most first, at most the names given; the failures of
// the names left out (or never kept) as "N" and the word.
std::string NamedCounts(const std::unordered_map<std::string, uint64_t>& table, uint64_t total,
                        size_t names, const char* rest) {
    std::vector<std::pair<std::string, uint64_t>> named(table.begin(), table.end());
    // Equal counts fall back to the name, since the hash table's own order is arbitrary.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::string text;
    uint64_t shown = 0;
    size_t i = 0;
    for (; i < named.size() && i < names; ++i) {
        text += (text.empty() ? "" : ", ") + named[i].first + " (" +
                std::to_string(named[i].second) + ")";
        shown += named[i].second;
    }
    // With A at 5, B and C at 2, a total of 10 and two names allowed, shown ends at 7 and the text
    // reads "A (5), B (2), 3 others": C's two and one failure that was never kept by name.
    if (shown < total) {
        text += (text.empty() ? "" : ", ") + std::to_string(total - shown) + rest;
    }
    return text;
}

}  // namespace

SignInThrottle::SignInThrottle() : SignInThrottle(Limits()) {}

SignInThrottle::SignInThrottle(Limits limits, Clock clock)
    : m_limits(limits), m_clock(std::move(clock)) {}

SignInThrottle& SignInThrottle::Instance() {
    static SignInThrottle throttle;
    return throttle;
}

SignInThrottle::Entry& SignInThrottle::Touch(const std::string& key,
                                             std::chrono::steady_clock::time_point now) {
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        // Splicing moves the list node without copying it, so the iterator stored in age stays
        // valid.
        m_ages.splice(m_ages.begin(), m_ages, found->second.age);
        Decay(found->second, now);
        return found->second;
    }
    // Two entries serve one attempt, so the table never drops the one it has just touched.
    while (!m_ages.empty() && m_entries.size() >= std::max<size_t>(m_limits.maxEntries, 2)) {
        // The map entry goes first, because its key is read from the list node that pop_back
        // destroys.
        m_entries.erase(m_ages.back());
        m_ages.pop_back();
    }
    m_ages.push_front(key);
    Entry& entry = m_entries[key];
    entry.since = now;
    entry.age = m_ages.begin();
    return entry;
}

SignInThrottle::Entry* SignInThrottle::Find(const std::string& key) {
    auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

void SignInThrottle::Decay(Entry& entry, std::chrono::steady_clock::time_point now) const {
    // Without failures the clock restarts here, so idle time is not credited against a later
    // failure. An interval of zero or less turns fading off and also avoids dividing by zero.
    if (entry.failures == 0 || m_limits.decayInterval.count() <= 0) {
        entry.since = now;
        return;
    }
    const auto steps = (now - entry.since) / m_limits.decayInterval;
    if (steps <= 0) {
        return;
    }
    if (steps >= entry.failures) {
        entry.failures = 0;
        entry.since = now;
        return;
    }
    entry.failures -= static_cast<int>(steps);
    // Only whole intervals are used up and the rest carries over: 5 failures after 150 s at 60 s
    // each become 3, and since moves on by 120 s, leaving 30 s towards the next step.
    entry.since += steps * m_limits.decayInterval;
}

std::chrono::milliseconds SignInThrottle::DelayAfter(int failures) const {
    if (failures < m_limits.freeFailures) {
        return std::chrono::milliseconds(0);
    }
    std::chrono::milliseconds delay = m_limits.firstDelay;
    // With the default limits 2 failures give no wait, 3 give 250 ms, 4 give 500 ms and 7 or more
    // give 4000 ms. Stopping at the cap keeps a large count from overflowing the delay.
    for (int i = m_limits.freeFailures; i < failures && delay < m_limits.maxDelay; ++i) {
        delay *= 2;
    }
    return std::min(delay, m_limits.maxDelay);
}

SignInThrottle::Attempt SignInThrottle::Begin(const std::string& agentId,
                                              const std::string& address) {
    CMutexLock lock(&m_mutex);
    const auto now = m_clock();
    Attempt attempt;
    attempt.idKey = IdKey(agentId);
    attempt.addressKey = AddressKey(address);
    attempt.name =
        attempt.idKey.substr(3) + " from " +
        (address.empty() ? std::string("an unknown address") : address.substr(0, kMaxKeyLength));
    Entry& id = Touch(attempt.idKey, now);
    // This second Touch may insert or evict, yet id stays valid: unordered_map keeps references to
    // its other elements, and the id's key is at the front while eviction takes the back.
    Entry* from = attempt.addressKey.empty() ? nullptr : &Touch(attempt.addressKey, now);
    // The delay comes from the counts before this attempt is added, and the worse of the two
    // decides.
    attempt.delay = std::max(DelayAfter(id.failures), DelayAfter(from ? from->failures : 0));
    // Only an attempt that would have to wait can be refused. It returns with admitted false and
    // raises neither count, but Finish still logs and summarizes it.
    if (attempt.delay.count() > 0 && from != nullptr &&
        from->waiting >= m_limits.maxWaitingPerAddress) {
        return attempt;
    }
    attempt.admitted = true;
    ++id.failures;
    if (from != nullptr) {
        ++from->failures;
        if (attempt.delay.count() > 0) {
            ++from->waiting;
        }
    }
    return attempt;
}

SignInThrottle::Failure SignInThrottle::Finish(const Attempt& attempt, bool succeeded) {
    CMutexLock lock(&m_mutex);
    Failure failure;
    if (attempt.admitted) {
        Entry* from = attempt.addressKey.empty() ? nullptr : Find(attempt.addressKey);
        // Gives back the slot under the same condition that made Begin take it. The entry may have
        // been evicted and created anew meanwhile, so both its absence and a zero count are
        // possible.
        if (from != nullptr && attempt.delay.count() > 0 && from->waiting > 0) {
            --from->waiting;
        }
        if (succeeded) {
            if (Entry* id = Find(attempt.idKey); id != nullptr) {
                m_ages.erase(id->age);
                m_entries.erase(attempt.idKey);
            }
            if (from != nullptr && from->failures > 0) {
                // Takes back just the one failure Begin added; earlier failures of the address
                // stay.
                --from->failures;
            }
            return failure;
        }
    }
    const auto now = m_clock();
    CountForSummary(attempt, now);
    if (m_logLinesInWindow == 0 || now - m_logWindowStart >= m_limits.logWindow) {
        m_logWindowStart = now;
        m_logLinesInWindow = 0;
    }
    if (m_logLinesInWindow < m_limits.logLinesPerWindow) {
        ++m_logLinesInWindow;
        failure.log = true;
        failure.unlogged = m_unlogged;
        // Must run before m_unlogged is zeroed, since that is the total from which the "others"
        // are worked out.
        failure.unloggedNames = TakeUnloggedNames();
        m_unlogged = 0;
    } else {
        ++m_unlogged;
        auto named = m_unloggedByName.find(attempt.name);
        if (named != m_unloggedByName.end()) {
            ++named->second;
        } else if (m_unloggedByName.size() < kMaxUnloggedNames) {
            m_unloggedByName.emplace(attempt.name, 1);
        }
    }
    return failure;
}

std::string SignInThrottle::TakeUnloggedNames() {
    std::string text = NamedCounts(m_unloggedByName, m_unlogged, kNamedUnlogged, " others");
    m_unloggedByName.clear();
    return text;
}

std::string SignInThrottle::TakeUnloggedReport() {
    CMutexLock lock(&m_mutex);
    const auto now = m_clock();
    if (m_unlogged == 0 || now - m_logWindowStart < m_limits.logWindow) {
        return std::string();
    }
    const std::string report =
        std::to_string(m_unlogged) + " failed sign-ins were not logged: " + TakeUnloggedNames();
    m_unlogged = 0;
    m_logWindowStart = now;
    // The report uses up one line of the new window, so with the default of 10 nine failures can
    // still be logged in it.
    m_logLinesInWindow = 1;
    return report;
}

void SignInThrottle::CountForSummary(const Attempt& attempt,
                                     std::chrono::steady_clock::time_point now) {
    if (!m_summary.started) {
        m_summary.started = true;
        m_summary.since = now;
    }
    // The total rises even when a table is full, so failures of names not kept still show up as
    // "more" in the summary.
    ++m_summary.failures;
    const auto count = [](std::unordered_map<std::string, uint64_t>& table,
                          const std::string& key) {
        auto found = table.find(key);
        if (found != table.end()) {
            ++found->second;
        } else if (table.size() < kMaxUnloggedNames) {
            table.emplace(key, 1);
        }
    };
    count(m_summary.byId, attempt.idKey.substr(3));
    count(m_summary.byAddress, attempt.addressKey.empty() ? std::string("an unknown address")
                                                          : attempt.addressKey.substr(3));
}

std::string SignInThrottle::TakeSummary(std::chrono::seconds period) {
    CMutexLock lock(&m_mutex);
    const auto now = m_clock();
    if (!m_summary.started || now - m_summary.since < period) {
        return std::string();
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - m_summary.since).count();
    const std::string text =
        "Failed sign-ins in the last " + std::to_string(seconds) +
        " s: " + std::to_string(m_summary.failures) +
        "; by agent: " + NamedCounts(m_summary.byId, m_summary.failures, kSummaryNames, " more") +
        "; by address: " +
        NamedCounts(m_summary.byAddress, m_summary.failures, kSummaryNames, " more");
    // Clears started too, so the next period runs from the next failure and not from this summary.
    m_summary = Summary();
    return text;
}

int SignInThrottle::FailuresOf(const std::string& key) {
    CMutexLock lock(&m_mutex);
    // Find instead of Touch: asking for a count neither creates an entry nor saves an old one from
    // eviction.
    Entry* entry = Find(key);
    if (entry == nullptr) {
        return 0;
    }
    Decay(*entry, m_clock());
    return entry->failures;
}

int SignInThrottle::FailuresOfId(const std::string& agentId) {
    return FailuresOf(IdKey(agentId));
}

int SignInThrottle::FailuresOfAddress(const std::string& address) {
    return address.empty() ? 0 : FailuresOf(AddressKey(address));
}

size_t SignInThrottle::Entries() {
    CMutexLock lock(&m_mutex);
    return m_entries.size();
}

}  // namespace switchboard
