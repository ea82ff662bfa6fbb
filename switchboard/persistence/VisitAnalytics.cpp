#include "switchboard/persistence/VisitAnalytics.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include "common/Log.h"
#include "common/MD5.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/process/ServerSettings.h"

namespace switchboard {

namespace {

// Identical tracking requests within this many seconds count once.
constexpr time_t kStateDataLifetime = 3600;

const char* const kSearchParameters[] = {
    "q",         "p",           "ask",         "searchfor", "key",        "query",
    "search",    "keyword",     "keywords",    "qry",       "searchitem", "kwd",
    "recherche", "search_text", "search_term", "term",      "terms",      "qq",
    "qry_str",   "qu",          "s",           "k",         "t",          "va",
};

const std::u16string kSelectState =
    u"SELECT StateData FROM StateData WHERE DataType = 1 AND Hash = ? AND TimeAdded >= ? LIMIT 1";
const std::u16string kInsertState =
    u"INSERT INTO StateData (DataType, Hash, StateData) VALUES (1, ?, ?)";
const std::u16string kPurgeState = u"DELETE FROM StateData WHERE TimeAdded < ?";
const std::u16string kSelectVisitor =
    u"SELECT ID FROM Visitors WHERE VisitorKey = ? ORDER BY ID LIMIT 1";
const std::u16string kInsertVisitor =
    u"INSERT INTO Visitors (FirstVisit, SiteID, VisitorKey, DisplayName, LastVisit, HostName, "
    u"IPAddress, Referrer, GeolocationID, VisitCount) "
    u"VALUES (?, ?, ?, NULL, ?, ?, ?, ?, NULL, 1) RETURNING ID";
const std::u16string kCountVisit =
    u"UPDATE Visitors SET VisitCount = COALESCE(VisitCount, 0) + 1, LastVisit = ? WHERE ID = ?";
const std::u16string kInsertVisit =
    u"INSERT INTO VisitorSessions (VisitorID, TimeAdded, Keywords, Referrer, FirstPage, "
    u"IPAddress, LastPage, SiteName) VALUES (?, ?, ?, ?, ?, ?, NULL, ?) RETURNING ID";
const std::u16string kSetLastPage = u"UPDATE VisitorSessions SET LastPage = ? WHERE ID = ?";
const std::u16string kSelectPage = u"SELECT ID FROM Pages WHERE URL = ? AND SiteName = ? LIMIT 1";
// A concurrent insert of the same page wins; the page is then read again.
const std::u16string kInsertPage =
    u"INSERT INTO Pages (SiteName, URL) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING ID";
// One statement, so that concurrent views of a page lose no count.
const std::u16string kCountPageView =
    u"INSERT INTO PageViews (SiteName, PageID, VisitDate, PageCount) VALUES (?, ?, ?, 1) "
    u"ON CONFLICT (PageID, SiteName, VisitDate) DO UPDATE SET PageCount = PageViews.PageCount + 1";

// The id an insert ... RETURNING ID gave back, or -1.
int32_t InsertReturningId(CQMDataLib& db, const std::u16string& statement,
                          const qm::SqlParams& params) {
    qm::SqlRows rows;
    if (!db.Query(statement, params, rows) || rows.empty() || rows[0].empty()) {
        return -1;
    }
    return ParseSqlId(rows[0][0]);
}

size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

}  // namespace

std::string CutText(const std::string& text, size_t maxChars) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == maxChars) {
                return text.substr(0, i);
            }
            ++count;
        }
    }
    return text;
}

std::string TodayText() {
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d 00:00:00", &local);
    return text;
}

std::string StripUrlQuery(const std::string& url) {
    return url.substr(0, url.find('?'));
}

std::string UrlQueryPart(const std::string& url) {
    const size_t mark = url.find('?');
    if (mark == std::string::npos || url.size() - mark - 1 < 2) {
        return std::string();
    }
    return url.substr(mark + 1);
}

std::string UrlHost(const std::string& url) {
    std::string host = url;
    if (const size_t scheme = host.find("://"); scheme != std::string::npos) {
        host.erase(0, scheme + 3);
    }
    return host.substr(0, host.find('/'));
}

std::string FindSearchKeywords(CParamMap& query) {
    for (const char* name : kSearchParameters) {
        if (const char* value = query.Get(name); value != nullptr) {
            return value;
        }
    }
    return std::string();
}

int32_t GetOrCreatePage(const std::string& site, const std::string& url, CQMDataLib& db) {
    if (site.empty() || url.empty()) {
        return -1;
    }
    const qm::SqlParam page = qm::FromUtf8(CutText(StripUrlQuery(url), kMaxUrlLength));
    const qm::SqlParam siteName = qm::FromUtf8(site);
    std::u16string id;
    if (db.QueryValue(kSelectPage, {page, siteName}, id)) {
        return ParseSqlId(id);
    }
    if (const int32_t inserted = InsertReturningId(db, kInsertPage, {siteName, page});
        inserted != -1) {
        return inserted;
    }
    return db.QueryValue(kSelectPage, {page, siteName}, id) ? ParseSqlId(id) : -1;
}

