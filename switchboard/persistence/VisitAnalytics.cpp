/*
 * Records visits and page views in the Visitors, VisitorSessions, Pages, PageViews and StateData
 * tables, one at a time (TrackVisit, TrackPageView) or many together (TrackBatch). MakeVisitValues
 * turns a visit's raw parameters into column values and a hash; a hash noted in StateData within
 * the last hour yields the earlier visit's id, and otherwise page, visitor, visit and view count
 * are written in that order. The note comes after them because it stores the new visit's id.
 * Single calls log most failed writes, whereas TrackBatch gives up and returns false when one of
 * its own statements fails.
 */
#include "switchboard/persistence/VisitAnalytics.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "common/Log.h"
#include "common/MD5.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/process/ServerSettings.h"

namespace switchboard {

namespace {

// Identical tracking requests within this many seconds count once.
constexpr time_t kStateDataLifetime = 3600;

// The order is a ranking: FindSearchKeywords takes the first name that is present, so a query with
// both "s" and "q" yields the value of "q", wherever it stands in the URL.
const char* const kSearchParameters[] = {
    "q",         "p",           "ask",         "searchfor", "key",        "query",
    "search",    "keyword",     "keywords",    "qry",       "searchitem", "kwd",
    "recherche", "search_text", "search_term", "term",      "terms",      "qq",
    "qry_str",   "qu",          "s",           "k",         "t",          "va",
};

const std::u16string kSelectState =
    u"SELECT StateData FROM StateData WHERE DataType = 1 AND Hash = ? AND TimeAdded >= ? LIMIT 1";
// TimeAdded is not among the columns and is left to the table, yet the look-up and the purge both
// compare it with the expiry text.
const std::u16string kInsertState =
    u"INSERT INTO StateData (DataType, Hash, StateData) VALUES (1, ?, ?)";
const std::u16string kPurgeState = u"DELETE FROM StateData WHERE TimeAdded < ?";
// If several rows share a key, the lowest ID is taken; kSelectVisitors makes the same choice with
// MIN(ID), so single and batched visits agree on the visitor.
const std::u16string kSelectVisitor =
    u"SELECT ID FROM Visitors WHERE VisitorKey = ? ORDER BY ID LIMIT 1";
// VisitCount starts at 1 because the row is made by the visitor's first visit, for which
// kCountVisit must not run as well.
const std::u16string kInsertVisitor =
    u"INSERT INTO Visitors (FirstVisit, SiteID, VisitorKey, DisplayName, LastVisit, HostName, "
    u"IPAddress, Referrer, GeolocationID, VisitCount) "
    u"VALUES (?, ?, ?, NULL, ?, ?, ?, ?, NULL, 1) RETURNING ID";
// COALESCE makes a NULL count become 1; NULL + 1 would stay NULL.
const std::u16string kCountVisit =
    u"UPDATE Visitors SET VisitCount = COALESCE(VisitCount, 0) + 1, LastVisit = ? WHERE ID = ?";
const std::u16string kInsertVisit =
    u"INSERT INTO VisitorSessions (VisitorID, TimeAdded, Keywords, Referrer, FirstPage, "
    u"IPAddress, LastPage, SiteName) VALUES (?, ?, ?, ?, ?, ?, NULL, ?) RETURNING ID";
const std::u16string kSetLastPage = u"UPDATE VisitorSessions SET LastPage = ? WHERE ID = ?";
// Takes the URL first and the site second, the reverse of kInsertPage.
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
    // Run as a query because RETURNING gives back a row. With ON CONFLICT DO NOTHING a conflict
    // gives no row, so -1 may mean "already there" as well as "failed".
    if (!db.Query(statement, params, rows) || rows.empty() || rows[0].empty()) {
        return -1;
    }
    return ParseSqlId(rows[0][0]);
}

size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so characters are
        // counted, not bytes: "é" is C3 A9, of which C3 counts and A9 does not.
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
            // The cut falls on the first byte of the character after the last one kept, so no
            // multi-byte sequence is split. "aéb" with maxChars 2 reaches "b" at byte 3 with count
            // 2 and returns the three bytes of "aé".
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
    // The time is fixed at midnight so that views of the same local day share one VisitDate, which
    // is part of the conflict key in kCountPageView.
    strftime(text, sizeof text, "%Y-%m-%d 00:00:00", &local);
    return text;
}

