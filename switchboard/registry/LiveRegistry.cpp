/*
 * Holds the server's shared state in memory: visitor records spread over the stripes of
 * VisitorMapMutex, and each site's connections with their properties under SiteMapMutex. A visitor
 * key hashes to one stripe, so work on visitors in different stripes does not wait for each other.
 * Adding a record locks its stripe and then g_countsMutex, checks the bounds and counts the
 * record; a scan that drops a record gives its place back under the same order of locks. Changes
 * to stored records run as callbacks inside the stripe's hold, while GetVisitorRecord hands out a
 * copy.
 */
#include "switchboard/registry/LiveRegistry.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/Log.h"
#include "common/MD5.h"
#include "common/StringUtil.h"
#include "switchboard/registry/VisitorTimeouts.h"

namespace switchboard {

namespace {

// Besides the sites, the top level holds the entries named by SiteTimeEntry, in which "LastLogin"
// stands where a connection name would.
std::map<std::string, SiteConnections> g_siteConnections QM_GUARDED_BY(SiteMapMutex);

// A stripe's records in key order, for the sweep that walks them a slice at a time and goes on
// where it stopped, and hashed, for the lookup of every request (a walk down the ordered tree
// compares the key a dozen times). The hashed keys are views of the ordered ones, whose nodes
// stay where they are until erased.
class StripeRecords {
public:
    // The hash entry leads straight to the node in ordered_, whose value owns the record. The
    // returned pointer is good only while the stripe's mutex is held, since a scan may erase the
    // record afterwards.
    VisitorRecord* Find(const std::string& visitorKey) {
        auto it = byKey_.find(visitorKey);
        return it == byKey_.end() ? nullptr : it->second->second.get();
    }
    void Add(const std::string& visitorKey, std::unique_ptr<VisitorRecord> record) {
        // A key that exists keeps its node and only gets the new record, so its iterator in byKey_
        // stays right and needs no second entry.
        auto [it, added] = ordered_.try_emplace(visitorKey);
        it->second = std::move(record);
        if (added) {
            // The view has to be of the key inside the node, not of visitorKey, which may be gone
            // once the caller returns.
            byKey_.emplace(it->first, it);
        }
    }
    VisitorMapType::iterator Erase(VisitorMapType::iterator it) {
        // The hash entry goes first, because its key is a view into the node that the next line
        // frees.
        byKey_.erase(it->first);
        return ordered_.erase(it);
    }
    void Clear() {
        byKey_.clear();
        ordered_.clear();
    }
    size_t Size() const { return ordered_.size(); }
    VisitorMapType::iterator Begin() { return ordered_.begin(); }
    VisitorMapType::iterator End() { return ordered_.end(); }
    VisitorMapType::iterator From(const std::string& visitorKey) {
        // lower_bound and not find: when the key was erased between two slices, the walk goes on
        // at the next one in order.
        return ordered_.lower_bound(visitorKey);
    }

private:
    VisitorMapType ordered_;
    std::unordered_map<std::string_view, VisitorMapType::iterator> byKey_;
};

// Reached through Records only, which names the mutex that guards each stripe.
std::array<StripeRecords, StripedMutex::kStripes> g_visitors;

// The records each site and each address holds, and what each record counts under.
struct BoundCounts {
    VisitorBounds bounds;
    // Keyed by the upper-cased site name, so that "Shop" and "SHOP" share one count.
    std::unordered_map<std::string, size_t> perSite;
    std::unordered_map<std::string, size_t> perAddress;
    // By visitor key, the site and address the record was counted under. Giving back by the
    // record's present fields could take from a count it never added to, since callbacks may
    // change them.
    std::unordered_map<std::string, std::pair<std::string, std::string>> countedAs;
};
// Taken inside a stripe's mutex, or VisitorMapMutex, and nothing taken inside it.
msdk::Mutex g_countsMutex;
BoundCounts g_counts QM_GUARDED_BY(g_countsMutex);

void Release(std::unordered_map<std::string, size_t>& counts, const std::string& name) {
    auto it = counts.find(name);
    if (it != counts.end() && --it->second == 0) {
        // Without this the maps would keep a zero for each site and address that once had a
        // visitor.
        counts.erase(it);
    }
}

// Logs a refusal at most once a minute, with the count left out meanwhile.
void ReportRefusedVisitor(const std::string& why) QM_REQUIRES(g_countsMutex) {
    // Both statics are guarded by g_countsMutex, which the caller holds.
    static time_t lastReport = 0;
    static size_t unreported = 0;
    const time_t now = time(nullptr);
    // A zero lastReport means nothing was logged yet. After a report at second 100, refusals up to
    // second 159 are only counted, and the one at 160 is logged together with that count.
    if (lastReport != 0 && now - lastReport < 60) {
        ++unreported;
        return;
    }
    FILE_LOG(logWARNING) << "A new visitor was refused: " << why << " (" << unreported
                         << " more refused since the last report)";
    lastReport = now;
    unreported = 0;
}

std::map<std::string, SiteConnections>& SiteConnectionMap() QM_REQUIRES(SiteMapMutex) {
    return g_siteConnections;
}

// The records of one stripe.
StripeRecords& Records(size_t stripe) QM_REQUIRES(VisitorMapMutex.Stripe(stripe)) {
    return g_visitors[stripe];
}

// A hold of the whole map holds every stripe.
void HeldWithTheWholeMap([[maybe_unused]] size_t stripe) QM_REQUIRES(VisitorMapMutex)
    QM_ASSERT_CAPABILITY(VisitorMapMutex.Stripe(stripe)) {}

// Gives back the record's place in the bounds.
void ReleaseCounts(const std::string& visitorKey) {
    CMutexLock lock(&g_countsMutex);
    // A key that was not counted is left alone, so a second release of the same key takes nothing
    // away twice.
    auto counted = g_counts.countedAs.find(visitorKey);
    if (counted != g_counts.countedAs.end()) {
        Release(g_counts.perSite, counted->second.first);
        // Records without an address were not counted in perAddress.
        if (!counted->second.second.empty()) {
            Release(g_counts.perAddress, counted->second.second);
        }
        // Erased last, as the names released above live in this entry.
        g_counts.countedAs.erase(counted);
    }
}

}  // namespace

size_t VisitorStripe(const std::string& visitorKey) {
    // Adding and looking up must agree on this number; a key sought in another stripe would seem
    // absent.
    return std::hash<std::string>{}(visitorKey) % StripedMutex::kStripes;
}

VisitorRecord* FindVisitorLocked(const std::string& visitorKey) {
    const size_t stripe = VisitorStripe(visitorKey);
    // Has no effect at run time. It tells the thread safety analysis that the hold of the whole
    // map, which the caller must have, covers this stripe.
    HeldWithTheWholeMap(stripe);
    return Records(stripe).Find(visitorKey);
}

// The stripes are locked one after another, so the sum is not a snapshot: a record added to a
// stripe already counted is missed.
size_t CountVisitorRecords() {
    size_t count = 0;
    for (size_t stripe = 0; stripe < StripedMutex::kStripes; ++stripe) {
        CMutexLock lock(&VisitorMapMutex.Stripe(stripe));
        count += Records(stripe).Size();
    }
    return count;
}

// Requests waiting for a stripe get their turn between two slices. With 250 records in a stripe
// and a slice of 100, the mutex is taken three times, for 100, 100 and 50 records. The slice must
// be at least 1, or the walk would not move on. visit runs inside the hold, so it must not call
// operations that lock a stripe themselves.
void ScanVisitorRecords(
    size_t slice,
    const std::function<void(const std::string&, std::unique_ptr<VisitorRecord>&)>& visit) {
    for (size_t stripe = 0; stripe < StripedMutex::kStripes; ++stripe) {
        std::string resume;
        for (bool first = true;; first = false) {
            CMutexLock lock(&VisitorMapMutex.Stripe(stripe));
            StripeRecords& records = Records(stripe);
            auto it = first ? records.Begin() : records.From(resume);
            for (size_t looked = 0; it != records.End() && looked < slice; ++looked) {
                if (it->second) {
                    visit(it->first, it->second);
                }
                // Tested again, because visit may have moved the record out. An entry whose
                // pointer was null from the start is erased here too.
                if (!it->second) {
                    // Comes before the erase, which destroys the key passed here.
                    ReleaseCounts(it->first);
                    it = records.Erase(it);
                } else {
                    ++it;
                }
            }
            if (it == records.End()) {
                break;
            }
            // The key is copied because the mutex is released next: another thread may then erase
            // the node, and a kept iterator would dangle.
            resume = it->first;
        }
    }
}

bool SameSite(const std::string& a, const std::string& b) {
    return qm::ToUpper(a) == qm::ToUpper(b);
}

bool BelongsToSite(const VisitorRecord& record, const std::string& site, SiteScope scope) {
    // Claimable lets an empty name on either side match. Under OwnSite an unclaimed record matches
    // only when the given site is empty as well.
    if (scope == SiteScope::Claimable && (site.empty() || record.SiteName.empty())) {
        return true;
    }
    return SameSite(record.SiteName, site);
}

bool IsOtherSiteVisitor(const std::string& visitorKey, const std::string& site) {
    const size_t stripe = VisitorStripe(visitorKey);
    CMutexLock lock(&VisitorMapMutex.Stripe(stripe));
    const VisitorRecord* record = Records(stripe).Find(visitorKey);
    // An absent key answers false, but an unclaimed record answers true for a named site, since
    // OwnSite compares the names as they are.
    return record != nullptr && !BelongsToSite(*record, site, SiteScope::OwnSite);
}

void SetSiteConnectionProperty(const std::string& site, const std::string& connection,
                               const std::string& property, const std::string& value) {
    CMutexLock lock(&SiteMapMutex);
    // Creates the site and the connection when they are missing, so a single property is enough
    // for CountSiteAgents to count the connection.
    SiteConnectionMap()[site][connection][property] = value;
}

SiteConnections CopySiteConnections(const std::string& site) {
    CMutexLock lock(&SiteMapMutex);
    // find and not operator[], so that asking for an unknown site adds no empty entry.
    auto it = SiteConnectionMap().find(site);
    return it == SiteConnectionMap().end() ? SiteConnections() : it->second;
}

std::vector<std::string> SiteConnectionNames(const std::string& site, const std::string& address,
                                             const std::string& exceptName) {
    std::vector<std::string> names;
    CMutexLock lock(&SiteMapMutex);
    auto it = SiteConnectionMap().find(site);
    if (it == SiteConnectionMap().end()) {
        return names;
    }
    names.reserve(it->second.size());
    for (const auto& [name, properties] : it->second) {
        // A connection with no Address property is left out, just like one that another server
        // holds.
        auto own = properties.find("Address");
        if (name != exceptName && own != properties.end() && own->second == address) {
            names.push_back(name);
        }
    }
    return names;
}

void RemoveSiteConnection(const std::string& site, const std::string& connection) {
    CMutexLock lock(&SiteMapMutex);
    auto it = SiteConnectionMap().find(site);
    if (it != SiteConnectionMap().end()) {
        // The site's entry stays even when this was its last connection; RemoveSiteEntry takes out
        // the entry itself.
        it->second.erase(connection);
    }
}

void RemoveSiteEntry(const std::string& name) {
    CMutexLock lock(&SiteMapMutex);
    SiteConnectionMap().erase(name);
}

std::string GetLastLoginTime(const std::string& entryName) {
    CMutexLock lock(&SiteMapMutex);
    auto site = SiteConnectionMap().find(entryName);
    if (site == SiteConnectionMap().end()) {
        return std::string();
    }
    auto connection = site->second.find("LastLogin");
    if (connection == site->second.end()) {
        return std::string();
    }
    auto property = connection->second.find("Time");
    return property == connection->second.end() ? std::string() : property->second;
}

bool GetVisitorRecord(const std::string& visitorKey, VisitorRecord& out, PageCheck check) {
    const size_t stripe = VisitorStripe(visitorKey);
    CMutexLock lock(&VisitorMapMutex.Stripe(stripe));
    const VisitorRecord* stored = Records(stripe).Find(visitorKey);
    if (stored == nullptr) {
        // For an absent key only these fields are set. The rest of out keeps what the caller had
        // in it, so the answer must be checked before out is used.
        out.LastRequestTime = 0;
        out.VisitStartTime = 0;
        out.LastChatPollTime = 0;
        out.InvitationTime = 0;
        out.ChatCalledTime = 0;
        out.ChatAnsweredTime = 0;
        out.LastChatTime = 0;
        out.VisitorSessionId = -1;
        out.BlockState = -1;
        return false;
    }
    // The caller's own two texts are set aside and put back, because the assignment replaces the
    // whole of out with a copy in which both are empty.
    std::u16string toVisitorText = std::move(out.ToVisitorText);
    std::string pushedUrl = std::move(out.PushedUrl);
    out = CopyVisitorRecord(*stored);
    out.ToVisitorText = std::move(toVisitorText);
    out.PushedUrl = std::move(pushedUrl);
    return check == PageCheck::None || IsChatPageFresh(out);
}

VisitorRecord CopyVisitorRecord(const VisitorRecord& stored) {
    VisitorRecord copy = stored;
    copy.ToVisitorText.clear();
    copy.PushedUrl.clear();
    return copy;
}

bool IsChatPageFresh(const VisitorRecord& record) {
    // The last second still counts: with a span of 45, a page that polled at second 100 is fresh
    // at 145 and stale at 146.
    return time(nullptr) - record.LastChatPollTime <= GetVisitorTimeouts().ChatPageSilenceSeconds;
}

bool UpdateVisitorRecord(const std::string& visitorKey,
                         const std::function<void(VisitorRecord&)>& change) {
    const size_t stripe = VisitorStripe(visitorKey);
    CMutexLock lock(&VisitorMapMutex.Stripe(stripe));
    VisitorRecord* record = Records(stripe).Find(visitorKey);
    if (record == nullptr) {
        return false;
    }
    change(*record);
    return true;
}

bool UpdateSiteVisitor(const std::string& visitorKey, const std::string& site, SiteScope scope,
                       const std::function<void(VisitorRecord&)>& change) {
    // Set inside the callback, because the answer of UpdateVisitorRecord tells only that the key
    // exists, not that the site sees the record.
    bool seen = false;
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        if (BelongsToSite(record, site, scope)) {
            seen = true;
            change(record);
        }
    });
    return seen;
}

