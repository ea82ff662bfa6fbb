// The stale-visitor sweeper against a database and a registered agent connection.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "switchboard/process/Shutdown.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/registry/VisitorTimeouts.h"
#include "switchboard/visitors/StaleVisitorsThread.h"
#include "tests/support/ManualClock.h"
#include "tests/support/VisitorPipeHarness.h"

using namespace switchboard;

namespace {

// The sweeper's time is a clock of the test's own: ages are exact, and rounds come when the test
// moves the clock.
class StaleVisitors : public qmtest::SiteAgentTest {
protected:
    // A visitor of DEMO last heard of requestAge seconds ago.
    VisitorRecord Visitor(int64_t requestAge) const {
        VisitorRecord record;
        record.SiteName = "DEMO";
        record.VisitState = kVisitBrowsing;
        record.LastRequestTime = m_clock->Seconds() - requestAge;
        return record;
    }
    // The same with a chat Anna answered, whose page last polled pollAge seconds ago.
    VisitorRecord Chatting(int64_t requestAge, int64_t pollAge, const std::string& qmsuid) const {
        VisitorRecord record = Visitor(requestAge);
        const int64_t now = m_clock->Seconds();
        record.ChatKey = "~" + qmsuid + "@DEMO";
        // Called and answered long before either time limit, so requestAge and pollAge alone
        // decide what a sweep does with the record.
        record.ChatCalledTime = now - 300;
        record.ChatAnsweredTime = now - 290;
        record.LastChatPollTime = now - pollAge;
        record.AnsweringAgent = "ANNA";
        record.ChatAgents = {"ANNA@DEMO"};
        record.Transcript = u"<font class='Visitor'>Zoe: </font>Hello<br>";
        record.VisitState = kVisitInChat;
        return record;
    }
    static bool Known(const std::string& key) {
        VisitorRecord copy;
        return GetVisitorRecord(key, copy);
    }

    // Must stay declared before m_sweeper: members are initialized in this order, and the sweeper
    // is handed the clock.
    std::shared_ptr<qmtest::ManualClock> m_clock = std::make_shared<qmtest::ManualClock>();
    CStaleVisitorsThread m_sweeper{m_clock};
};

}  // namespace

// The limit is exclusive: 61 seconds of silence go, exactly 60 stay. The notice carries the key
// alone, and the record is gone once the round is over.
TEST_P(StaleVisitors, AVisitorSilentForMoreThanAMinuteGoesOffline) {
    AddVisitorRecord("K61", Visitor(61));
    AddVisitorRecord("K60", Visitor(60));
    AddVisitorRecord("K59", Visitor(59));
    m_sweeper.SweepOnce();
    std::vector<qmtest::ReceivedMessage> messages = m_agent->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Raw, "Content-Type: application/x-qmvtoffline\r\nKey: K61\r\n\r\n");
    EXPECT_FALSE(Known("K61"));
    EXPECT_TRUE(Known("K60"));
    EXPECT_TRUE(Known("K59"));
}

TEST_P(StaleVisitors, ARoundOverManySlicesOfTheMapMissesNobody) {
    // Several holds of the map's mutex: the stale ones on both sides of every slice's end go,
    // a chat page gone in the last slice ends, and the fresh ones stay.
    constexpr int kVisitors = 1500;
    for (int i = 0; i < kVisitors; ++i) {
        char key[16];
        // Padded digits make text order equal number order, so the stale keys (every third) are
        // spread evenly and ZCHAT sorts behind them all.
        std::snprintf(key, sizeof key, "K%04d", i);
        AddVisitorRecord(key, Visitor(i % 3 == 0 ? 61 : 10));
    }
    AddVisitorRecord("ZCHAT", Chatting(0, 46, "U1"));
    m_sweeper.SweepOnce();
    size_t offline = 0;
    size_t ended = 0;
    for (qmtest::ReceivedMessage& message : m_agent->Messages()) {
        offline += message.Type() == "application/x-qmvtoffline";
        ended += message.Type() == "application/x-qmVistorChatEnded";
    }
    // 1500 / 3 = 500 offline notices; a visitor skipped or announced twice at the end of a slice
    // would change the count.
    EXPECT_EQ(offline, static_cast<size_t>(kVisitors / 3));
    EXPECT_EQ(ended, 1u);
    for (int i = 0; i < kVisitors; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%04d", i);
        EXPECT_EQ(Known(key), i % 3 != 0) << key;
    }
    // Its page stopped polling 46 seconds ago but its last request is fresh, so only the chat ends
    // and the record stays.
    EXPECT_TRUE(Known("ZCHAT"));
}