std::string StripUrlQuery(const std::string& url) {
    // Without a question mark find gives npos, and substr then returns the whole URL.
    return url.substr(0, url.find('?'));
}

std::string UrlQueryPart(const std::string& url) {
    const size_t mark = url.find('?');
    // A single character after the mark cannot hold a name and a value, so "a?q" (3 - 1 - 1 = 1)
    // gives empty text, while "a?q=" gives "q=".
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
    // A port stays part of the host, and letter case is kept, so hosts compare equal only when
    // spelled alike.
    return host.substr(0, host.find('/'));
}

std::string FindSearchKeywords(CParamMap& query) {
    for (const char* name : kSearchParameters) {
        // Presence decides, not content: a parameter that is there with empty text ends the
        // search.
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
    // Query and excess length are dropped before the look-up and the insert alike, so "/a?x=1" and
    // "/a?x=2" share one page row.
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
    // A failed insert and a lost race both arrive here as -1; reading again tells them apart.
    return db.QueryValue(kSelectPage, {page, siteName}, id) ? ParseSqlId(id) : -1;
}

void CountPageView(const std::string& site, int32_t pageId, CQMDataLib& db) {
    // Lets callers pass on the result of GetOrCreatePage unchecked; a page without an id is
    // skipped without a log line.
    if (pageId == -1) {
        return;
    }
    if (!db.Execute(kCountPageView,
                    {qm::FromUtf8(site), SqlNumber(pageId), qm::FromUtf8(TodayText())})) {
        FILE_LOG(logWARNING) << "A view of page " << pageId << " of site " << site
                             << " could not be counted";
    }
}

VisitValues MakeVisitValues(const std::string& parameters) {
    CParamMap args(parameters);
    VisitValues values;
    // Taken over the text as received, before parsing, so the same parameters in another order
    // count as a different request.
    values.Hash = qm::FromUtf8(qm::SaltedMd5Hex(parameters));
    values.Url = args.GetString("URL");
    const std::string referrer = args.GetString("REFERRER");
    values.Address = qm::FromUtf8(args.GetString("REMOTE_ADDR"));
    values.Host = qm::FromUtf8(args.GetString("REMOTE_HOST"));
    // Keeps a referrer from the site's own host, which VisitReferrer below leaves out.
    values.FirstReferrer = referrer.empty()
                               ? qm::SqlNull
                               : qm::SqlParam(qm::FromUtf8(CutText(referrer, kMaxUrlLength)));
    std::string keywords;
    if (!referrer.empty()) {
        CParamMap query;
        query.Parse(UrlQueryPart(referrer), true);
        keywords = FindSearchKeywords(query);
    }
    // Keywords that are too long are dropped rather than cut, and a text of exactly
    // kMaxKeywordsLength characters is already too long.
    values.Keywords = keywords.empty() || CharacterCount(keywords) >= kMaxKeywordsLength
                          ? qm::SqlNull
                          : qm::SqlParam(qm::FromUtf8(keywords));
    // A referrer from the site's own pages is no referrer.
    const bool ownReferrer = !values.Url.empty() && UrlHost(values.Url) == UrlHost(referrer);
    // Only the hosts are compared, so a visit to "shop/a" coming from "shop/b" has NULL here.
    values.VisitReferrer = referrer.empty() || ownReferrer
                               ? qm::SqlNull
                               : qm::SqlParam(qm::FromUtf8(CutText(referrer, kMaxUrlLength)));
    return values;
}

int32_t TrackVisit(const std::string& site, const std::string& parameters,
                   const std::string& visitorKey, CQMDataLib* db) {
    if (parameters.empty() || !Settings().AnalyticsEnabled) {
        return -1;
    }
    // Declared at function level so that an object made for this call lasts until the final
    // statement and goes back on every return.
    DataLibPtr own;
    db = UseOrMakeDataLib(db, own);
    if (db == nullptr) {
        return -1;
    }

    const time_t now = time(nullptr);
    const std::u16string nowText = qm::FromUtf8(qm::FormatDateTime(now));
    const std::u16string expiry = qm::FromUtf8(qm::FormatDateTime(now - kStateDataLifetime));
    const VisitValues values = MakeVisitValues(parameters);
    const std::u16string& hash = values.Hash;
    std::u16string recorded;
    // A repeat returns the earlier visit's id at once: neither the visitor's count nor the page's
    // count is raised.
    if (db->QueryValue(kSelectState, {hash, expiry}, recorded)) {
        return ParseSqlId(recorded);
    }

    const qm::SqlParam siteName = qm::FromUtf8(site);
    // A page that cannot be had does not stop the visit: -1 is stored as a NULL FirstPage and
    // CountPageView skips it.
    const int32_t pageId = GetOrCreatePage(site, values.Url, *db);

    std::u16string visitorIdText;
    int32_t visitorId = -1;
    if (db->QueryValue(kSelectVisitor, {qm::FromUtf8(visitorKey)}, visitorIdText)) {
        visitorId = ParseSqlId(visitorIdText);
        if (visitorId != -1) {
            // A failure here costs only the count, since the visitor's id is known and the visit
            // can still be stored.
            if (!db->Execute(kCountVisit, {nowText, SqlNumber(visitorId)})) {
                FILE_LOG(logWARNING) << "The visit count of visitor " << visitorKey << " of site "
                                     << site << " could not be raised";
            }
        }
    }
    // Also taken when the stored ID could not be parsed. The visit row needs a visitor, so a
    // failed insert ends the call.
    if (visitorId == -1) {
        visitorId = InsertReturningId(*db, kInsertVisitor,
                                      {nowText, siteName, qm::FromUtf8(visitorKey), nowText,
                                       values.Host, values.Address, values.FirstReferrer});
        if (visitorId == -1) {
            FILE_LOG(logWARNING) << "The visitor " << visitorKey << " of site " << site
                                 << " could not be recorded";
            return -1;
        }
    }

    const int32_t visitId =
        InsertReturningId(*db, kInsertVisit,
                          {SqlNumber(visitorId), nowText, values.Keywords, values.VisitReferrer,
                           SqlIdOrNull(pageId), values.Address, siteName});
    if (visitId == -1) {
        FILE_LOG(logWARNING) << "A visit of visitor " << visitorKey << " of site " << site
                             << " could not be recorded";
        return -1;
    }
    // Comes after the visit row, so a visit that could not be stored adds no page view.
    CountPageView(site, pageId, *db);

    // Without the note a repeat of the request within the hour counts as a visit of its own.
    if (!db->Execute(kInsertState, {hash, SqlNumber(visitId)})) {
        FILE_LOG(logWARNING) << "The visit " << visitId << " of site " << site
                             << " could not be noted against repeats";
    }
    // Uses the same expiry as the look-up: that one accepts TimeAdded >= expiry and this deletes
    // TimeAdded < expiry, so a note still in force is kept. Failure matters little, as the look-up
    // ignores expired notes anyway.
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
    // Without a visit id the view is still counted for its page; just the visit's LastPage is left
    // alone.
    if (pageId != -1 && visitId != -1) {
        if (!db->Execute(kSetLastPage, {SqlNumber(pageId), SqlNumber(visitId)})) {
            FILE_LOG(logWARNING) << "The last page of visit " << visitId << " of site " << site
                                 << " could not be set";
        }
    }
}

namespace {

// Multi-row statements run in chunks of these many rows, so that a few statement texts (each
// compiled once per connection) serve a batch of any size.
constexpr size_t kChunkRows[] = {64, 16, 4, 1};

// A statement over a list of rows: Head, then Row for each row joined by ", ", then Tail.
struct RowsStatement {
    // Its placeholders are filled from the leading values, which are bound again for every chunk.
    const char16_t* Head;
    // Must hold as many placeholders as the row callback appends values, or the values of later
    // rows shift.
    const char16_t* Row;
    // Must hold no placeholders, since nothing is bound after the rows.
    const char16_t* Tail;
};

// Runs the statement over count rows; row(i, params) appends the values of row i. The result
// rows of every chunk are appended to result (when given). False at the first chunk that fails.
bool RunOverRows(CQMDataLib& db, const RowsStatement& statement, const qm::SqlParams& leading,
                 size_t count, const std::function<void(size_t, qm::SqlParams&)>& row,
                 qm::SqlRows* result) {
    // Chunk sizes are used from largest to smallest. For 87 rows that is 64, 16 and 4, then three
    // single rows: six statements from four texts. A count of 0 runs nothing and returns true, so
    // callers may pass empty lists without producing an empty IN ().
    size_t done = 0;
    for (size_t chunk : kChunkRows) {
        std::u16string text;
        while (count - done >= chunk) {
            // Built at the first use of a chunk size and reused for its further chunks; sizes that
            // do not occur cost nothing.
            if (text.empty()) {
                text = statement.Head;
                for (size_t i = 0; i < chunk; ++i) {
                    text += (i == 0 ? u"" : u", ");
                    text += statement.Row;
                }
                text += statement.Tail;
            }
            qm::SqlParams params = leading;
            for (size_t i = 0; i < chunk; ++i) row(done + i, params);
            qm::SqlRows rows;
            // On false, earlier chunks have already run and their rows are already in result.
            if (!(result != nullptr ? db.Query(text, params, rows) : db.Execute(text, params))) {
                return false;
            }
            if (result != nullptr) {
                std::move(rows.begin(), rows.end(), std::back_inserter(*result));
            }
            done += chunk;
        }
    }
    return true;
}

const RowsStatement kSelectStates = {
    u"SELECT Hash, StateData FROM StateData WHERE DataType = 1 AND TimeAdded >= ? AND Hash IN (",
    u"?", u")"};
const RowsStatement kSelectVisitors = {
    u"SELECT VisitorKey, MIN(ID) FROM Visitors WHERE VisitorKey IN (", u"?",
    u") GROUP BY VisitorKey"};
// The key is returned beside the ID so that TrackBatch can match rows by key and need not rely on
// their order.
const RowsStatement kInsertVisitors = {
    u"INSERT INTO Visitors (FirstVisit, SiteID, VisitorKey, DisplayName, LastVisit, HostName, "
    u"IPAddress, Referrer, GeolocationID, VisitCount) VALUES ",
    u"(?, ?, ?, NULL, ?, ?, ?, ?, NULL, 1)", u" RETURNING ID, VisitorKey"};
const RowsStatement kInsertVisits = {
    u"INSERT INTO VisitorSessions (VisitorID, TimeAdded, Keywords, Referrer, FirstPage, "
    u"IPAddress, LastPage, SiteName) VALUES ",
    u"(?, ?, ?, ?, ?, ?, NULL, ?)", u" RETURNING ID, VisitorID"};
// Adds the batch's own count to the stored one: 5 stored and 3 in the batch make 8. TrackBatch
// merges equal pages beforehand, so no two rows of one statement share page and site.
const RowsStatement kCountPageViews = {
    u"INSERT INTO PageViews (SiteName, PageID, VisitDate, PageCount) VALUES ", u"(?, ?, ?, ?)",
    u" ON CONFLICT (PageID, SiteName, VisitDate) DO UPDATE SET PageCount = PageViews.PageCount + "
    u"excluded.PageCount"};
const RowsStatement kInsertStates = {u"INSERT INTO StateData (DataType, Hash, StateData) VALUES ",
                                     u"(1, ?, ?)", u""};

}  // namespace

// Works in stages, each needing the ids of the one before: repeats, pages, visitors, visits, view
// counts, last pages, notes. It starts no transaction itself, so what ran before a false return is
// not undone here, and Ids already filled in keep their values.
bool TrackBatch(std::vector<BatchVisit>& visits, std::vector<BatchPageView>& views,
                BatchPageIds& pageIds, CQMDataLib& db) {
    if (!Settings().AnalyticsEnabled) {
        return true;
    }
    const time_t now = time(nullptr);
    const std::u16string nowText = qm::FromUtf8(qm::FormatDateTime(now));
    const std::u16string expiry = qm::FromUtf8(qm::FormatDateTime(now - kStateDataLifetime));

    // The page ids, from what earlier batches learnt where they can.
    auto pageOf = [&](const std::string& site, const std::string& url) -> int32_t {
        if (site.empty() || url.empty()) {
            return -1;
        }
        // Uses the full URL with its query, so several entries may lead to one page id. The site
        // is upper-cased to ignore letter case, and the line break keeps site and URL apart.
        const std::string key = qm::ToUpper(site) + '\n' + url;
        if (auto known = pageIds.find(key); known != pageIds.end()) {
            return known->second;
        }
        const int32_t id = GetOrCreatePage(site, url, db);
        // A failure is not remembered, so the next visit or view of that page tries again.
        if (id != -1) {
            // Emptying the whole map keeps its size bounded; forgotten ids are simply read from
            // the database again.
            if (pageIds.size() >= kMaxBatchPageIds) {
                pageIds.clear();
            }
            pageIds.emplace(key, id);
        }
        return id;
    };

    // Which visits are new: not a repeat within the hour, nor of another visit of this batch.
    std::vector<VisitValues> values(visits.size());
    std::vector<size_t> fresh;
    std::unordered_map<std::u16string, size_t> byHash;
    std::vector<size_t> repeats;  // of a visit in this batch, filled in once that has its id
    for (size_t i = 0; i < visits.size(); ++i) {
        // Reset first, so a visit without parameters ends with -1, whatever the caller left there.
        visits[i].Id = -1;
        if (visits[i].Parameters.empty()) {
            continue;
        }
        values[i] = MakeVisitValues(visits[i].Parameters);
        // The first visit with a hash becomes its holder in byHash; later ones wait in repeats and
        // cause no writes of their own.
        if (byHash.emplace(values[i].Hash, i).second) {
            fresh.push_back(i);
        } else {
            repeats.push_back(i);
        }
    }
    qm::SqlRows rows;
    if (!RunOverRows(
            db, kSelectStates, {expiry}, fresh.size(),
            [&](size_t n, qm::SqlParams& p) { p.push_back(values[fresh[n]].Hash); }, &rows)) {
        return false;
    }
    std::unordered_map<std::u16string, int32_t> recorded;
    for (const qm::SqlRow& row : rows) {
        if (row.size() >= 2) {
            // Should a hash come back more than once, emplace keeps the first row.
            recorded.emplace(row[0], ParseSqlId(row[1]));
        }
    }
    std::vector<size_t> written;
    for (size_t i : fresh) {
        if (auto known = recorded.find(values[i].Hash); known != recorded.end()) {
            visits[i].Id = known->second;
        } else {
            // From here on, written lists the visits that need rows, in batch order; those found
            // in StateData already have their id.
            written.push_back(i);
        }
    }
    std::vector<int32_t> pages(visits.size(), -1);
    for (size_t i : written) pages[i] = pageOf(visits[i].Site, values[i].Url);

    // The visitors: known ones count one more visit, new ones get a row.
    std::vector<std::string> keys;
    std::unordered_map<std::string, int32_t> visitorIds;
    for (size_t i : written) {
        // -1 marks a visitor whose row is not known yet; keys gets each visitor once, however many
        // visits the batch has for it.
        if (visitorIds.emplace(visits[i].VisitorKey, -1).second) {
            keys.push_back(visits[i].VisitorKey);
        }
    }
    rows.clear();
    if (!RunOverRows(
            db, kSelectVisitors, {}, keys.size(),
            [&](size_t n, qm::SqlParams& p) { p.push_back(qm::FromUtf8(keys[n])); }, &rows)) {
        return false;
    }
    for (const qm::SqlRow& row : rows) {
        if (row.size() >= 2) {
            visitorIds[qm::ToUtf8(row[0])] = ParseSqlId(row[1]);
        }
    }
    std::vector<size_t> firsts;  // the visit that makes each new visitor's row
    std::vector<size_t> counted;
    std::unordered_set<std::string> inserting;
    for (size_t i : written) {
        const std::string& key = visits[i].VisitorKey;
        // Only the first visit of an unknown visitor makes the row, with a count of 1; the rest
        // are counted by update. With new visitor A twice and known B once, firsts holds A's first
        // visit and counted the other two, so A ends at 2.
        if (visitorIds[key] == -1 && inserting.insert(key).second) {
            firsts.push_back(i);
        } else {
            counted.push_back(i);
        }
    }
    // As many rows must come back as were inserted; otherwise some visitor would be left at -1 and
    // its visits could not be tied to it.
    rows.clear();
    if (!RunOverRows(
            db, kInsertVisitors, {}, firsts.size(),
            [&](size_t n, qm::SqlParams& p) {
                const BatchVisit& visit = visits[firsts[n]];
                const VisitValues& v = values[firsts[n]];
                p.insert(p.end(),
                         {nowText, qm::FromUtf8(visit.Site), qm::FromUtf8(visit.VisitorKey),
                          nowText, v.Host, v.Address, v.FirstReferrer});
            },
            &rows) ||
        rows.size() != firsts.size()) {
        return false;
    }
    for (const qm::SqlRow& row : rows) {
        if (row.size() >= 2) {
            visitorIds[qm::ToUtf8(row[1])] = ParseSqlId(row[0]);
        }
    }
    // Must follow the inserts, because a second visit of a new visitor gets its id from them.
    for (size_t i : counted) {
        if (!db.Execute(kCountVisit, {nowText, SqlNumber(visitorIds[visits[i].VisitorKey])})) {
            return false;
        }
    }

    // The visits, in rounds that hold each visitor once, so that a visitor's id names its row.
    std::vector<size_t> pending = written;
    // For visitors A, A, B, A the rounds are {A, B}, {A} and {A}. The first pending visit fits
    // into its round, so pending shrinks each time and the loop ends.
    while (!pending.empty()) {
        std::vector<size_t> round;
        std::vector<size_t> later;
        std::unordered_set<int32_t> visitorsInRound;
        for (size_t i : pending) {
            (visitorsInRound.insert(visitorIds[visits[i].VisitorKey]).second ? round : later)
                .push_back(i);
        }
        rows.clear();
        if (!RunOverRows(
                db, kInsertVisits, {}, round.size(),
                [&](size_t n, qm::SqlParams& p) {
                    const size_t i = round[n];
                    const VisitValues& v = values[i];
                    p.insert(p.end(), {SqlNumber(visitorIds[visits[i].VisitorKey]), nowText,
                                       v.Keywords, v.VisitReferrer, SqlIdOrNull(pages[i]),
                                       v.Address, qm::FromUtf8(visits[i].Site)});
                },
                &rows) ||
            rows.size() != round.size()) {
            return false;
        }
        std::unordered_map<int32_t, int32_t> visitOf;
        for (const qm::SqlRow& row : rows) {
            if (row.size() >= 2) {
                visitOf[ParseSqlId(row[1])] = ParseSqlId(row[0]);
            }
        }
        // Looked up through the visitor id, which is unique within the round, so the order of the
        // returned rows does not matter.
        for (size_t i : round) visits[i].Id = visitOf[visitorIds[visits[i].VisitorKey]];
        pending.swap(later);
    }
    // Possible only now, when the first visit with the same hash has its id, whether from
    // StateData or from a new row.
    for (size_t i : repeats) visits[i].Id = visits[byHash[values[i].Hash]].Id;

    // Page views: of the visits' first pages and of the viewed pages, one count per page.
    std::vector<std::pair<std::string, int32_t>> viewed;
    std::unordered_map<std::string, size_t> viewCount;
    std::vector<int64_t> counts;
    auto countView = [&](const std::string& site, int32_t page) {
        if (page == -1) {
            return;
        }
        // The stored index links a page to its places in viewed and counts, which grow together.
        // Three views of one page give a single entry with count 3; the site's first spelling is
        // the one written.
        auto [it, added] =
            viewCount.emplace(qm::ToUpper(site) + '\n' + std::to_string(page), viewed.size());
        if (added) {
            viewed.emplace_back(site, page);
            counts.push_back(0);
        }
        ++counts[it->second];
    };
    // Visits recognised as repeats are left out, as in TrackVisit, so a repeated request adds no
    // view.
    for (size_t i : written) countView(visits[i].Site, pages[i]);
    std::unordered_map<int32_t, int32_t> lastPages;
    std::vector<int32_t> lastPageOrder;
    for (BatchPageView& view : views) {
        if (view.Url.empty() || view.Site.empty()) {
            continue;
        }
        const int32_t page = pageOf(view.Site, view.Url);
        countView(view.Site, page);
        // A view may belong to a visit of this same batch, which had no id when the view was
        // queued; VisitIndex then names it and must be less than visits.size(). A negative index
        // means VisitId already holds the id.
        view.VisitId =
            view.VisitIndex >= 0 ? visits[static_cast<size_t>(view.VisitIndex)].Id : view.VisitId;
        if (page != -1 && view.VisitId != -1) {
            // The last view in batch order wins, and lastPageOrder lists each visit once: pages 7,
            // 9, 7 for one visit lead to one update with 7.
            if (lastPages.emplace(view.VisitId, page).second) {
                lastPageOrder.push_back(view.VisitId);
            } else {
                lastPages[view.VisitId] = page;
            }
        }
    }
    // Read once, so that the whole batch is counted on the same day even if midnight passes
    // meanwhile.
    const std::u16string today = qm::FromUtf8(TodayText());
    if (!RunOverRows(
            db, kCountPageViews, {}, viewed.size(),
            [&](size_t n, qm::SqlParams& p) {
                p.insert(p.end(), {qm::FromUtf8(viewed[n].first), SqlNumber(viewed[n].second),
                                   today, SqlNumber(counts[n])});
            },
            nullptr)) {
        return false;
    }
    for (int32_t visit : lastPageOrder) {
        if (!db.Execute(kSetLastPage, {SqlNumber(lastPages[visit]), SqlNumber(visit)})) {
            return false;
        }
    }

    // Notes against repeats within the hour, and the expired ones gone.
    if (!RunOverRows(
            db, kInsertStates, {}, written.size(),
            [&](size_t n, qm::SqlParams& p) {
                p.insert(p.end(), {values[written[n]].Hash, SqlNumber(visits[written[n]].Id)});
            },
            nullptr)) {
        return false;
    }
    // With no new visit no purge is run. Unlike in TrackVisit, a failed purge makes the whole call
    // return false.
    return written.empty() || db.Execute(kPurgeState, {expiry});
}

}  // namespace switchboard