void CountPageView(const std::string& site, int32_t pageId, CQMDataLib& db) {
    if (pageId == -1) {
        return;
    }
    if (!db.Execute(kCountPageView,
                    {qm::FromUtf8(site), SqlNumber(pageId), qm::FromUtf8(TodayText())})) {
        FILE_LOG(logWARNING) << "A view of page " << pageId << " of site " << site
                             << " could not be counted";
    }
}

int32_t TrackVisit(const std::string& site, const std::string& parameters,
                   const std::string& visitorKey, CQMDataLib* db) {
    if (parameters.empty() || !Settings().AnalyticsEnabled) {
        return -1;
    }
    CParamMap args(parameters);
    DataLibPtr own;
    db = UseOrMakeDataLib(db, own);
    if (db == nullptr) {
        return -1;
    }

    const time_t now = time(nullptr);
    const std::u16string nowText = qm::FromUtf8(qm::FormatDateTime(now));
    const std::u16string expiry = qm::FromUtf8(qm::FormatDateTime(now - kStateDataLifetime));
    const std::u16string hash = qm::FromUtf8(qm::SaltedMd5Hex(parameters));
    std::u16string recorded;
    if (db->QueryValue(kSelectState, {hash, expiry}, recorded)) {
        return ParseSqlId(recorded);
    }

    const std::string url = args.GetString("URL");
    const std::string referrer = args.GetString("REFERRER");
    const std::u16string address = qm::FromUtf8(args.GetString("REMOTE_ADDR"));
    const qm::SqlParam siteName = qm::FromUtf8(site);
    const int32_t pageId = GetOrCreatePage(site, url, *db);

    std::u16string visitorIdText;
    int32_t visitorId = -1;
    if (db->QueryValue(kSelectVisitor, {qm::FromUtf8(visitorKey)}, visitorIdText)) {
        visitorId = ParseSqlId(visitorIdText);
        if (visitorId != -1) {
            if (!db->Execute(kCountVisit, {nowText, SqlNumber(visitorId)})) {
                FILE_LOG(logWARNING) << "The visit count of visitor " << visitorKey << " of site "
                                     << site << " could not be raised";
            }
        }
    }
    if (visitorId == -1) {
        const qm::SqlParam firstReferrer =
            referrer.empty() ? qm::SqlNull
                             : qm::SqlParam(qm::FromUtf8(CutText(referrer, kMaxUrlLength)));
        visitorId = InsertReturningId(
            *db, kInsertVisitor,
            {nowText, siteName, qm::FromUtf8(visitorKey), nowText,
             qm::FromUtf8(args.GetString("REMOTE_HOST")), address, firstReferrer});
        if (visitorId == -1) {
            FILE_LOG(logWARNING) << "The visitor " << visitorKey << " of site " << site
                                 << " could not be recorded";
            return -1;
        }
    }

    std::string keywords;
    if (!referrer.empty()) {
        CParamMap query;
        query.Parse(UrlQueryPart(referrer), true);
        keywords = FindSearchKeywords(query);
    }
    const qm::SqlParam keywordsValue =
        keywords.empty() || CharacterCount(keywords) >= kMaxKeywordsLength
            ? qm::SqlNull
            : qm::SqlParam(qm::FromUtf8(keywords));
    // A referrer from the site's own pages is no referrer.
    const bool ownReferrer = !url.empty() && UrlHost(url) == UrlHost(referrer);
    const qm::SqlParam visitReferrer =
        referrer.empty() || ownReferrer
            ? qm::SqlNull
            : qm::SqlParam(qm::FromUtf8(CutText(referrer, kMaxUrlLength)));
    const int32_t visitId =
        InsertReturningId(*db, kInsertVisit,
                          {SqlNumber(visitorId), nowText, keywordsValue, visitReferrer,
                           SqlIdOrNull(pageId), address, siteName});
    if (visitId == -1) {
        FILE_LOG(logWARNING) << "A visit of visitor " << visitorKey << " of site " << site
                             << " could not be recorded";
        return -1;
    }
    CountPageView(site, pageId, *db);

    // Without the note a repeat of the request within the hour counts as a visit of its own.
    if (!db->Execute(kInsertState, {hash, SqlNumber(visitId)})) {
        FILE_LOG(logWARNING) << "The visit " << visitId << " of site " << site
                             << " could not be noted against repeats";
    }
    if (!db->Execute(kPurgeState, {expiry})) {
        FILE_LOG(logDEBUG) << "Expired visit notes could not be purged";
    }
    return visitId;
}

void TrackPageView(const std::string& url, const std::string& site, int32_t visitId,
                   CQMDataLib* db) {
    if (url.empty() || site.empty() || !Settings().AnalyticsEnabled) {
        return;
    }
    DataLibPtr own;
    db = UseOrMakeDataLib(db, own);
    if (db == nullptr) {
        return;
    }
    const int32_t pageId = GetOrCreatePage(site, url, *db);
    CountPageView(site, pageId, *db);
    if (pageId != -1 && visitId != -1) {
        if (!db->Execute(kSetLastPage, {SqlNumber(pageId), SqlNumber(visitId)})) {
            FILE_LOG(logWARNING) << "The last page of visit " << visitId << " of site " << site
                                 << " could not be set";
        }
    }
}

}  // namespace switchboard
