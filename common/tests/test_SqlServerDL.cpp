/*
 * Runs the database class against the backends the suite is instantiated with and expects the same
 * answers from each. The fixture builds the schema before every test; statements go in as UTF-16
 * text with ? placeholders, and every column comes back as text, NULL as an empty one. A failed
 * statement is a false result plus a log entry, so several tests capture the log. The tests after
 * the suite cover an unknown provider and matters of SQLite alone: file creation, error logging,
 * WAL mode and two processes writing one file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/DatabaseSchema.h"
#include "common/Log.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestDatabase.h"

using qm::SqlBackend;
using qm::SqlNull;
using qm::SqlRows;

namespace {

std::u16string U(const std::string& utf8) {
    return qm::FromUtf8(utf8);
}

using qmtest::LogCapture;

class DataLibTest : public qmtest::BackendTest {
protected:
    void SetUp() override {
        qmtest::BackendTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_db.SetConnectionString(m_database->WideConnection());
        ASSERT_TRUE(qm::CreateSchema(m_db));
    }

    // The only value of a one-value query, failing the test when there is none.
    std::u16string Value(const std::string& statement, const qm::SqlParams& params = {}) {
        std::u16string value;
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
        // After a failure the caller gets an empty text and the test goes on.
        EXPECT_TRUE(m_db.QueryValue(U(statement), params, value)) << statement;
        return value;
    }

    // SetUp only hands over the connection string; the first operation opens the connection.
    CSqlServerDL m_db;
};

TEST_P(DataLibTest, SchemaRunsAgainOnAnExistingDatabaseAndKeepsItsRows) {
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"KEEP"}));
    ASSERT_TRUE(qm::CreateSchema(m_db));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Sites"), u"1");
    for (const char* table :
         {"Sites", "Users", "Departments", "UserDepartments", "BlockedIPs", "SiteData", "EventLog",
          "ChatSessions", "Visitors", "VisitorSessions", "VisitorTracks", "Pages", "PageViews",
          "StateData", "Surveys", "SurveyQuestions"}) {
        // An empty table still answers the query with true, so this loop proves that the table
        // exists and says nothing about its rows.
        SqlRows rows;
        EXPECT_TRUE(m_db.Query(U(std::string("SELECT * FROM ") + table), {}, rows)) << table;
    }
}

TEST_P(DataLibTest, TextsRoundTripWhateverTheirLengthAndCharacters) {
    // Longer than any cap a driver might put on a column, with characters beyond ASCII and
    // beyond the basic plane.
    std::u16string transcript;
    const std::u16string piece =
        U("<p>Grüße, \xE2\x82\xAC 5 \xF0\x9F\x98\x80 'quoted' \"x\"</p>\r\n");
    while (transcript.size() < 100000) transcript += piece;
    // The first two times lie on either side of the hour that Central European clocks skip on that
    // day. They are stored as text and have to come back unchanged, which a conversion through
    // local time could spoil.
    ASSERT_TRUE(m_db.Execute(
        u"INSERT INTO ChatSessions (Transcript, Agents, TimeCalled, TimeAnswered, TimeEnded, "
        u"SiteName, DepartmentName, IPAddress, HostName, DisplayName, VisitorKey, SessionData, "
        u"VisitorID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {transcript, u"ANNA", u"2024-03-31 01:59:58", u"2024-03-31 03:00:01",
         u"2024-12-31 23:59:59", u"DEMO", u"", u"10.1.2.3", u"host.example", U("Zoë"), u"K1",
         u"qmvDEPT=Sales&x=1", SqlNull}));
    SqlRows rows;
    ASSERT_TRUE(m_db.Query(
        u"SELECT Transcript, TimeCalled, TimeAnswered, TimeEnded, DisplayName, DepartmentName, "
        u"VisitorID, ID FROM ChatSessions WHERE VisitorKey = ?",
        {u"K1"}, rows));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 8u);
    EXPECT_EQ(rows[0][0].size(), transcript.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 100000
    // characters; the size check before it already tells a cut text from an altered one.
    EXPECT_TRUE(rows[0][0] == transcript);
    EXPECT_EQ(rows[0][1], u"2024-03-31 01:59:58");
    EXPECT_EQ(rows[0][2], u"2024-03-31 03:00:01");
    EXPECT_EQ(rows[0][3], u"2024-12-31 23:59:59");
    EXPECT_EQ(rows[0][4], U("Zoë"));
    EXPECT_EQ(rows[0][5], u"");
    EXPECT_EQ(rows[0][6], u"");  // NULL
    // The first row of a new table gets the identity 1, and numbers are read as text like
    // everything else.
    EXPECT_EQ(rows[0][7], u"1");

    // Site data holds whole quick-text files.
    const std::u16string data(250000, u'\u00e9');
    ASSERT_TRUE(m_db.Execute(
        u"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) VALUES (?, ?, 3, ?, ?)",
        {u"DEMO", data, u"ABC", SqlNull}));
    EXPECT_TRUE(Value("SELECT Data FROM SiteData WHERE SiteName = ? AND DataType = 3", {u"DEMO"}) ==
                data);
}

TEST_P(DataLibTest, AddressBoundsHoldTheWholeUnsignedRange) {
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"DEMO"}));
    const std::u16string site = Value("SELECT ID FROM Sites WHERE Name = ?", {u"DEMO"});
    struct Range {
        const char16_t* start;
        const char16_t* end;
        const char16_t* type;
    };
    // 2147483648 is one more than a signed 32-bit column can hold and 4294967295 is the largest
    // unsigned 32-bit value, so the columns need a wider type. A range with equal ends covers a
    // single address.
    for (const Range& r : {Range{u"0", u"0", u"1"}, Range{u"2147483648", u"4294967295", u"2"},
                           Range{u"67305985", u"67305985", u"3"}}) {
        ASSERT_TRUE(
            m_db.Execute(u"INSERT INTO BlockedIPs (IPStart, IPEnd, Description, SiteID, BlockType) "
                         u"VALUES (?, ?, ?, ?, ?)",
                         {r.start, r.end, u"Blocked by user ANNA", site, r.type}));
    }
    // The maximum has to be numeric: compared as texts, 67305985 would win because 6 sorts after
    // 4.
    EXPECT_EQ(Value("SELECT MAX(IPEnd) FROM BlockedIPs"), u"4294967295");
    struct Probe {
        const char16_t* address;
        const char16_t* type;  // empty: not blocked
    };
    // The probes sit on the edges of the ranges. 2147483647 is one below the second range and far
    // above the first, so it matches nothing, while both ends of the second range count as inside.
    // The addresses are bound as text but must compare as numbers, and the site is looked up in
    // another case than it was stored.
    for (const Probe& p :
         {Probe{u"4294967295", u"2"}, Probe{u"2147483648", u"2"}, Probe{u"2147483647", u""},
          Probe{u"0", u"1"}, Probe{u"67305985", u"3"}}) {
        SqlRows rows;
        ASSERT_TRUE(
            m_db.Query(u"SELECT ID, BlockType FROM BlockedIPs WHERE ? BETWEEN IPStart AND IPEnd "
                       u"AND SiteID = (SELECT ID FROM Sites WHERE Name = ?)",
                       {p.address, u"demo"}, rows));
        if (*p.type == 0) {
            EXPECT_TRUE(rows.empty()) << qm::ToUtf8(p.address);
        } else {
            ASSERT_EQ(rows.size(), 1u) << qm::ToUtf8(p.address);
            EXPECT_EQ(rows[0][1], p.type);
        }
    }
}

TEST_P(DataLibTest, DefaultTimesAreLocalTimeInTheStoredForm) {
    const time_t before = time(nullptr);
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO EventLog (SiteName, EventType, EventData) VALUES (?, ?, NULL)",
                     {u"DEMO", u"17"}));
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO StateData (DataType, Hash, StateData) VALUES (1, ?, ?)",
                             {u"H", u"5"}));
    const time_t after = time(nullptr);
    for (const char* statement :
         {"SELECT EventTime FROM EventLog", "SELECT TimeAdded FROM StateData"}) {
        const std::string text = qm::ToUtf8(Value(statement));
        ASSERT_EQ(text.size(), 19u) << text;
        struct tm parsed = {};
        ASSERT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr) << text;
        // Lets mktime work out whether summer time applies. Left at 0, a stored summer time would
        // be taken as standard time and come out an hour off.
        parsed.tm_isdst = -1;
        const time_t stored = mktime(&parsed);  // read as local time (TZ is pinned)
        // The text holds whole seconds and the database reads the clock by itself, so one second
        // of slack is allowed at either end.
        EXPECT_GE(stored, before - 1) << text;
        EXPECT_LE(stored, after + 1) << text;
    }
    // Stored texts compare as times.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM StateData WHERE TimeAdded < ?",
                    {U(qm::FormatDateTime(before - 3600))}),
              u"0");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM StateData WHERE TimeAdded > ?",
                    {U(qm::FormatDateTime(before - 3600))}),
              u"1");
}

TEST_P(DataLibTest, NameColumnsCompareWithoutCase) {
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"DemoSite"}));
    const std::u16string site = Value("SELECT ID FROM Sites WHERE Name = ?", {u"DEMOSITE"});
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO Users (DisplayName, UserName, Password, SiteID) "
                     u"VALUES (?, ?, ?, ?)",
                     {u"Anna", u"anna", u"x", site}));
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Departments (Name, Email, SiteID) VALUES (?, ?, ?)",
                             {u"Sales", u"s@example.com", site}));
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) "
                     u"VALUES (?, ?, 4, ?, ?)",
                     {u"demosite", u"qt", u"D", u"anna@demosite"}));
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO EventLog (SiteName, EventType) VALUES (?, 10)", {u"demosite"}));
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO EventLog (SiteName, EventType) VALUES (?, 17)", {u"DEMOSITE"}));
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO ChatSessions (SiteName, VisitorKey) VALUES (?, ?)",
                             {u"demoSITE", u"K"}));
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO Pages (SiteName, URL) VALUES (?, ?)", {u"demosite", u"/a"}));

    struct Lookup {
        const char* statement;
        std::vector<std::u16string> params;
        const char16_t* expected;
    };
    // Each lookup spells the site name in another case than the stored row. The EventLog count is
    // 2 because its rows were stored as demosite and DEMOSITE, and DemoSite has to find both. The
    // page's URL is asked for exactly as stored, so nothing is settled here about the case of
    // URLs.
    const std::vector<Lookup> lookups = {
        {"SELECT u.DisplayName FROM Users u JOIN Sites s ON u.SiteID = s.ID "
         "WHERE s.Name = ? AND u.UserName = ?",
         {u"DEMOSITE", u"ANNA"},
         u"Anna"},
        {"SELECT Name FROM Sites WHERE Name = ?", {u"demosite"}, u"DemoSite"},
        {"SELECT Email FROM Departments WHERE Name = ? AND SiteID = (SELECT ID FROM Sites WHERE "
         "Name = ?)",
         {u"SALES", u"demosite"},
         u"s@example.com"},
        {"SELECT Data FROM SiteData WHERE DataType = 4 AND SiteName = ? AND SubID = ?",
         {u"DEMOSITE", u"ANNA@DEMOSITE"},
         u"qt"},
        {"SELECT COUNT(*) FROM EventLog WHERE SiteName = ?", {u"DemoSite"}, u"2"},
        {"SELECT VisitorKey FROM ChatSessions WHERE SiteName = ?", {u"DEMOSITE"}, u"K"},
        {"SELECT URL FROM Pages WHERE SiteName = ? AND URL = ?", {u"DEMOSITE", u"/a"}, u"/a"},
    };
    for (const Lookup& l : lookups) {
        qm::SqlParams params(l.params.begin(), l.params.end());
        EXPECT_EQ(Value(l.statement, params), l.expected) << l.statement;
    }
}

TEST_P(DataLibTest, UniqueIndexesKeepCountersAndSiteDataSingle) {
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"DEMO"}));
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) "
                     u"VALUES (?, ?, ?, ?, ?)",
                     {u"DEMO", u"a", u"3", u"d", SqlNull}));
    // Rows of type 4 belong to a SubID, so ANNA and BOB may each have one for the same site.
    // Together with the type 3 row above they make the three rows counted at the end.
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) "
                     u"VALUES (?, ?, ?, ?, ?)",
                     {u"DEMO", u"mine", u"4", u"d", u"ANNA@DEMO"}));
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) "
                     u"VALUES (?, ?, ?, ?, ?)",
                     {u"DEMO", u"his", u"4", u"d", u"BOB@DEMO"}));
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Pages (SiteName, URL) VALUES (?, ?)", {u"DEMO", u"/p"}));
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO PageViews (SiteName, PageID, VisitDate, PageCount) "
                     u"VALUES (?, 1, ?, 1)",
                     {u"DEMO", u"2024-05-01 00:00:00"}));
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO UserDepartments (UserID, DepartmentID) VALUES (1, 1)"));

    struct Duplicate {
        const char* statement;
        std::vector<std::u16string> params;
        // Stands for a NULL as the last parameter, which the plain strings in params cannot
        // express. It matters because an ordinary unique index treats NULLs as different from each
        // other, yet a second type 3 row without a SubID must be refused too.
        bool nullSubId;
    };
    // Each entry repeats a row inserted above, some with the site or user name in another case, so
    // the indexes have to ignore case in the same way as the lookups do.
    const std::vector<Duplicate> duplicates = {
        {"INSERT INTO Sites (Name) VALUES (?)", {u"demo"}, false},
        {"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) VALUES (?, ?, 3, ?, ?)",
         {u"demo", u"b", u"d"},
         true},
        {"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) VALUES (?, ?, 4, ?, ?)",
         {u"DEMO", u"again", u"d", u"anna@demo"},
         false},
        {"INSERT INTO Pages (SiteName, URL) VALUES (?, ?)", {u"demo", u"/p"}, false},
        {"INSERT INTO PageViews (SiteName, PageID, VisitDate, PageCount) VALUES (?, 1, ?, 1)",
         {u"DEMO", u"2024-05-01 00:00:00"},
         false},
        {"INSERT INTO UserDepartments (UserID, DepartmentID) VALUES (?, ?)", {u"1", u"1"}, false},
    };
    for (const Duplicate& d : duplicates) {
        qm::SqlParams params(d.params.begin(), d.params.end());
        if (d.nullSubId)
            params.push_back(SqlNull);
        EXPECT_FALSE(m_db.Execute(U(d.statement), params)) << d.statement;
    }
    // Still three rows, so none of the refused inserts left anything behind.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM SiteData"), u"3");
    // The counter is raised in place, atomically, on the one row of the day.
    std::size_t changed = 0;
    ASSERT_TRUE(
        m_db.Execute(u"UPDATE PageViews SET PageCount = PageCount + 1 "
                     u"WHERE PageID = ? AND SiteName = ? AND VisitDate = ?",
                     {u"1", u"demo", u"2024-05-01 00:00:00"}, &changed));
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(Value("SELECT PageCount FROM PageViews"), u"2");
}

TEST_P(DataLibTest, FailedStatementsAreResultsAndTheConnectionGoesOn) {
    LogCapture log;
    EXPECT_FALSE(m_db.Execute(u"INSERT INTO NoSuchTable (X) VALUES (?)", {u"1"}));
    EXPECT_FALSE(m_db.Execute(u"THIS IS NOT SQL"));
    // The old row is there to show that a failed query empties the result, so a caller cannot
    // mistake earlier rows for an answer.
    SqlRows rows = {{u"stale"}};
    EXPECT_FALSE(m_db.Query(u"SELECT Nothing FROM Nowhere", {}, rows));
    EXPECT_TRUE(rows.empty());
    // A failing insert outside an explicit transaction leaves none open behind it.
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"ONE"}));
    // Fails because "one" equals "ONE" under the case-blind unique index. TWO must then go in
    // normally, giving a count of 2.
    EXPECT_FALSE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"one"}));
    EXPECT_FALSE(m_db.InTransaction());
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"TWO"}));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Sites"), u"2");
    // Each failure was logged as the backend reported it.
    const std::string text = log.Text();
    const std::string source = std::string("Row #:    0 Source: \"") +
                               qmtest::BackendName(GetParam()) + "\" Description: \"";
    EXPECT_NE(text.find("DEBUG: " + source), std::string::npos) << text;
    // Lowered before the search, since PostgreSQL folds unquoted names to lower case in its
    // messages while SQLite repeats them as written.
    EXPECT_NE(qm::ToLower(text).find("nosuchtable"), std::string::npos) << text;
}

TEST_P(DataLibTest, ExplicitTransactionCommitsOrRollsBackAsOne) {
    ASSERT_TRUE(m_db.BeginTransaction());
    EXPECT_TRUE(m_db.InTransaction());
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"A"}));
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"B"}));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Sites"), u"2");  // visible inside
    ASSERT_TRUE(m_db.AbortTransaction());
    EXPECT_FALSE(m_db.InTransaction());
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Sites"), u"0");

    // Delete then insert of site data: a failing insert takes the delete back with it.
    ASSERT_TRUE(m_db.Execute(u"INSERT INTO SiteData (SiteName, Data, DataType) VALUES (?, ?, 3)",
                             {u"DEMO", u"old"}));
    ASSERT_TRUE(m_db.BeginTransaction());
    ASSERT_TRUE(
        m_db.Execute(u"DELETE FROM SiteData WHERE SiteName = ? AND DataType = 3", {u"DEMO"}));
    // The null SiteName makes this insert fail after the delete has already run. The failure does
    // not end the transaction by itself; the caller has to abort it, and only that brings the old
    // row back.
    EXPECT_FALSE(m_db.Execute(u"INSERT INTO SiteData (SiteName, Data, DataType) VALUES (?, ?, ?)",
                              {SqlNull, u"new", u"3"}));
    ASSERT_TRUE(m_db.AbortTransaction());
    EXPECT_EQ(Value("SELECT Data FROM SiteData WHERE DataType = 3"), u"old");

    ASSERT_TRUE(m_db.BeginTransaction());
    // The refused second begin leaves the first transaction open, as the update and the commit
    // that follow depend on it.
    EXPECT_FALSE(m_db.BeginTransaction());  // no nesting
    ASSERT_TRUE(m_db.Execute(u"UPDATE SiteData SET Data = ? WHERE DataType = 3", {u"new"}));
    ASSERT_TRUE(m_db.CommitTransaction());
    EXPECT_FALSE(m_db.CommitTransaction());  // nothing open any more
    // Reads through a second connection, which sees committed data only. Asking m_db would prove
    // nothing about the commit.
    CSqlServerDL other(m_database->WideConnection());
    std::u16string value;
    ASSERT_TRUE(other.QueryValue(u"SELECT Data FROM SiteData WHERE DataType = 3", {}, value));
    EXPECT_EQ(value, u"new");
}

TEST_P(DataLibTest, KeptStatementsRunAgainWithNewValuesAndAnswerAsOthers) {
    m_db.KeepStatements(true);
    const std::u16string insert = u"INSERT INTO Sites (Name) VALUES (?) RETURNING ID, Name";
    const std::u16string select =
        u"SELECT Name, ID FROM Sites WHERE Name = ? OR ID < ? ORDER BY ID";
    SqlRows rows;
    const std::u16string names[] = {u"A", u"Bé ü 日本", u"O'Brien -- ? $1", u""};
    // One insert text runs four times with different values, so a kept statement must drop the
    // values of the run before. The names include an empty one and one that contains a comment
    // sign, a question mark and $1, all of which must stay plain data.
    for (const std::u16string& name : names) {
        ASSERT_TRUE(m_db.Query(insert, {name}, rows)) << qm::ToUtf8(name);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1], name);
    }
    // What the kept statement reads is what an object without kept statements reads.
    CSqlServerDL other(m_database->WideConnection());
    SqlRows expected;
    // The first set finds one row and the second none, the third finds the empty name, and the
    // last finds all four. A comparison with NULL is not true for any row, so there only ID < 100
    // selects, which explains the size of 4 checked after the loop.
    for (const qm::SqlParams& params :
         {qm::SqlParams{u"Bé ü 日本", u"0"}, qm::SqlParams{u"none", u"0"}, qm::SqlParams{u"", u"0"},
          qm::SqlParams{SqlNull, u"100"}}) {
        ASSERT_TRUE(other.Query(select, params, expected));
        ASSERT_TRUE(m_db.Query(select, params, rows));
        EXPECT_EQ(rows, expected);
    }
    EXPECT_EQ(rows.size(), 4u);
    std::size_t affected = 0;
    ASSERT_TRUE(
        m_db.Execute(u"UPDATE Sites SET Name = Name || ? WHERE ID > ?", {u"!", u"1"}, &affected));
    // IDs above 1 are three of the four rows. The row named A keeps its name, and the failing
    // insert of "a" below relies on that.
    EXPECT_EQ(affected, 3u);
    // A failing run leaves the kept statement usable, inside a transaction and outside one.
    LogCapture log;
    EXPECT_FALSE(m_db.Query(insert, {u"a"}, rows));  // names compare without case
    ASSERT_TRUE(m_db.BeginTransaction());
    ASSERT_TRUE(m_db.Query(insert, {u"C"}, rows));
    EXPECT_FALSE(m_db.Query(insert, {u"c"}, rows));
    // Takes C back as well as the failed insert. Aborting is needed on PostgreSQL in particular,
    // which refuses further statements in a transaction once one has failed.
    ASSERT_TRUE(m_db.AbortTransaction());
    ASSERT_TRUE(m_db.BeginTransaction());
    ASSERT_TRUE(m_db.Query(insert, {u"D"}, rows));
    ASSERT_TRUE(m_db.CommitTransaction());
    EXPECT_NE(qm::ToLower(log.Text()).find("unique"), std::string::npos) << log.Text();
    // Four names from the loop plus D. C went with the aborted transaction, and the two duplicates
    // were refused.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Sites"), u"5");
    // Switched off and on again the same texts compile afresh; off, the server keeps none.
    m_db.KeepStatements(false);
    // This view lists the prepared statements of the current session, so it has to be read through
    // m_db itself. An underscore is a wildcard in LIKE; the ! escape makes it literal, so only
    // names starting with qm_kept_ are counted.
    if (GetParam() == qm::SqlBackend::PostgreSQL) {
        std::u16string left;
        ASSERT_TRUE(m_db.QueryValue(
            u"SELECT COUNT(*) FROM pg_prepared_statements WHERE name LIKE 'qm!_kept!_%' ESCAPE '!'",
            {}, left));
        EXPECT_EQ(left, u"0");
    }
    ASSERT_TRUE(m_db.Query(insert, {u"E"}, rows));
    m_db.KeepStatements(true);
    ASSERT_TRUE(m_db.Query(insert, {u"F"}, rows));
    // Closing ends the session in which the statement was compiled. The next query opens a new one
    // and has to compile the text again instead of using the old handle. E, F and G bring the
    // count from 5 to 8.
    m_db.Close();
    ASSERT_TRUE(m_db.Query(insert, {u"G"}, rows));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Sites"), u"8");
}

TEST_P(DataLibTest, BoundValuesAreStoredExactlyAsGiven) {
    const std::u16string tricky = u"O'Brien said \"hi\"; -- ? $1 ' OR '1'='1 \\ %";
    ASSERT_TRUE(m_db.Execute(
        u"INSERT INTO ChatSessions (Transcript, SiteName, VisitorKey) VALUES (?, ?, ?)",
        {tricky, u"DEMO", u"K'1"}));
    EXPECT_EQ(Value("SELECT Transcript FROM ChatSessions WHERE VisitorKey = ?", {u"K'1"}), tricky);
    // A "?" inside a literal or a comment is no placeholder.
    SqlRows rows;
    // Of the five question marks only the second is a placeholder, matching the one bound value.
    // Counting one in a literal or a comment would leave a parameter without a value.
    ASSERT_TRUE(m_db.Query(u"SELECT '?', ? /* ? */, 'it''s ?' -- ?\n", {u"bound"}, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (qm::SqlRow{u"?", u"bound", u"it's ?"}));
}