// Polling has a limit of its own, also exclusive: 46 seconds end the chat, 45 do not. Both
// visitors have a request age of 0, so neither goes offline.
TEST_P(StaleVisitors, AChatWhosePageStoppedPollingEndsOnceAndTheVisitorStays) {
    AddVisitorRecord("K1", Chatting(0, 46, "U1"));
    AddVisitorRecord("K2", Chatting(0, 45, "U2"));
    m_sweeper.SweepOnce();
    std::vector<qmtest::ReceivedMessage> messages = m_agent->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Type(), "application/x-qmVistorChatEnded");
    EXPECT_EQ(messages[0].Header("Key"), "K1");
    ASSERT_EQ(Count("ChatSessions"), 1);
    EXPECT_EQ(Text("SELECT VisitorKey FROM ChatSessions"), "K1");

    VisitorRecord record;
    ASSERT_TRUE(GetVisitorRecord("K1", record));
    EXPECT_EQ(record.VisitState, kVisitChatEnded);
    EXPECT_EQ(record.LastChatPollTime, 0);
    EXPECT_EQ(record.ChatCalledTime, 0);
    EXPECT_EQ(record.Transcript, u"");
    EXPECT_NE(record.StateKey.find('.'), std::string::npos) << record.StateKey;

    // The clock has not moved, so K2 is still at exactly 45 seconds, and K1 has no poll time left
    // to judge. A second notice or a second ChatSessions row would mean that the ended chat was
    // taken up again.
    m_sweeper.SweepOnce();
    EXPECT_TRUE(m_agent->Messages().empty());
    EXPECT_EQ(Count("ChatSessions"), 1);
    EXPECT_TRUE(Known("K2"));
}

// Both limits are passed here, and going offline wins: the agents get the offline notice without a
// chat-ended message, yet the session is still written to the database before the transcript is
// lost with the record.
TEST_P(StaleVisitors, AStaleVisitorsOpenChatIsSavedAsItGoes) {
    AddVisitorRecord("K1", Chatting(61, 61, "U1"));
    m_sweeper.SweepOnce();
    EXPECT_EQ(m_agent->Types(), std::vector<std::string>{"application/x-qmvtoffline"});
    EXPECT_FALSE(Known("K1"));
    ASSERT_EQ(Count("ChatSessions"), 1);
    EXPECT_EQ(Text("SELECT Transcript FROM ChatSessions"),
              "<font class='Visitor'>Zoe: </font>Hello<br>");
}

// The keys are chosen against the expected order: A-PAGE-GONE sorts first, so a sweep that sent
// each notice as it met the record would announce the ended chat first.
TEST_P(StaleVisitors, OfflineNoticesComeBeforeEndedChats) {
    AddVisitorRecord("A-PAGE-GONE", Chatting(0, 50, "U1"));
    AddVisitorRecord("B-STALE", Visitor(70));
    AddVisitorRecord("C-STALE", Visitor(70));
    m_sweeper.SweepOnce();
    std::vector<qmtest::ReceivedMessage> messages = m_agent->Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].Header("Key"), "B-STALE");
    EXPECT_EQ(messages[0].Type(), "application/x-qmvtoffline");
    EXPECT_EQ(messages[1].Header("Key"), "C-STALE");
    EXPECT_EQ(messages[2].Type(), "application/x-qmVistorChatEnded");
    EXPECT_EQ(messages[2].Header("Key"), "A-PAGE-GONE");
}