void SetVisitorBounds(const VisitorBounds& bounds) {
    CMutexLock lock(&g_countsMutex);
    // Lowering a bound removes no records. A site already above it keeps them and gets no new ones
    // until enough have gone.
    g_counts.bounds = bounds;
}

bool AddVisitorRecord(const std::string& visitorKey, const VisitorRecord& record) {
    // Existing and Refused both come back as false, and the empty callback leaves an existing
    // record as it was.
    return AddVisitorRecord(visitorKey, record, [](VisitorRecord&) {}) == VisitorAdded::Added;
}

VisitorAdded AddVisitorRecord(const std::string& visitorKey, const VisitorRecord& record,
                              const std::function<void(VisitorRecord&)>& changeExisting) {
    const size_t stripe = VisitorStripe(visitorKey);
    CMutexLock lock(&VisitorMapMutex.Stripe(stripe));
    StripeRecords& records = Records(stripe);
    // Looked up in the same hold that adds, so two first requests of one visitor cannot both find
    // nothing. An existing record is changed without a look at the bounds.
    if (VisitorRecord* existing = records.Find(visitorKey)) {
        changeExisting(*existing);
        return VisitorAdded::Existing;
    }
    // Held from the check to the counting; otherwise two adds in different stripes could both see
    // the last free place and both take it.
    CMutexLock counts(&g_countsMutex);
    const std::string site = qm::ToUpper(record.SiteName);
    const std::string& address = record.IpAddress;
    const auto full = [](const std::unordered_map<std::string, size_t>& counts,
                         const std::string& name, size_t bound) {
        auto it = counts.find(name);
        // With a bound of 1000, the add that finds a count of 999 goes through and the next one,
        // finding 1000, is refused.
        return it != counts.end() && it->second >= bound;
    };
    if (full(g_counts.perSite, site, g_counts.bounds.PerSite)) {
        ReportRefusedVisitor("site " + site + " has " + std::to_string(g_counts.bounds.PerSite) +
                             " visitors, the most MaxVisitorsPerSite allows");
        return VisitorAdded::Refused;
    }
    // A record without an address skips this bound, or all such visitors would share one count
    // under the empty name.
    if (!address.empty() && full(g_counts.perAddress, address, g_counts.bounds.PerAddress)) {
        ReportRefusedVisitor("the address " + address + " has " +
                             std::to_string(g_counts.bounds.PerAddress) +
                             " visitors, the most MaxVisitorsPerAddress allows");
        return VisitorAdded::Refused;
    }
    // Both checks are done by now, so a refusal leaves the map and the counts untouched.
    records.Add(visitorKey, std::make_unique<VisitorRecord>(record));
    ++g_counts.perSite[site];
    if (!address.empty()) {
        ++g_counts.perAddress[address];
    }
    g_counts.countedAs[visitorKey] = {site, address};
    return VisitorAdded::Added;
}

