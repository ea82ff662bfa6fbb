#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Thread.h"
#include "switchboard/registry/Mutexes.h"
#include "switchboard/registry/VisitorRecord.h"

// The server's live state: visitor records, the site connection map with each connection's
// properties and the per-site settings cache, each behind a mutex of its own. Callers hold none
// of these mutexes unless an operation says so; nothing is sent while one is held.
namespace switchboard {

using ConnectionProperties = std::map<std::string, std::string>;
// Connection name to its properties, visited in ascending name order.
using SiteConnections = std::map<std::string, ConnectionProperties>;
using VisitorMapType = std::map<std::string, std::unique_ptr<VisitorRecord>>;

// The stored record of the key; null when none.
VisitorRecord* FindVisitorLocked(const std::string& visitorKey) QM_REQUIRES(VisitorMapMutex);
// How many records are stored.
size_t CountVisitorRecords() QM_EXCLUDES(VisitorMapMutex);
// The stripe of VisitorMapMutex that the key's record is kept under.
size_t VisitorStripe(const std::string& visitorKey);
// Runs visit on every stored record, a stripe at a time and at most slice records in one hold,
// holding only that stripe's mutex. visit may change the record, and takes it out of the map by
// moving it out of its pointer: its place in the bounds is given back at once.
void ScanVisitorRecords(
    size_t slice,
    const std::function<void(const std::string&, std::unique_ptr<VisitorRecord>&)>& visit)
    QM_EXCLUDES(VisitorMapMutex);

// Site names compare without case.
bool SameSite(const std::string& a, const std::string& b);

// Whose records a lookup of a site's visitor sees.
enum class SiteScope {
    // The site's own records only: what an agent of the site may see and act on.
    OwnSite,
    // Also a record that no site has claimed yet, which a visitor request of the site takes
    // over; with an empty site, every record (a visitor request that names no site).
    Claimable,
};

// Whether the record is one the site sees in that scope.
bool BelongsToSite(const VisitorRecord& record, const std::string& site, SiteScope scope);
// Whether the key has a record that is not the site's own.
bool IsOtherSiteVisitor(const std::string& visitorKey, const std::string& site)
    QM_EXCLUDES(VisitorMapMutex);

// Site connection map.
void SetSiteConnectionProperty(const std::string& site, const std::string& connection,
                               const std::string& property, const std::string& value);
SiteConnections CopySiteConnections(const std::string& site);
// The names of the site's connections whose "Address" property is the address, in ascending
// order, without the excepted name.
std::vector<std::string> SiteConnectionNames(const std::string& site, const std::string& address,
                                             const std::string& exceptName);
void RemoveSiteConnection(const std::string& site, const std::string& connection);
void RemoveSiteEntry(const std::string& name);
// The "Time" property of the "LastLogin" connection of the entry; empty when any level is missing.
std::string GetLastLoginTime(const std::string& entryName);
// The top-level entry that holds a site's last sign-in time.
inline std::string SiteTimeEntry(const std::string& site) {
    return "Time" + site;
}

// What a copy of a record must show to count.
enum class PageCheck {
    None,
    // The chat page has polled within the last 45 seconds.
    Fresh,
};

// Copies every field but ToVisitorText and PushedUrl into out. False for an absent key, and with
// PageCheck::Fresh when the chat page has not polled for more than 45 seconds (the copy is still
// made).
bool GetVisitorRecord(const std::string& visitorKey, VisitorRecord& out,
                      PageCheck check = PageCheck::None) QM_EXCLUDES(VisitorMapMutex);
// A copy as GetVisitorRecord makes it: the fields that several threads append to for the chat
// page, ToVisitorText and PushedUrl, stay with the stored record.
VisitorRecord CopyVisitorRecord(const VisitorRecord& stored);
// Whether the visitor's chat page has polled within the last 45 seconds.
bool IsChatPageFresh(const VisitorRecord& record);
// Runs change on the stored record of the key while holding its stripe of VisitorMapMutex, so
// that it sees and changes the record as it is, never a copy that another thread has changed
// meanwhile. change must neither send, nor touch the database, nor look at another record.
// False, and change not run, for an absent key.
bool UpdateVisitorRecord(const std::string& visitorKey,
                         const std::function<void(VisitorRecord&)>& change);
// The same for the record of the key only when it is one the site sees in that scope; false,
// and change not run, when there is none.
bool UpdateSiteVisitor(const std::string& visitorKey, const std::string& site, SiteScope scope,
                       const std::function<void(VisitorRecord&)>& change);
// How many visitor records one site, and one address, may hold at once: a first request past
// either bound makes no record. Records count under the site and address they had when added.
struct VisitorBounds {
    size_t PerSite = 100000;
    size_t PerAddress = 1000;
};
void SetVisitorBounds(const VisitorBounds& bounds);

// Adds a new record for the key unless one exists; true when one was added.
bool AddVisitorRecord(const std::string& visitorKey, const VisitorRecord& record);
enum class VisitorAdded { Added, Existing, Refused };
// The same, but when a record exists already (another first request of the visitor stored it
// after this one looked), runs change on that record in the same hold instead, so that the
// visitor keeps one record with the changes of both requests. Refused, with nothing changed,
// when the record's site or address holds as many records as its bound allows.
VisitorAdded AddVisitorRecord(const std::string& visitorKey, const VisitorRecord& record,
                              const std::function<void(VisitorRecord&)>& changeExisting);

std::string ComputeStateKey(const VisitorRecord& record);
void ResetChat(VisitorRecord& record);

// Counts the site's connections, those available ("NLN" or "BRB") and, when a department (in its
// base64 form) is given, those available in that department.
void CountSiteAgents(const std::string& site, int& total, int& available,
                     const std::string* department, int* availableInDepartment);

// The leading decimal number of a text (0 when none); negative values become 1.
int32_t ParseVisitState(const std::string& text);

// Empties every map; for tests and the end of the process.
void ClearRegistryForTesting();

}  // namespace switchboard