TEST_P(DataLibTest, RowsKeepTheirOwnNullsAndOrder) {
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO Visitors (VisitCount, VisitorKey, Referrer, GeolocationID) "
                     u"VALUES (1, ?, ?, NULL)",
                     {u"A", u"http://first.example/"}));
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO Visitors (VisitCount, VisitorKey, Referrer, GeolocationID) "
                     u"VALUES (2, ?, ?, NULL)",
                     {u"B", SqlNull}));
    SqlRows rows;
    ASSERT_TRUE(m_db.Query(
        u"SELECT VisitorKey, Referrer, VisitCount, GeolocationID FROM Visitors ORDER BY ID", {},
        rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (qm::SqlRow{u"A", u"http://first.example/", u"1", u""}));
    // A NULL must not show the value the row before had in that column: Referrer is empty here and
    // not the address stored for A.
    EXPECT_EQ(rows[1], (qm::SqlRow{u"B", u"", u"2", u""}));
}

TEST_P(DataLibTest, NoRowsIsAnEmptyAnswerAndNoValue) {
    SqlRows rows = {{u"stale"}};
    EXPECT_TRUE(m_db.Query(u"SELECT ID FROM Sites WHERE Name = ?", {u"NONE"}, rows));
    EXPECT_TRUE(rows.empty());
    std::u16string value = u"unchanged";
    // Query treats no rows as a success with an empty result, while QueryValue reports false and
    // leaves its output alone. A caller may therefore set a default first.
    EXPECT_FALSE(m_db.QueryValue(u"SELECT ID FROM Sites WHERE Name = ?", {u"NONE"}, value));
    EXPECT_EQ(value, u"unchanged");
    std::size_t changed = 99;
    ASSERT_TRUE(
        m_db.Execute(u"UPDATE Sites SET Name = ? WHERE Name = ?", {u"X", u"NONE"}, &changed));
    // An update that matches nothing still succeeds, so the count is the only sign of it. Starting
    // from 99 shows that the zero was written by the call.
    EXPECT_EQ(changed, 0u);
}