// Digests the fields in a fixed order, so equal values give equal keys and a caller can compare
// two keys in place of the fields. The request and poll times are not part of it, so a poll that
// changes only those leaves the key the same.
std::string ComputeStateKey(const VisitorRecord& record) {
    std::string text = std::to_string(record.VisitState) + record.CurrentPage +
                       record.AnsweringAgent + record.ChatKey + record.PageUrl +
                       record.InvitingAgent + record.DisplayName + record.PreChatSurvey;
    for (const std::string& agent : record.ChatAgents) {
        text += agent;
    }
    return qm::Md5Hex(text);
}

// Drops the answer, the agents, the transfer offers and whatever still waits for the visitor's
// page, but keeps ChatKey and InvitingAgent. For a stored record the caller must hold its stripe.
void ResetChat(VisitorRecord& record) {
    record.ChatState = kChatWaiting;
    record.ChatAnsweredTime = 0;
    record.PushedUrl.clear();
    record.ToVisitorText.clear();
    record.ChatAgents.clear();
    record.TransferOffers.clear();
    record.AnsweringAgent.clear();
}

// total and available start from zero here, but the department's count is only added to, so the
// caller must set it to 0 first.
void CountSiteAgents(const std::string& site, int& total, int& available,
                     const std::string* department, int* availableInDepartment) {
    total = 0;
    available = 0;
    // Walks a copy, so SiteMapMutex is free while the department lists are taken apart.
    for (const auto& [name, properties] : CopySiteConnections(site)) {
        ++total;
        auto status = properties.find("Status");
        if (status == properties.end() || (status->second != "NLN" && status->second != "BRB")) {
            continue;
        }
        ++available;
        // Only available agents count for a department, or an away agent would show it online.
        if (department == nullptr || availableInDepartment == nullptr) {
            continue;
        }
        auto departments = properties.find("Departments");
        if (departments == properties.end()) {
            continue;
        }
        const std::string& list = departments->second;
        size_t start = 0;
        // In "QQ==,Qg==", 9 characters long, the pieces run from 0 to 4 and from 5 to 9; start
        // then becomes 10 and the loop ends. The <= also lets an empty list yield one empty piece.
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos) {
                comma = list.size();
            }
            // Compares the whole piece, so a department whose text is only part of another's does
            // not match. The break counts an agent once even if the list repeats the department.
            if (list.compare(start, comma - start, *department) == 0) {
                ++*availableInDepartment;
                break;
            }
            start = comma + 1;
        }
    }
}

int32_t ParseVisitState(const std::string& text) {
    // strtol stops at the first character that is no digit: "3abc" gives 3, "abc" gives 0, and
    // "-2" becomes 1 below.
    long state = strtol(text.c_str(), nullptr, 10);
    if (state < 0) {
        return 1;
    }
    return static_cast<int32_t>(state);
}

void ClearRegistryForTesting() {
    {
        // Holding the whole map keeps an add from slipping in between the emptying of the stripes
        // and of the counts. The bounds stay as they were set.
        CMutexLock lock(&VisitorMapMutex);
        for (size_t stripe = 0; stripe < StripedMutex::kStripes; ++stripe) {
            HeldWithTheWholeMap(stripe);
            Records(stripe).Clear();
        }
        CMutexLock counts(&g_countsMutex);
        g_counts.perSite.clear();
        g_counts.perAddress.clear();
        g_counts.countedAs.clear();
    }
    // Taken after the block above has ended, so the visitor mutexes and this one are not held
    // together.
    CMutexLock lock(&SiteMapMutex);
    SiteConnectionMap().clear();
}

}  // namespace switchboard
