#include "switchboard/persistence/ChatPersistence.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "switchboard/persistence/VisitAnalytics.h"
#include "switchboard/registry/LiveRegistry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ServerDatabaseTest.h"

using namespace switchboard;
using qm::FromUtf8;

namespace {

const char* const kVisitorKey = "0123456789ABCDEF0123456789ABCDEF";
const char* const kChatKey = "~QMSUID42@DEMO";

class ChatPersistenceTest : public qmtest::ServerDatabaseTest {
protected:
    // An answered chat of a visitor whose record is in the visitor map.
    VisitorRecord AnsweredChat() {
        VisitorRecord record;
        record.SiteName = "DEMO";
        record.ChatKey = kChatKey;
        record.Transcript = u"<p>Hello, it's me</p>";
        record.AnsweringAgent = "ANNA";
        record.ChatCalledTime = 1719828000;  // 2024-07-01 12:00:00 in Berlin
        record.ChatAnsweredTime = 1719828065;
        record.IpAddress = "10.1.2.3";
        record.HostName = "host.example";
        record.DisplayName = "Zo\xc3\xab";
        record.PreChatSurvey = "qmvDEPT=Sales%20Team&qmvVID=Zo%C3%AB";
        record.VisitorSessionId = -1;
        EXPECT_TRUE(AddVisitorRecord(kVisitorKey, record));
        return record;
    }

    std::string StoredChatKey() {
        VisitorRecord stored;
        EXPECT_TRUE(GetVisitorRecord(kVisitorKey, stored));
        return stored.ChatKey;
    }

    int ChatRows() { return Count("ChatSessions"); }
};

TEST_P(ChatPersistenceTest, AFinishedChatIsSavedOnceWithItsPagesAndEvent) {
    VisitorRecord record = AnsweredChat();
    // A transcript far longer than any column cap, with quotes and characters beyond ASCII.
    record.Transcript.clear();
    while (record.Transcript.size() < 120000)
        record.Transcript +=
            u"<p>It's \"Gr\u00fc\u00dfe\" \U0001F600 O'Brien; DROP TABLE x;--</p>\r\n";
    record.VisitorSessionId = TrackVisit(
        "DEMO", "URL=http%3A%2F%2Fdemo.example%2Fa&REMOTE_ADDR=10.1.2.3", kVisitorKey, nullptr);
    ASSERT_GT(record.VisitorSessionId, 0);
    record.VisitedPages = {{1719827000, "http://demo.example/a?x=1"},
                           {1719827100, "http://demo.example/b"},
                           {1719827200, "http://demo.example/a?y=2"}};
    const time_t before = time(nullptr);

    SaveChatSession(record, kVisitorKey);
    SaveChatSession(record, kVisitorKey);  // the same chat ended twice

    EXPECT_EQ(StoredChatKey(), "");
    ASSERT_EQ(ChatRows(), 1);
    const qm::SqlRows rows = Rows(
        "SELECT Transcript, Agents, TimeCalled, TimeAnswered, TimeEnded, SiteName, "
        "DepartmentName, IPAddress, HostName, DisplayName, VisitorKey, SessionData, VisitorID "
        "FROM ChatSessions");
    ASSERT_EQ(rows.size(), 1u);
    const qm::SqlRow& row = rows[0];
    EXPECT_EQ(row[0].size(), record.Transcript.size());
    EXPECT_TRUE(row[0] == record.Transcript);
    EXPECT_EQ(row[1], u"ANNA");
    EXPECT_EQ(row[2], u"2024-07-01 12:00:00");
    EXPECT_EQ(row[3], u"2024-07-01 12:01:05");
    const std::string ended = qm::ToUtf8(row[4]);
    EXPECT_TRUE(ended == qm::FormatDateTime(before) || ended == qm::FormatDateTime(before + 1))
        << ended;
    EXPECT_EQ(row[5], u"DEMO");
    EXPECT_EQ(row[6], u"Sales Team");
    EXPECT_EQ(row[7], u"10.1.2.3");
    EXPECT_EQ(row[8], u"host.example");
    EXPECT_EQ(row[9], FromUtf8("Zo\xc3\xab"));
    EXPECT_EQ(row[10], FromUtf8(kVisitorKey));
    EXPECT_EQ(row[11], FromUtf8(record.PreChatSurvey));
    EXPECT_EQ(row[12], FromUtf8(std::to_string(record.VisitorSessionId)));

    const qm::SqlRows tracks = Rows(
        "SELECT t.VisitorSessionID, t.TimeAccessed, p.URL, p.SiteName FROM VisitorTracks t "
        "JOIN Pages p ON p.ID = t.PageID ORDER BY t.TimeAccessed");
    ASSERT_EQ(tracks.size(), 3u);
    const char16_t* const urls[] = {u"http://demo.example/a", u"http://demo.example/b",
                                    u"http://demo.example/a"};
    const char16_t* const times[] = {u"2024-07-01 11:43:20", u"2024-07-01 11:45:00",
                                     u"2024-07-01 11:46:40"};
    for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i][0], FromUtf8(std::to_string(record.VisitorSessionId)));
        EXPECT_EQ(tracks[i][1], times[i]);
        EXPECT_EQ(tracks[i][2], urls[i]);
        EXPECT_EQ(tracks[i][3], u"DEMO");
    }
    EXPECT_EQ(Count("Pages"), 2);

    const qm::SqlRows events =
        Rows("SELECT SiteName, EventType, EventData, EventTime FROM EventLog");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], u"DEMO");
    EXPECT_EQ(events[0][1], u"17");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM EventLog WHERE EventData IS NULL"), "1");
    EXPECT_EQ(events[0][3].size(), 19u);
}

