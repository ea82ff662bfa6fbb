/*
 * Checks the recording of website visits, from the small text helpers up to whole batches.
 * TrackVisit takes the argument text of a tracking request, finds or adds the visitor and the
 * page, adds a visit, counts the view and returns the id of the visit. It also leaves a StateData
 * row by which the same request within an hour is recognised as the same visit. TrackPageView then
 * adds further views to a visit by that id. TrackBatch does both jobs for many events inside the
 * caller's transaction, and the last test requires it to leave the same rows as the single calls.
 */
#include "switchboard/persistence/VisitAnalytics.h"

#include <gtest/gtest.h>

#include <ctime>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/process/ServerSettings.h"
#include "tests/support/ServerDatabaseTest.h"

using namespace switchboard;
using qm::FromUtf8;

namespace {

TEST(VisitAnalyticsHelpers, AddressParts) {
    struct Case {
        const char* url;
        const char* stripped;
        const char* query;
        const char* host;
    };
    // The address is split at the first question mark, so "a=b?c" stays whole. A query of one
    // character counts as none: "?q" gives an empty text, "?qq" gives "qq". The host keeps its
    // port, needs no scheme in front, and is empty for an address that starts with a slash.
    const Case cases[] = {
        {"http://demo.example/a/b?x=1&y=2", "http://demo.example/a/b", "x=1&y=2", "demo.example"},
        {"https://demo.example:8443", "https://demo.example:8443", "", "demo.example:8443"},
        {"http://s.example/?q", "http://s.example/", "", "s.example"},
        {"http://s.example/?qq", "http://s.example/", "qq", "s.example"},
        {"/local/page?a=b?c", "/local/page", "a=b?c", ""},
        {"demo.example/x", "demo.example/x", "", "demo.example"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripUrlQuery(c.url), c.stripped) << c.url;
        EXPECT_EQ(UrlQueryPart(c.url), c.query) << c.url;
        EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
    }
}

TEST(VisitAnalyticsHelpers, SearchWordsFollowTheNameOrder) {
    struct Case {
        const char* query;
        const char* words;
    };
    // The order of the known names decides, not the position in the query: "va=last&t=before"
    // gives "before". A name with an empty value is passed over, so "p=first&q=" gives "first".
    // Upper case names match too, and both a plus sign and %20 come out as a space.
    const Case cases[] = {
        {"q=chat+software&p=other", "chat software"},
        {"p=first&q=", "first"},
        {"Q=upper", "upper"},
        {"va=last&t=before", "before"},
        {"search_term=a%20b", "a b"},
        {"lang=de&page=2", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        CParamMap query;
        query.Parse(c.query, true);
        EXPECT_EQ(FindSearchKeywords(query), c.words) << c.query;
    }
}

TEST(VisitAnalyticsHelpers, TextsAreCutWithoutSplittingACharacter) {
    EXPECT_EQ(CutText("abcdef", 4), "abcd");
    EXPECT_EQ(CutText("ab", 4), "ab");
    // The limit counts characters, not bytes: the three kept here take 1 + 2 + 3 = 6 bytes. The
    // literal is in two pieces because a "b" directly after \xac would be read as another hex
    // digit.
    EXPECT_EQ(CutText("a\xc3\xa9\xe2\x82\xac"
                      "b",
                      3),
              "a\xc3\xa9\xe2\x82\xac");
    // A character of four bytes still counts as one and is kept whole.
    EXPECT_EQ(CutText("\xf0\x9f\x98\x80z", 1), "\xf0\x9f\x98\x80");
    EXPECT_EQ(CutText(std::string(700, 'x'), kMaxUrlLength).size(), 600u);
}

TEST(VisitAnalyticsHelpers, TodayIsTheLocalDateAtMidnight) {
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char expected[32];
    // The time part is fixed at zero, so views of one day share a single VisitDate value and can
    // be counted in one row.
    strftime(expected, sizeof expected, "%Y-%m-%d 00:00:00", &local);
    EXPECT_EQ(TodayText(), expected);
}

// Fixture for the single-call tests. They pass either m_db or a null pointer, the latter making
// the call work with a database object of its own.
class VisitAnalyticsTest : public qmtest::ServerDatabaseTest {
protected:
    // A tracking argument list as the gateway sends it.
    static std::string Arguments(const std::string& url, const std::string& referrer,
                                 const std::string& address = "10.1.2.3") {
        // Both addresses are encoded, since a raw "&" or "=" inside them would be taken as part of
        // the argument list itself.
        std::string text = "GID=DEMO&URL=" + qm::UrlEncode(url) + "&REMOTE_ADDR=" + address +
                           "&REMOTE_HOST=host.example";
        // Without a referrer the argument is left out altogether, not sent empty.
        if (!referrer.empty())
            text += "&REFERRER=" + qm::UrlEncode(referrer);
        return text;
    }
    // Matches the stored address exactly, so callers must pass it without its query.
    std::string PageId(const std::string& url) {
        return Text("SELECT ID FROM Pages WHERE URL = ?", {FromUtf8(url)});
    }
};

TEST_P(VisitAnalyticsTest, AVisitIsRecordedAndItsInsertedIdReturned) {
    // Longer than the 600 characters kept of an address, with the search words near the front.
    const std::string referrer =
        "http://search.example/find?q=live%20chat&" + std::string(700, 'r');
    const std::string args = Arguments("http://demo.example/start?utm=1", referrer);
    const int32_t first = TrackVisit("DEMO", args, "VISITOR1", &m_db);
    ASSERT_GT(first, 0);

    // The conditions are part of the check: a visitor with a display name or a geolocation would
    // drop out and make the row count wrong.
    const qm::SqlRows visitors = Rows(
        "SELECT ID, VisitCount, SiteID, VisitorKey, HostName, IPAddress, Referrer, FirstVisit, "
        "LastVisit FROM Visitors WHERE DisplayName IS NULL AND GeolocationID IS NULL");
    ASSERT_EQ(visitors.size(), 1u);
    EXPECT_EQ(visitors[0][1], u"1");
    EXPECT_EQ(visitors[0][2], u"DEMO");
    EXPECT_EQ(visitors[0][3], u"VISITOR1");
    EXPECT_EQ(visitors[0][4], u"host.example");
    EXPECT_EQ(visitors[0][5], u"10.1.2.3");
    EXPECT_EQ(visitors[0][6], FromUtf8(referrer.substr(0, 600)));
    // On the first visit both times come from the same moment, so they must be equal.
    EXPECT_EQ(visitors[0][7], visitors[0][8]);

    const qm::SqlRows visits = Rows(
        "SELECT ID, VisitorID, Keywords, Referrer, FirstPage, IPAddress, SiteName FROM "
        "VisitorSessions WHERE LastPage IS NULL");
    ASSERT_EQ(visits.size(), 1u);
    // The returned number is the id of the visit, not that of the visitor.
    EXPECT_EQ(visits[0][0], FromUtf8(std::to_string(first)));
    EXPECT_EQ(visits[0][1], visitors[0][0]);
    EXPECT_EQ(visits[0][2], u"live chat");
    EXPECT_EQ(visits[0][3], FromUtf8(referrer.substr(0, 600)));
    // The page is found without "?utm=1", so the query was removed before it was stored. LastPage
    // is still NULL because only a tracked page view sets it.
    EXPECT_EQ(qm::ToUtf8(visits[0][4]), PageId("http://demo.example/start"));
    EXPECT_EQ(visits[0][5], u"10.1.2.3");
    EXPECT_EQ(visits[0][6], u"DEMO");
    // Recording a visit already counts one view of its first page, with no call to TrackPageView.
    EXPECT_EQ(Text("SELECT PageCount FROM PageViews WHERE VisitDate = ?", {FromUtf8(TodayText())}),
              "1");

    // The same request again within the hour is the same visit.
    EXPECT_EQ(TrackVisit("DEMO", args, "VISITOR1", nullptr), first);
    EXPECT_EQ(Count("VisitorSessions"), 1);
    EXPECT_EQ(Count("StateData"), 1);
    // The repeated request must not count the page a second time either.
    EXPECT_EQ(Text("SELECT PageCount FROM PageViews"), "1");

    // A row that is newer by time must not be taken for the next visit.
    Exec(
        "INSERT INTO VisitorSessions (VisitorID, TimeAdded, IPAddress, SiteName) "
        "VALUES (?, '2099-01-01 00:00:00', '', 'DEMO')",
        {visitors[0][0]});
    // Another address makes another argument text, so the StateData row of the first request does
    // not match and a new visit begins.
    const int32_t second =
        TrackVisit("DEMO", Arguments("http://demo.example/other", ""), "VISITOR1", nullptr);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    // Reading the row back by its id proves the id belongs to this visit; the planted row has no
    // first page.
    EXPECT_EQ(Text("SELECT FirstPage FROM VisitorSessions WHERE ID = ?",
                   {FromUtf8(std::to_string(second))}),
              PageId("http://demo.example/other"));
    // The same visitor key raises the count on the existing row and adds no second visitor.
    EXPECT_EQ(Text("SELECT VisitCount FROM Visitors"), "2");
    EXPECT_EQ(Count("Visitors"), 1);
}

TEST_P(VisitAnalyticsTest, ReferrerAndKeywordRules) {
    struct Case {
        const char* name;
        std::string url;
        std::string referrer;
        const char* keywords;  // null: NULL
        bool referrerStored;
    };
    // These two strings must outlive the table below, whose keywords field holds only a pointer
    // into them.
    const std::string words255(255, 'w');
    const std::string words256(256, 'w');
    // A referrer on the page's own host is not stored with the visit, though its search words
    // still are. Words of 255 characters fit, while 256 give NULL and not a cut text. Without a
    // page address there is no host to compare with, so the referrer is stored and FirstPage stays
    // NULL.
    const std::vector<Case> cases = {
        {"same host", "http://demo.example/a", "http://demo.example/b?q=inner", "inner", false},
        {"other host", "http://demo.example/a", "http://other.example/b", nullptr, true},
        {"one character after the mark", "http://demo.example/a", "http://s.example/?q", nullptr,
         true},
        {"255 characters", "http://demo.example/a", "http://s.example/?q=" + words255,
         words255.c_str(), true},
        {"256 characters", "http://demo.example/a", "http://s.example/?q=" + words256, nullptr,
         true},
        {"no referrer", "http://demo.example/a", "", nullptr, false},
        {"no page address", "", "http://demo.example/b", nullptr, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh key for each case gives it a visitor of its own, so earlier cases cannot affect
        // it.
        const std::string key = "V" + std::to_string(++n);
        const int32_t visit = TrackVisit("DEMO", Arguments(c.url, c.referrer), key, &m_db);
        ASSERT_GT(visit, 0) << c.name;
        // The database itself is asked about NULL, so the check does not depend on how a NULL cell
        // appears as text.
        const qm::SqlRows rows = Rows(
            "SELECT Keywords, Referrer, (Keywords IS NULL), (Referrer IS NULL), "
            "(FirstPage IS NULL) FROM VisitorSessions WHERE ID = ?",
            {FromUtf8(std::to_string(visit))});
        ASSERT_EQ(rows.size(), 1u) << c.name;
        // A true condition arrives as "1" from SQLite and as "t" from PostgreSQL.
        const auto isTrue = [](const std::u16string& v) { return v == u"1" || v == u"t"; };
        if (c.keywords == nullptr) {
            EXPECT_TRUE(isTrue(rows[0][2])) << c.name;
        } else {
            EXPECT_EQ(rows[0][0], FromUtf8(c.keywords)) << c.name;
        }
        EXPECT_EQ(!isTrue(rows[0][3]), c.referrerStored) << c.name;
        if (c.referrerStored) {
            EXPECT_EQ(rows[0][1], FromUtf8(c.referrer)) << c.name;
        }
        EXPECT_EQ(isTrue(rows[0][4]), c.url.empty()) << c.name;
    }
    // Only the case without any referrer counts here. The visitor of the "same host" case
    // therefore has a referrer although its visit has none.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM Visitors WHERE Referrer IS NULL"), "1");
}

TEST_P(VisitAnalyticsTest, StateOlderThanAnHourNeitherMatchesNorStays) {
    const std::string args = Arguments("http://demo.example/a", "");
    const time_t now = time(nullptr);
    // Plants a remembered request with the same argument text, 3700 seconds old and so 100 seconds
    // past the hour. If it still matched, the call below would return its visit id, 999.
    Exec("INSERT INTO StateData (DataType, Hash, StateData, TimeAdded) VALUES (1, ?, '999', ?)",
         {FromUtf8(qm::SaltedMd5Hex(args)), FromUtf8(qm::FormatDateTime(now - 3700))});
    const int32_t visit = TrackVisit("DEMO", args, "V1", &m_db);
    ASSERT_GT(visit, 0);
    EXPECT_NE(visit, 999);
    // The outdated row is gone, and the one row left holds the id of the new visit.
    EXPECT_EQ(Text("SELECT StateData FROM StateData"), std::to_string(visit));
    EXPECT_EQ(Count("StateData"), 1);
}

TEST_P(VisitAnalyticsTest, ConcurrentViewsOfOnePageLoseNoCount) {
    const int32_t visit = TrackVisit("DEMO", Arguments("http://demo.example/", ""), "V1", &m_db);
    ASSERT_GT(visit, 0);
    // The visit above has counted a view of its own; without this the table would hold a second
    // row at the end.
    Exec("DELETE FROM PageViews");

    constexpr int kThreads = 40;
    constexpr int kViewsPerThread = 5;
    // Holds the threads back until the last one has arrived, so that their first calls compete for
    // a page that does not exist yet.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The latch is captured by reference, which is sound because the threads are joined before
        // it goes out of scope. The thread number is copied, as the loop goes on changing it.
        threads.emplace_back([&start, visit, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kViewsPerThread; ++i) {
                // Each call has a different query, since i stays below 100, yet they must meet in
                // one page once the query is removed. No database object is passed, so the threads
                // do not share m_db.
                TrackPageView("http://demo.example/busy?n=" + std::to_string(t * 100 + i), "DEMO",
                              visit);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::string page = PageId("http://demo.example/busy");
    ASSERT_FALSE(page.empty());
    // Many threads may find the page absent at the same moment, but only one row may result.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM Pages WHERE URL LIKE '%busy%'"), "1");
    const qm::SqlRows views = Rows("SELECT PageID, SiteName, VisitDate, PageCount FROM PageViews");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(qm::ToUtf8(views[0][0]), page);
    EXPECT_EQ(views[0][1], u"DEMO");
    EXPECT_EQ(views[0][2], FromUtf8(TodayText()));
    // 40 threads with 5 views each make 200. A count that was read, raised and written back in
    // separate steps could come out lower.
    EXPECT_EQ(views[0][3], FromUtf8(std::to_string(kThreads * kViewsPerThread)));
    EXPECT_EQ(Text("SELECT LastPage FROM VisitorSessions WHERE ID = ?",
                   {FromUtf8(std::to_string(visit))}),
              page);
}

TEST_P(VisitAnalyticsTest, DisableAnalyticsWritesNoVisitRows) {
    // The connection stays valid, so the empty tables below are the effect of the switch and not
    // of an unreachable database.
    qm::IniMap ini = {{"ConnectionString", m_database->Connection()}, {"DisableAnalytics", "yes"}};
    ApplySettings(ini, Settings());
    ASSERT_FALSE(Settings().AnalyticsEnabled);
    EXPECT_EQ(TrackVisit("DEMO", Arguments("http://demo.example/a", "http://s.example/?q=x"), "V1",
                         &m_db),
              -1);
    EXPECT_EQ(TrackVisit("DEMO", Arguments("http://demo.example/a", ""), "V1", nullptr), -1);
    TrackPageView("http://demo.example/b", "DEMO", 1);
    for (const char* table : {"Visitors", "VisitorSessions", "Pages", "PageViews", "StateData"})
        EXPECT_EQ(Count(table), 0) << table;
}

TEST_P(VisitAnalyticsTest, MissingArgumentsRecordNothing) {
    EXPECT_EQ(TrackVisit("DEMO", "", "V1", &m_db), -1);
    TrackPageView("", "DEMO", 1);
    TrackPageView("http://demo.example/a", "", 1);
    EXPECT_EQ(GetOrCreatePage("", "http://demo.example/a", m_db), -1);
    EXPECT_EQ(GetOrCreatePage("DEMO", "", m_db), -1);
    // -1 is what GetOrCreatePage returns when it has no page, so its result can be passed on
    // without a check and counts nothing.
    CountPageView("DEMO", -1, m_db);
    for (const char* table : {"Visitors", "VisitorSessions", "Pages", "PageViews", "StateData"})
        EXPECT_EQ(Count(table), 0) << table;
}

TEST_P(VisitAnalyticsTest, PagesAreKeptPerSiteWithoutTheirQuery) {
    // Three spellings that differ only in the query share one page id, while the same address
    // under another site gets its own row.
    const int32_t a = GetOrCreatePage("DEMO", "http://demo.example/p?x=1", m_db);
    EXPECT_GT(a, 0);
    EXPECT_EQ(GetOrCreatePage("DEMO", "http://demo.example/p?y=2", m_db), a);
    EXPECT_EQ(GetOrCreatePage("DEMO", "http://demo.example/p", m_db), a);
    const int32_t other = GetOrCreatePage("OTHER", "http://demo.example/p", m_db);
    EXPECT_GT(other, 0);
    EXPECT_NE(other, a);
    // 20 characters and 700 more make 720, of which 600 are stored.
    const std::string longUrl = "http://demo.example/" + std::string(700, 'l');
    const int32_t cut = GetOrCreatePage("DEMO", longUrl, m_db);
    EXPECT_EQ(Text("SELECT URL FROM Pages WHERE ID = ?", {FromUtf8(std::to_string(cut))}),
              longUrl.substr(0, 600));
    // The address is cut before the lookup, so a difference behind character 600 finds the same
    // page. Searching with the full text would miss the cut row and add another.
    EXPECT_EQ(GetOrCreatePage("DEMO", longUrl + "more", m_db), cut);
    // The common address once for DEMO and once for OTHER, and the long one.
    EXPECT_EQ(Count("Pages"), 3);
}

TEST_P(VisitAnalyticsTest, NewDataLibUsesTheServerConnection) {
    DataLibPtr db = NewDataLib();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(qm::ToUtf8(db->GetConnectionString()), m_database->Connection());
    EXPECT_EQ(db->GetBackend(), GetParam());
    std::u16string value;
    // A real query shows that the object can be used as returned. The count comes back as text,
    // and the test database starts without sites.
    EXPECT_TRUE(db->QueryValue(u"SELECT COUNT(*) FROM Sites", {}, value));
    EXPECT_EQ(value, u"0");
}

QM_INSTANTIATE_BACKENDS(VisitAnalyticsTest);

}  // namespace

namespace {

// What the analytics tables hold, without ids and times, in a fixed order.
class BatchedVisits : public qmtest::ServerDatabaseTest {
protected:
    // Joins replace ids by visitor keys and page addresses, so that two runs with different ids
    // can be compared. The left joins keep visits whose first or last page is NULL. StateData is
    // only counted, because its rows hold visit ids.
    qm::SqlRows Snapshot() {
        qm::SqlRows all;
        for (const char* query : {
                 "SELECT VisitorKey, SiteID, HostName, IPAddress, Referrer, VisitCount FROM "
                 "Visitors ORDER BY VisitorKey",
                 "SELECT v.VisitorKey, s.Keywords, s.Referrer, f.URL, l.URL, s.IPAddress, "
                 "s.SiteName FROM VisitorSessions s JOIN Visitors v ON v.ID = s.VisitorID LEFT "
                 "JOIN "
                 "Pages f ON f.ID = s.FirstPage LEFT JOIN Pages l ON l.ID = s.LastPage ORDER BY "
                 "v.VisitorKey, s.Keywords, f.URL, l.URL",
                 "SELECT p.URL, v.SiteName, v.PageCount FROM PageViews v JOIN Pages p ON p.ID = "
                 "v.PageID ORDER BY p.URL",
                 "SELECT COUNT(*) FROM StateData",
             }) {
            qm::SqlRows rows = Rows(query);
            // The query text goes in as a row of its own, which separates the results and shows in
            // a failure which table differs.
            all.push_back({FromUtf8(query)});
            all.insert(all.end(), rows.begin(), rows.end());
        }
        return all;
    }
    // Rows that refer to others go first: page views before pages, visits before visitors and
    // pages.
    void Empty() {
        for (const char* table : {"StateData", "PageViews", "VisitorSessions", "Visitors", "Pages"})
            Exec(std::string("DELETE FROM ") + table);
    }
};

TEST_P(BatchedVisits, ABatchWritesWhatTheVisitsAndViewsOneByOneWrite) {
    // Already encoded for the argument list. %2b decodes to a plus sign in the referrer, which
    // reads as a space in its search words.
    const std::string google = "&REFERRER=http%3a%2f%2fsearch.example%2f%3fq%3dchat%2bsoftware";
    // Kinds of events: new visitors, one already stored, a visitor with two visits, a repeat of
    // a request within the hour, views of a visit in the batch and of one written before.
    std::vector<BatchVisit> visits;
    // Gives visitors K0 to K69 on seven pages, p0 to p6. Every third one, 24 in all, comes with a
    // search referrer.
    for (int i = 0; i < 70; ++i) {  // more than the largest chunk of rows
        visits.push_back({"DEMO",
                          "URL=http%3a%2f%2fdemo.example%2fp" + std::to_string(i % 7) +
                              "%3fx%3d1&REMOTE_ADDR=10.0.0." + std::to_string(i) +
                              "&REMOTE_HOST=h" + (i % 3 == 0 ? google : ""),
                          "K" + std::to_string(i)});
    }
    // Index 70, a second visit of K1, whose visitor row is itself new in this batch.
    visits.push_back({"DEMO", "URL=http%3a%2f%2fdemo.example%2fq&REMOTE_ADDR=10.0.0.1", "K1"});
    visits.push_back(visits[5]);           // the same request text again
    visits.push_back({"DEMO", "", "K2"});  // no argument list: no visit
    // Index 73, a visitor stored before the batch, with a referrer on the page's own host.
    visits.push_back({"DEMO",
                      "URL=http%3a%2f%2fdemo.example%2fp1&REFERRER=http%3a%2f%2fdemo."
                      "example%2fown",
                      "OLD"});
    // The third field is an index into visits. When it is -1, the fourth field gives the id of a
    // visit already stored, which differs between the two runs and is therefore a parameter. The
    // address v1 appears for two visits and must count 2; the entry without an address must write
    // nothing.
    auto views = [](int firstVisit) {
        return std::vector<BatchPageView>{
            {"http://demo.example/v1", "DEMO", 0, -1},
            {"http://demo.example/v2?y=2", "DEMO", 0, -1},
            {"http://demo.example/v1", "DEMO", 70, -1},
            {"http://demo.example/old", "DEMO", -1, firstVisit},
            {"", "DEMO", 1, -1},
        };
    };

    // One by one, as the request threads used to write them.
    const int32_t old =
        TrackVisit("DEMO", "URL=http%3a%2f%2fdemo.example%2fbefore", "OLD", nullptr);
    ASSERT_NE(old, -1);
    // Gets an entry for every visit, even the -1 of the one without arguments, so that positions
    // match the indexes used by the views.
    std::vector<int32_t> ids;
    for (const BatchVisit& visit : visits)
        ids.push_back(TrackVisit(visit.Site, visit.Parameters, visit.VisitorKey, nullptr));
    for (const BatchPageView& view : views(old)) {
        TrackPageView(
            view.Url, view.Site,
            view.VisitIndex >= 0 ? ids[static_cast<size_t>(view.VisitIndex)] : view.VisitId);
    }
    const qm::SqlRows oneByOne = Snapshot();
    EXPECT_EQ(ids[71], ids[5]);
    EXPECT_EQ(ids[72], -1);

    // StateData has to go as well, or the batch would take its requests for repeats of those just
    // written one by one.
    Empty();
    const int32_t oldAgain =
        TrackVisit("DEMO", "URL=http%3a%2f%2fdemo.example%2fbefore", "OLD", nullptr);
    std::vector<BatchPageView> batchViews = views(oldAgain);
    BatchPageIds pageIds;
    // The caller opens and commits the transaction around TrackBatch.
    ASSERT_TRUE(m_db.BeginTransaction());
    ASSERT_TRUE(TrackBatch(visits, batchViews, pageIds, m_db));
    ASSERT_TRUE(m_db.CommitTransaction());
    EXPECT_EQ(Snapshot(), oneByOne);
    // TrackBatch puts the ids into the visits themselves. A repeat within the same batch gets the
    // id of its first occurrence.
    EXPECT_EQ(visits[71].Id, visits[5].Id);
    EXPECT_EQ(visits[72].Id, -1);
    // The extra visit must be tied to the visitor row that the batch added for K1, not to a second
    // one.
    EXPECT_EQ(Text("SELECT VisitorID FROM VisitorSessions WHERE ID = ?",
                   {FromUtf8(std::to_string(visits[70].Id))}),
              Text("SELECT ID FROM Visitors WHERE VisitorKey = 'K1'"));

    // A second batch with the same requests: every visit a repeat, nothing new written.
    std::vector<BatchVisit> again(visits.begin(), visits.begin() + 3);
    std::vector<BatchPageView> none;
    ASSERT_TRUE(m_db.BeginTransaction());
    ASSERT_TRUE(TrackBatch(again, none, pageIds, m_db));
    ASSERT_TRUE(m_db.CommitTransaction());
    EXPECT_EQ(again[2].Id, visits[2].Id);
    // The batch has 74 entries; the repeat and the one without arguments add no row, which leaves
    // 72. The earlier visit of OLD makes 73.
    EXPECT_EQ(Count("VisitorSessions"), 73);
}

QM_INSTANTIATE_BACKENDS(BatchedVisits);

}  // namespace