TEST_P(DataLibTest, InsertReturnsTheNewIdentity) {
    std::u16string first;
    std::u16string second;
    // RETURNING turns the insert into a query with one row, so the new identity arrives with the
    // statement itself and no second lookup is needed.
    ASSERT_TRUE(m_db.QueryValue(u"INSERT INTO Pages (SiteName, URL) VALUES (?, ?) RETURNING ID",
                                {u"DEMO", u"/a"}, first));
    ASSERT_TRUE(m_db.QueryValue(u"INSERT INTO Pages (SiteName, URL) VALUES (?, ?) RETURNING ID",
                                {u"DEMO", u"/b"}, second));
    EXPECT_NE(first, second);
    EXPECT_EQ(Value("SELECT URL FROM Pages WHERE ID = ?", {second}), u"/b");
}

TEST_P(DataLibTest, OpeningAnOpenConnectionThrowsAndCloseAllowsAnotherOpen) {
    CSqlServerDL db(m_database->WideConnection());
    EXPECT_FALSE(db.IsOpen());
    ASSERT_TRUE(db.Open());
    try {
        db.Open();
        ADD_FAILURE() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "The connection is already open");
    }
    EXPECT_TRUE(db.IsOpen());
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    std::u16string value;
    EXPECT_TRUE(db.QueryValue(u"SELECT COUNT(*) FROM Sites", {}, value));  // opens again
    EXPECT_TRUE(db.IsOpen());
}