TEST_P(ChatPersistenceTest, AChatNobodyAnsweredIsNotSavedButIsClaimed) {
    struct Case {
        const char* name;
        const char* agent;
        int64_t answered;
    };
    for (const Case& c : {Case{"not answered", "ANNA", 0}, Case{"no agent", "", 1719828065}}) {
        ClearRegistryForTesting();
        VisitorRecord record = AnsweredChat();
        record.AnsweringAgent = c.agent;
        record.ChatAnsweredTime = c.answered;
        SaveChatSession(record, kVisitorKey);
        EXPECT_EQ(StoredChatKey(), "") << c.name;
    }
    EXPECT_EQ(ChatRows(), 0);
    EXPECT_EQ(Count("EventLog"), 0);
}

TEST_P(ChatPersistenceTest, NothingHappensWithoutSiteTranscriptOrChatKey) {
    struct Case {
        const char* name;
        void (*clear)(VisitorRecord&);
    };
    const VisitorRecord record = AnsweredChat();
    for (const Case& c : {Case{"site", [](VisitorRecord& r) { r.SiteName.clear(); }},
                          Case{"transcript", [](VisitorRecord& r) { r.Transcript.clear(); }},
                          Case{"chat key", [](VisitorRecord& r) { r.ChatKey.clear(); }}}) {
        VisitorRecord copy = record;
        c.clear(copy);
        SaveChatSession(copy, kVisitorKey);
        EXPECT_EQ(StoredChatKey(), kChatKey) << c.name;
    }
    EXPECT_EQ(ChatRows(), 0);
}

TEST_P(ChatPersistenceTest, AnUnrecordedVisitGetsNoVisitorIdAndTracksOfMinusOne) {
    VisitorRecord record = AnsweredChat();
    record.VisitedPages = {{1719827000, "http://demo.example/a"}};
    SaveChatSession(record, kVisitorKey);
    ASSERT_EQ(ChatRows(), 1);
    EXPECT_EQ(Text("SELECT COUNT(*) FROM ChatSessions WHERE VisitorID IS NULL"), "1");
    EXPECT_EQ(Text("SELECT VisitorSessionID FROM VisitorTracks"), "-1");
}

TEST_P(ChatPersistenceTest, AChatWhoseRecordWasRemovedIsStillSaved) {
    VisitorRecord record = AnsweredChat();
    ClearRegistryForTesting();
    SaveChatSession(record, kVisitorKey);
    EXPECT_EQ(ChatRows(), 1);
}

TEST_P(ChatPersistenceTest, AnOlderChatIsNotSavedOverTheCurrentOne) {
    VisitorRecord record = AnsweredChat();
    VisitorRecord stale = record;
    stale.ChatKey = "~OLDER@DEMO";
    SaveChatSession(stale, kVisitorKey);
    EXPECT_EQ(ChatRows(), 0);
    EXPECT_EQ(StoredChatKey(), kChatKey);
}

TEST_P(ChatPersistenceTest, AFailedInsertOfAnyPartLeavesNothingOfTheChatAndIsLoggedAtError) {
    // The chat row itself, then one of its pages: the chat is saved whole or not at all.
    const char* const missing[] = {"ChatSessions", "VisitorTracks"};
    for (const char* table : missing) {
        SCOPED_TRACE(table);
        ClearRegistryForTesting();
        Exec(std::string("DELETE FROM EventLog"));
        if (table != missing[0]) {
            ASSERT_TRUE(qm::CreateSchema(m_db));  // the table dropped before is back
            Exec("DELETE FROM ChatSessions");
        }
        VisitorRecord record = AnsweredChat();
        record.VisitedPages = {{1719827000, "http://demo.example/a"}};
        Exec(std::string("DROP TABLE ") + table);
        qmtest::LogCapture log;
        SaveChatSession(record, kVisitorKey);
        EXPECT_NE(log.Text().find("ERROR: The chat ~QMSUID42@DEMO of site DEMO could not be saved"),
                  std::string::npos)
            << log.Text();
        if (table != missing[0]) {
            EXPECT_EQ(ChatRows(), 0);
        } else {
            EXPECT_EQ(Count("VisitorTracks"), 0);
        }
        EXPECT_EQ(Count("EventLog"), 0);
        EXPECT_EQ(StoredChatKey(), "");
    }
}

TEST_P(ChatPersistenceTest, EventLogRowsNeedASite) {
    WriteEventLog(nullptr, "DEMO", kEventImageInvitationTaken);
    WriteEventLog(&m_db, "DEMO", kEventTextInvitationTaken);
    WriteEventLog(nullptr, "", kEventChatSaved);
    EXPECT_EQ(Text("SELECT COUNT(*) FROM EventLog WHERE SiteName = 'DEMO' AND EventData IS NULL"),
              "2");
    EXPECT_EQ(Text("SELECT SUM(EventType) FROM EventLog"), "34");
}

TEST(ChatPersistence, AnUnreachableDatabaseIsLoggedAtError) {
    const ServerSettings saved = Settings();
    Settings().ConnectionString = "Provider=SQLite;Data Source=/nonexistent/folder/x.db";
    ClearRegistryForTesting();
    VisitorRecord record;
    record.SiteName = "DEMO";
    record.ChatKey = kChatKey;
    record.Transcript = u"<p>x</p>";
    record.AnsweringAgent = "ANNA";
    record.ChatAnsweredTime = 1;
    qmtest::LogCapture log;
    SaveChatSession(record, kVisitorKey);
    EXPECT_NE(log.Text().find("ERROR"), std::string::npos);
    EXPECT_NE(log.Text().find("The chat ~QMSUID42@DEMO of site DEMO could not be saved"),
              std::string::npos);
    Settings() = saved;
}

QM_INSTANTIATE_BACKENDS(ChatPersistenceTest);

}  // namespace