TEST_P(StaleVisitors, TheThreadSweepsOnceARoundHasPassedOnItsClockAndEndsAtShutDown) {
    // A second sweeper on the same clock, so that Advance reaches it; m_sweeper is not used in
    // this test.
    CStaleVisitorsThread thread(m_clock);
    AddVisitorRecord("K1", Visitor(61));
    // Two seconds under the limit in the first round, and past it after one more sweep interval.
    AddVisitorRecord("K2", Visitor(58));
    ASSERT_TRUE(thread.Start());
    // The first round comes at once.
    qmtest::ReceivedMessage offline;
    ASSERT_TRUE(m_agent->WaitFor("application/x-qmvtoffline", 10000, &offline));
    EXPECT_EQ(offline.Header("Key"), "K1");
    EXPECT_FALSE(Known("K1"));
    EXPECT_TRUE(Known("K2"));
    // One round later K2 has been silent for 61.5 seconds. The clock moves once the thread's
    // pause has begun (its end set, its first look taken), else the pause would start later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_clock->SteadyReads() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(m_clock->SteadyReads(), 2);
    m_clock->Advance(std::chrono::milliseconds(GetVisitorTimeouts().SweepIntervalMs));
    ASSERT_TRUE(m_agent->WaitFor("application/x-qmvtoffline", 10000, &offline));
    EXPECT_EQ(offline.Header("Key"), "K2");
    EXPECT_FALSE(Known("K2"));
    // The flag alone has to end the thread; the wait is bounded so that a thread that misses it
    // fails the test and does not hang it.
    SetShuttingDown(true);
    EXPECT_TRUE(thread.WaitFor(10000));
}

TEST_P(StaleVisitors, ASitesAndAnAddresssVisitorsAreBoundedUntilTheSweeperDropsThem) {
    SetVisitorBounds({3, 2});
    const auto add = [&](const std::string& key, const std::string& address, int64_t age) {
        VisitorRecord record = Visitor(age);
        record.IpAddress = address;
        return AddVisitorRecord(key, record, [](VisitorRecord&) {});
    };
    EXPECT_EQ(add("A1", "10.0.0.1", 61), VisitorAdded::Added);
    EXPECT_EQ(add("A2", "10.0.0.1", 0), VisitorAdded::Added);
    EXPECT_EQ(add("A3", "10.0.0.1", 0), VisitorAdded::Refused);
    EXPECT_EQ(add("A2", "10.0.0.1", 0), VisitorAdded::Existing);
    EXPECT_EQ(add("B1", "10.0.0.2", 0), VisitorAdded::Added);
    EXPECT_EQ(add("C1", "10.0.0.3", 0), VisitorAdded::Refused);
    EXPECT_FALSE(Known("A3"));
    EXPECT_FALSE(Known("C1"));
    // A visitor that went gives its places back.
    m_sweeper.SweepOnce();
    EXPECT_FALSE(Known("A1"));
    // Dropping A1 freed one place for the address and one for the site. A3 takes both, so the site
    // is back at three and C1 is still refused.
    EXPECT_EQ(add("A3", "10.0.0.1", 0), VisitorAdded::Added);
    EXPECT_EQ(add("C1", "10.0.0.3", 0), VisitorAdded::Refused);
    // The bounds outlive the test's records, so they are put back to the defaults; the checks
    // above are EXPECTs, which do not return early and skip this.
    SetVisitorBounds({});
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {
// The second number in statm is the resident size in pages; with pages of 4096 bytes, 1000 pages
// make 4000 KiB. When the file cannot be read the result is 0, and the growth check in the test
// then fails.
long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm != nullptr) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
}  // namespace

// Under the address sanitizer freed memory stays in its quarantine, so this says nothing there.
TEST_P(StaleVisitors, TheMemoryOfManyGoneVisitorsGoesBackToTheSystem) {
    const long before = ResidentKiB();
    // 4000 records of 16 KiB hold about 62 MiB, well above the 32 MiB that must show up as growth
    // even if part of it fits into memory the process already had.
    constexpr int kVisitors = 4000;
    for (int i = 0; i < kVisitors; ++i) {
        VisitorRecord record = Visitor(61);
        // A first visit with a long user agent, as a flood of them brings.
        record.CurrentPage = "gid=demo&userAgent=" + std::string(16 * 1024, 'a' + i % 26);
        AddVisitorRecord("K" + std::to_string(i), record);
    }
    const long grown = ResidentKiB();
    ASSERT_GT(grown - before, 32 * 1024) << "the records took too little to measure";
    m_sweeper.SweepOnce();
    // Resident size falls only when pages return to the system, so merely freeing the records into
    // the allocator's pool would not pass. A quarter of the growth may stay.
    EXPECT_LT(ResidentKiB() - before, (grown - before) / 4)
        << "RSS KiB " << before << " -> " << grown << " -> " << ResidentKiB();
}
#endif

// TEST_P cases run only for the parameters they are instantiated with; without this line none of
// the tests above would run.
QM_INSTANTIATE_BACKENDS(StaleVisitors);
