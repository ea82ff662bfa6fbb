#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ParamMap.h"
#include "common/QMDataLib.h"

// Visit analytics: visitors, their visits with referrer and search words, the site's pages and
// their daily view counts. Nothing is written while analytics are off (DisableAnalytics).
namespace switchboard {

// Longest page address and referrer stored, in characters.
inline constexpr size_t kMaxUrlLength = 600;
// Search words of this many characters or more are not stored.
inline constexpr size_t kMaxKeywordsLength = 256;

// Records a tracked visitor's visit and answers its VisitorSessions.ID, or -1. parameters is the
// request's argument list as it arrived (URL-encoded name=value pairs, at least URL, REMOTE_ADDR,
// REMOTE_HOST and REFERRER when the browser sent one). The same argument list again within an
// hour answers the first one's visit id and writes nothing. With db null a data-access object is
// made for the call. -1 without parameters, while analytics are off, or when the visit cannot be
// written.
int32_t TrackVisit(const std::string& site, const std::string& parameters,
                   const std::string& visitorKey, CQMDataLib* db);

// What a visit writes, worked out from its tracking request's argument list as TrackVisit does.
struct VisitValues {
    // SaltedMd5Hex of the whole list: the visit's note against repeats.
    std::u16string Hash;
    std::string Url;
    std::u16string Address;
    std::u16string Host;
    // The visitor's first referrer, the visit's search words and its referrer (NULL for none,
    // for words too long, and for a referrer of the page's own host).
    qm::SqlParam FirstReferrer;
    qm::SqlParam Keywords;
    qm::SqlParam VisitReferrer;
};
VisitValues MakeVisitValues(const std::string& parameters);

// A visit and a page view as the analytics writer hands them to TrackBatch.
struct BatchVisit {
    std::string Site;
    std::string Parameters;
    std::string VisitorKey;
    // Set by TrackBatch: the visit's id (a repeat's is the first one's), or -1.
    int32_t Id = -1;
};
struct BatchPageView {
    std::string Url;
    std::string Site;
    // The visit of the same batch it belongs to (its index), or -1 for VisitId.
    int VisitIndex = -1;
    int32_t VisitId = -1;
};
// The page ids a writer has learnt, by upper-cased site and address; at most kMaxBatchPageIds.
using BatchPageIds = std::unordered_map<std::string, int32_t>;
inline constexpr size_t kMaxBatchPageIds = 100000;

// Writes what TrackVisit and TrackPageView write for every visit and page view of the batch, in
// the transaction the caller has begun on db, with few statements: the rows of each table go in
// multi-row inserts, the page views of a page count once. The same results as calling those
// one by one in order, but that a batch's visits are written before its page views are counted.
// False when a statement fails: the caller rolls the transaction back.
bool TrackBatch(std::vector<BatchVisit>& visits, std::vector<BatchPageView>& views,
                BatchPageIds& pageIds, CQMDataLib& db);

// Counts one view of a page of a visit and makes it the visit's last page; with db null a
// data-access object is made for the call. Nothing for an empty address or site, or while
// analytics are off.
void TrackPageView(const std::string& url, const std::string& site, int32_t visitId,
                   CQMDataLib* db = nullptr);

// The Pages.ID of the page (the address without its query, cut to kMaxUrlLength characters),
// inserted when new; -1 for an empty site or address, or when no row can be read back.
int32_t GetOrCreatePage(const std::string& site, const std::string& url, CQMDataLib& db);

// Adds one view of the page for today, atomically; nothing for page id -1.
void CountPageView(const std::string& site, int32_t pageId, CQMDataLib& db);

// Today in local time, "%Y-%m-%d 00:00:00".
std::string TodayText();
// The text before the first "?" (all of it without one).
std::string StripUrlQuery(const std::string& url);
// The text after the first "?"; empty without one or when fewer than two characters follow it.
std::string UrlQueryPart(const std::string& url);
// The address without everything up to and including the first "://", cut before the first "/".
std::string UrlHost(const std::string& url);
// The value of the first search parameter the query has with a value (q, p, ask, searchfor, ...,
// 24 names in a fixed order); empty when none.
std::string FindSearchKeywords(CParamMap& query);
// The first maxChars characters of a UTF-8 text, never splitting a character.
std::string CutText(const std::string& text, size_t maxChars);

}  // namespace switchboard
