#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