TEST_P(DataLibTest, ConnectionThatCannotOpenFailsEveryOperation) {
    LogCapture log;
    std::string connection;
    std::string secret = "s3cret-Pass";
    // Each backend gets a failure of its own: for SQLite a folder that does not exist, for
    // PostgreSQL the real server and user with a wrong password. Port 1 on the loopback address,
    // tried after that, stands for a server that is not there.
    if (GetParam() == SqlBackend::SQLite) {
        connection = "Provider=SQLite;Data Source=" + m_database->Folder() +
                     "/missing/dir/x.db;Password=" + secret;
    } else {
        const qm::ConnectionString cs = qm::ParseConnectionString(m_database->Connection());
        connection = "provider=postgresql;data source=" + cs.dataSource +
                     ";initial catalog=" + cs.catalog + ";user id=" + cs.user +
                     ";password=" + secret;
    }
    // And a server that does not answer at all.
    const std::string silent =
        "Provider=PostgreSQL;Data Source=127.0.0.1:1;Initial Catalog=x;User ID=u;"
        "Password=" +
        secret;
    for (const std::string& text : {connection, silent}) {
        CSqlServerDL db(U(text));
        // Each operation tries to open the connection for itself and turns the failure into a
        // false result, so callers need no separate Open and see no exception here.
        EXPECT_FALSE(db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {u"X"})) << text;
        SqlRows rows;
        EXPECT_FALSE(db.Query(u"SELECT 1", {}, rows));
        EXPECT_FALSE(db.BeginTransaction());
        EXPECT_FALSE(db.IsOpen());
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("Row #:    0 Source: "), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: Cannot open the database ("), std::string::npos) << text;
    // Both connection strings carry the password, and the log may name the database but must not
    // repeat it.
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Backends, DataLibTest, qmtest::BackendValues(), qmtest::BackendParamName);

TEST(DataLibProvider, UnknownProviderFailsWithoutThrowing) {
    LogCapture log;
    CSqlServerDL db(u"Provider=SQLOLEDB;Data Source=server;Initial Catalog=db");
    // The provider is judged from the connection string alone, before anything is opened.
    EXPECT_EQ(db.GetBackend(), SqlBackend::Unknown);
    EXPECT_FALSE(db.Open());
    EXPECT_FALSE(db.Execute(u"SELECT 1"));
    EXPECT_FALSE(qm::CreateSchema(db));
    EXPECT_NE(log.Text().find("Unknown provider \"SQLOLEDB\""), std::string::npos) << log.Text();
}

// Only a caller that builds a database creates its file; for anyone else a missing file is one
// logged error per failed operation. The name needs escaping in the URI form SQLite is given.
TEST(DataLibSQLite, AMissingFileIsAnErrorAndIsCreatedOnlyWhenAskedFor) {
    qmtest::TestDatabase database(SqlBackend::SQLite);
    // In a URI %41 would decode to "A", a ? would start the query and a # the fragment. An
    // unescaped name would thus lead to some other file.
    const std::string file = database.Folder() + "/new %41 file?#x.db";
    const std::u16string connection = U(qmtest::ConnectionPair("Provider", "SQLite") +
                                        qmtest::ConnectionPair("Data Source", file));
    {
        LogCapture log;
        CSqlServerDL db(connection);
        SqlRows rows;
        EXPECT_FALSE(db.Query(u"SELECT 1", {}, rows));
        EXPECT_FALSE(std::filesystem::exists(file));
        const std::string text = log.Text();
        const std::string error =
            "ERROR: Cannot open the database (SQLite " + file + "): The file does not exist";
        EXPECT_NE(text.find(error), std::string::npos) << text;
        // The first and the last match are the same, so the word occurs just once.
        EXPECT_EQ(text.find("ERROR"), text.rfind("ERROR")) << text;
    }
    {
        // The block closes the creating connection, so the check and the plain open below work on
        // a finished file.
        CSqlServerDL db(connection, qm::DatabaseCreation::CreateIfMissing);
        ASSERT_TRUE(db.Execute(u"CREATE TABLE t (x INTEGER)"));
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    CSqlServerDL db(connection);
    std::u16string count;
    EXPECT_TRUE(db.QueryValue(u"SELECT COUNT(*) FROM t", {}, count));
    EXPECT_EQ(count, u"0");
}

TEST(DataLibSQLite, AFailedStatementIsLoggedOnceAtError) {
    qmtest::TestDatabase database(SqlBackend::SQLite);
    CSqlServerDL db(database.WideConnection());
    ASSERT_TRUE(db.Open());
    // Capturing starts after the open, so the log holds only what the failed statement wrote.
    LogCapture log;
    EXPECT_FALSE(db.Execute(u"INSERT INTO NoSuchTable VALUES (?)", {u"x"}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("ERROR: A database statement failed (SQLite " + database.File() + "): "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NoSuchTable"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), text.rfind("ERROR")) << text;
}

TEST(DataLibSQLite, OpensTheFileInWalModeWithABusyTimeout) {
    qmtest::TestDatabase database(SqlBackend::SQLite);
    CSqlServerDL db(database.WideConnection());
    std::u16string mode;
    ASSERT_TRUE(db.QueryValue(u"PRAGMA journal_mode", {}, mode));
    // In WAL mode readers go on while another connection writes. Two writers still take turns, and
    // the busy timeout, in milliseconds, makes the second one wait instead of failing at once.
    EXPECT_EQ(mode, u"wal");
    std::u16string timeout;
    ASSERT_TRUE(db.QueryValue(u"PRAGMA busy_timeout", {}, timeout));
    EXPECT_GE(std::stoi(qm::ToUtf8(timeout)), 1000);
}

// Two processes, as the server and the gateway, each read a counter and write it back inside a
// transaction and add rows of their own, on one file at the same time.
TEST(DataLibSQLite, TwoProcessesWriteOneFileWithoutLockFailures) {
    qmtest::TestDatabase database(SqlBackend::SQLite);
    {
        // Closed again at the end of this block, before the fork, because an open SQLite
        // connection must not be carried into a child process. For the same reason work opens its
        // own connection in each process.
        CSqlServerDL db(database.WideConnection());
        ASSERT_TRUE(qm::CreateSchema(db));
        ASSERT_TRUE(
            db.Execute(u"INSERT INTO PageViews (SiteName, PageID, VisitDate, PageCount) "
                       u"VALUES ('DEMO', 1, '2024-01-01 00:00:00', 0)"));
    }
    constexpr int kRounds = 150;
    auto work = [&database](const char16_t* who) {
        CSqlServerDL db(database.WideConnection());
        int failures = 0;
        for (int i = 0; i < kRounds; ++i) {
            std::u16string count;
            // The count is read after the transaction has begun, so the other process cannot
            // change it before the write. Without that both could read 7 and both write 8, losing
            // one. The steps are chained with ||, so stoi only sees a count that was really read.
            if (!db.BeginTransaction() ||
                !db.QueryValue(u"SELECT PageCount FROM PageViews WHERE PageID = 1", {}, count) ||
                !db.Execute(u"UPDATE PageViews SET PageCount = ? WHERE PageID = 1",
                            {qm::FromUtf8(std::to_string(std::stoi(qm::ToUtf8(count)) + 1))}) ||
                !db.CommitTransaction()) {
                ++failures;
                // Ends whatever the failed step left open; otherwise the insert below would join
                // that transaction and the next begin would be refused.
                db.AbortTransaction();
            }
            if (!db.Execute(
                    u"INSERT INTO EventLog (SiteName, EventType, EventData) VALUES (?, 17, ?)",
                    {u"DEMO", who}))
                ++failures;
        }
        return failures;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not run the remaining tests or the exit handlers
    // copied from the parent. Its exit status is the only thing it reports back.
    if (child == 0)
        _exit(work(u"child") == 0 ? 0 : 1);
    const int parentFailures = work(u"parent");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process saw failures";
    EXPECT_EQ(parentFailures, 0);

    CSqlServerDL db(database.WideConnection());
    std::u16string value;
    ASSERT_TRUE(db.QueryValue(u"SELECT PageCount FROM PageViews WHERE PageID = 1", {}, value));
    // 150 rounds in each of two processes make 300, for the counter as for the event rows. A
    // smaller counter would mean that one process overwrote the other's update.
    EXPECT_EQ(value, qm::FromUtf8(std::to_string(2 * kRounds)));  // no update lost
    ASSERT_TRUE(db.QueryValue(u"SELECT COUNT(*) FROM EventLog", {}, value));
    EXPECT_EQ(value, qm::FromUtf8(std::to_string(2 * kRounds)));
}

}  // namespace
