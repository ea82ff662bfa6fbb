/*
 * Tests the live state: visitor records by key, with their copying, updating, sweeping and
 * locking, and the site map with its agent counts and login times. Records go in through
 * AddVisitorRecord and are then read as copies, or in place under VisitorMapMutex where a copy
 * would leave fields out. The state is process-wide, so the fixture clears it around each test.
 * One test uses threads and promises to show which callers a held record keeps waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "switchboard/registry/LiveRegistry.h"

using namespace switchboard;

class LiveRegistry : public ::testing::Test {
protected:
    void SetUp() override { ClearRegistryForTesting(); }
    void TearDown() override { ClearRegistryForTesting(); }
};

TEST_F(LiveRegistry, GetCopiesAllButTheAppendedFieldsAndAbsentKeysResetTimes) {
    VisitorRecord stored;
    stored.SiteName = "DEMO";
    stored.ToVisitorText = u"<b>hi</b>";
    stored.PushedUrl = "http://example.com/";
    stored.Transcript = u"t";
    stored.ChatAgents = {"ANNA@DEMO"};
    // A poll time of now lets the record pass the Fresh check below.
    stored.LastChatPollTime = time(nullptr);
    ASSERT_TRUE(AddVisitorRecord("K1", stored));
    // A key in use refuses a second record, and the first one stays, as the copy below shows.
    EXPECT_FALSE(AddVisitorRecord("K1", VisitorRecord()));

    VisitorRecord copy;
    copy.ToVisitorText = u"mine";
    ASSERT_TRUE(GetVisitorRecord("K1", copy, PageCheck::Fresh));
    EXPECT_EQ(copy.SiteName, "DEMO");
    EXPECT_EQ(copy.Transcript, u"t");
    EXPECT_EQ(copy.ChatAgents, std::vector<std::string>{"ANNA@DEMO"});
    // The two fields for text and address on their way to the visitor are not copied: the caller's
    // own text survives, and PushedUrl stays empty although the stored record has one.
    EXPECT_EQ(copy.ToVisitorText, u"mine");
    EXPECT_EQ(copy.PushedUrl, "");

    VisitorRecord absent;
    absent.LastRequestTime = 5;
    absent.VisitorSessionId = 9;
    absent.SiteName = "kept";
    EXPECT_FALSE(GetVisitorRecord("nobody", absent));
    // For an absent key the request time goes back to 0 and the session ID to -1, while a field
    // such as SiteName keeps what the caller had.
    EXPECT_EQ(absent.LastRequestTime, 0);
    EXPECT_EQ(absent.VisitorSessionId, -1);
    EXPECT_EQ(absent.SiteName, "kept");
}

TEST_F(LiveRegistry, FreshPageRequirementFailsAfter45SecondsButStillCopies) {
    VisitorRecord stored;
    // One second past the limit of 45; a clock that moves on during the test only makes the poll
    // older.
    stored.LastChatPollTime = time(nullptr) - 46;
    stored.DisplayName = "Ann";
    AddVisitorRecord("K", stored);
    VisitorRecord copy;
    EXPECT_FALSE(GetVisitorRecord("K", copy, PageCheck::Fresh));
    // The false result speaks of the page's age alone, so the copy is filled all the same.
    EXPECT_EQ(copy.DisplayName, "Ann");
    EXPECT_TRUE(GetVisitorRecord("K", copy));
}

TEST_F(LiveRegistry, UpdateChangesTheStoredRecordAndLeavesTheRest) {
    VisitorRecord stored;
    stored.VisitStartTime = 100;
    stored.Transcript = u"kept transcript";
    stored.ToVisitorText = u"pending";
    stored.VisitorSessionId = 7;
    stored.BlockState = 2;
    stored.LastChatTime = 50;
    AddVisitorRecord("K", stored);

    bool ran = false;
    EXPECT_FALSE(UpdateVisitorRecord("other", [&](VisitorRecord&) { ran = true; }));
    EXPECT_FALSE(ran);
    {
        // FindVisitorLocked expects the map to be held. The block ends that hold before the next
        // update, which needs one of the stripes.
        CMutexLock lock(&VisitorMapMutex);
        EXPECT_EQ(FindVisitorLocked("other"), nullptr);
    }

    // The change works on the record itself, the fields a copy leaves out included.
    ASSERT_TRUE(UpdateVisitorRecord("K", [](VisitorRecord& record) {
        record.ToVisitorText += u" and more";
        record.VisitState = kVisitInChat;
        record.DisplayName = "Bob";
    }));
    // Held to the end of the test, because the reference below points into the stored record and
    // not to a copy.
    CMutexLock lock(&VisitorMapMutex);
    ASSERT_NE(FindVisitorLocked("K"), nullptr);
    const VisitorRecord& after = *FindVisitorLocked("K");
    EXPECT_EQ(after.ToVisitorText, u"pending and more");
    EXPECT_EQ(after.VisitState, kVisitInChat);
    EXPECT_EQ(after.DisplayName, "Bob");
    EXPECT_EQ(after.VisitStartTime, 100);
    EXPECT_EQ(after.Transcript, u"kept transcript");
    EXPECT_EQ(after.VisitorSessionId, 7);
    EXPECT_EQ(after.BlockState, 2);
    EXPECT_EQ(after.LastChatTime, 50);
}

TEST_F(LiveRegistry, RecordsASweepTakesOutAreGoneFromEveryLookupAndTheirKeysComeBack) {
    const int kVisitors = 200;
    for (int i = 0; i < kVisitors; ++i) {
        VisitorRecord record;
        record.VisitorSessionId = i;
        ASSERT_TRUE(AddVisitorRecord("V" + std::to_string(i), record));
    }
    // Small slices, so that the walk goes on after holds in which the map changed.
    ScanVisitorRecords(3, [](const std::string&, std::unique_ptr<VisitorRecord>& record) {
        // Resetting the pointer is how the callback takes a record out. The even IDs 0 to 198 go,
        // which leaves 100 of the 200.
        if (record->VisitorSessionId % 2 == 0) {
            record.reset();
        }
    });
    EXPECT_EQ(CountVisitorRecords(), static_cast<size_t>(kVisitors / 2));
    for (int i = 0; i < kVisitors; ++i) {
        const std::string key = "V" + std::to_string(i);
        VisitorRecord copy;
        EXPECT_EQ(GetVisitorRecord(key, copy), i % 2 == 1) << key;
        if (i % 2 == 1) {
            EXPECT_EQ(copy.VisitorSessionId, i);
        }
    }

    // A key taken out is free for a new record, which every lookup then finds.
    VisitorRecord again;
    // The first V0 had the ID 0, so 1000 proves that the lookups reach the new record and not a
    // remnant of the old.
    again.VisitorSessionId = 1000;
    ASSERT_TRUE(AddVisitorRecord("V0", again));
    ASSERT_TRUE(UpdateVisitorRecord("V0", [](VisitorRecord& record) { record.BlockState = 2; }));
    VisitorRecord copy;
    ASSERT_TRUE(GetVisitorRecord("V0", copy));
    EXPECT_EQ(copy.VisitorSessionId, 1000);
    EXPECT_EQ(copy.BlockState, 2);
    EXPECT_EQ(CountVisitorRecords(), static_cast<size_t>(kVisitors / 2 + 1));
}

// One thread stops inside an update of K0 and so holds its stripe. The test then checks that
// another stripe's visitor is served, that a visitor of the same stripe and a lock of the whole
// map wait, and that both finish after the release.
TEST_F(LiveRegistry, AHoldOfOneVisitorsRecordKeepsOnlyTheWholeMapAndItsStripeWaiting) {
    // Three visitors: two whose records share a stripe, one in another.
    const std::string held = "K0";
    std::string sameStripe;
    std::string otherStripe;
    // Tries K1, K2 and so on and keeps the first key that shares K0's stripe and the first that
    // does not, so the test does not depend on how keys are spread over the stripes.
    for (int i = 1; sameStripe.empty() || otherStripe.empty(); ++i) {
        const std::string key = "K" + std::to_string(i);
        std::string& slot = VisitorStripe(key) == VisitorStripe(held) ? sameStripe : otherStripe;
        if (slot.empty()) {
            slot = key;
        }
    }
    for (const std::string& key : {held, sameStripe, otherStripe}) {
        ASSERT_TRUE(AddVisitorRecord(key, VisitorRecord()));
    }

    // holding reports that the callback runs with the stripe held; release lets it return.
    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        UpdateVisitorRecord(held, [&](VisitorRecord&) {
            holding.set_value();
            released.wait();
        });
    });
    // Without this wait the checks below could run before the holder has its stripe.
    holding.get_future().wait();

    // Another stripe's visitor is served while the hold lasts.
    EXPECT_TRUE(UpdateVisitorRecord(otherStripe, [](VisitorRecord& r) { r.DisplayName = "Bo"; }));
    VisitorRecord copy;
    EXPECT_TRUE(GetVisitorRecord(otherStripe, copy));
    EXPECT_EQ(copy.DisplayName, "Bo");
    // The held stripe and the whole map are not.
    auto sameStripeDone = std::async(
        std::launch::async, [&] { return UpdateVisitorRecord(sameStripe, [](VisitorRecord&) {}); });
    // Locking the whole map takes the stripes in order and stops at the held one, keeping those
    // before it. The checks on the other stripe therefore come first, or they could wait too.
    auto wholeMapDone = std::async(std::launch::async, [&] {
        CMutexLock lock(&VisitorMapMutex);
        return FindVisitorLocked(held) != nullptr;
    });
    // A timeout means that the call is still waiting. The first check gives both calls 200 ms, so
    // the second needs no time of its own.
    EXPECT_EQ(sameStripeDone.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(wholeMapDone.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Has to come before the join and both get calls, which would otherwise wait forever.
    release.set_value();
    holder.join();
    EXPECT_TRUE(sameStripeDone.get());
    EXPECT_TRUE(wholeMapDone.get());
    EXPECT_EQ(CountVisitorRecords(), 3u);
}

TEST_F(LiveRegistry, StateKeyIsMd5OfTheDisplayedFields) {
    VisitorRecord r;
    r.VisitState = 6;
    r.CurrentPage = "url=x";
    r.AnsweringAgent = "ANNA";
    r.ChatKey = "~1@DEMO";
    r.PageUrl = "x";
    r.InvitingAgent = "B";
    r.DisplayName = "Ann";
    r.PreChatSurvey = "q=1";
    r.ChatAgents = {"A@DEMO", "B@DEMO"};
    // The fields are joined without separators in this order: visit state, current page, answering
    // agent, chat key, page URL, inviting agent, display name, pre-chat survey and then the chat's
    // agents.
    EXPECT_EQ(ComputeStateKey(r), qm::Md5Hex("6url=xANNA~1@DEMOxBAnnq=1A@DEMOB@DEMO"));
    VisitorRecord same = r;
    same.Transcript = u"not displayed";
    EXPECT_EQ(ComputeStateKey(same), ComputeStateKey(r));
}

TEST_F(LiveRegistry, ResetChatClearsTheAnswer) {
    VisitorRecord r;
    r.ChatState = kChatAgentTyping;
    r.ChatAnsweredTime = 5;
    r.PushedUrl = "u";
    r.ToVisitorText = u"t";
    r.ChatAgents = {"A"};
    r.AnsweringAgent = "A";
    r.ChatKey = "stays";
    ResetChat(r);
    // The chat goes back to waiting for an agent and loses what belonged to the answer, but keeps
    // its key.
    EXPECT_EQ(r.ChatState, kChatWaiting);
    EXPECT_EQ(r.ChatAnsweredTime, 0);
    EXPECT_TRUE(r.PushedUrl.empty() && r.ToVisitorText.empty() && r.ChatAgents.empty() &&
                r.AnsweringAgent.empty());
    EXPECT_EQ(r.ChatKey, "stays");
}

TEST_F(LiveRegistry, SiteMapPropertiesCopiesAndLastLogin) {
    SetSiteConnectionProperty("DEMO", "B@DEMO", "Status", "NLN");
    SetSiteConnectionProperty("DEMO", "A@DEMO", "Status", "AWY");
    SiteConnections copy = CopySiteConnections("DEMO");
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.begin()->first, "A@DEMO");          // ascending name order
    EXPECT_TRUE(CopySiteConnections("demo").empty());  // names compare exactly

    RemoveSiteConnection("DEMO", "A@DEMO");
    // Removing from an unknown site does nothing, and the count below shows that DEMO is not
    // touched.
    RemoveSiteConnection("NOSITE", "A@DEMO");
    EXPECT_EQ(CopySiteConnections("DEMO").size(), 1u);

    EXPECT_EQ(GetLastLoginTime(SiteTimeEntry("DEMO")), "");
    // The login time lies in the same map as the agents, under a site name of its own:
    // SiteTimeEntry turns DEMO into TimeDEMO, with LastLogin as the connection name and Time as
    // the property.
    SetSiteConnectionProperty(SiteTimeEntry("DEMO"), "LastLogin", "Time", "1767225600");
    EXPECT_EQ(GetLastLoginTime("TimeDEMO"), "1767225600");
    RemoveSiteEntry("TimeDEMO");
    EXPECT_EQ(GetLastLoginTime("TimeDEMO"), "");
}

TEST_F(LiveRegistry, CountSiteAgentsByStatusAndBase64Department) {
    std::string sales = qm::Base64EncodeWide(u"Sales");
    std::string support = qm::Base64EncodeWide(u"Support");
    SetSiteConnectionProperty("DEMO", "A@DEMO", "Status", "NLN");
    SetSiteConnectionProperty("DEMO", "A@DEMO", "Departments", sales + "," + support);
    SetSiteConnectionProperty("DEMO", "B@DEMO", "Status", "BRB");
    SetSiteConnectionProperty("DEMO", "B@DEMO", "Departments", support);
    SetSiteConnectionProperty("DEMO", "C@DEMO", "Status", "AWY");
    SetSiteConnectionProperty("DEMO", "C@DEMO", "Departments", sales);
    // Status compares with case, so this agent counts in the total but not as available. That
    // makes 4 agents and 2 available, A with NLN and B with BRB.
    SetSiteConnectionProperty("DEMO", "D@DEMO", "Status", "nln");

    struct Case {
        std::string department;
        int inDepartment;
    };
    // Departments match by their encoded text: support finds A and B, while a different case or
    // the plain name finds nobody.
    const Case cases[] = {
        {sales, 1},  // C is away and does not count
        {support, 2},
        {qm::Base64EncodeWide(u"sales"), 0},
        {"Sales", 0},
    };
    for (const Case& c : cases) {
        // The start values of -1 show that both counts are written and not merely left alone.
        int total = -1, available = -1, inDepartment = 0;
        CountSiteAgents("DEMO", total, available, &c.department, &inDepartment);
        EXPECT_EQ(total, 4);
        EXPECT_EQ(available, 2);
        EXPECT_EQ(inDepartment, c.inDepartment) << c.department;
    }
    int total = 5, available = 5;
    // Without a department both last arguments may be null, and an unknown site sets the counts to
    // 0.
    CountSiteAgents("EMPTY", total, available, nullptr, nullptr);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(available, 0);
}

TEST(VisitState, LeadingNumberNegativeBecomesOne) {
    // Leading blanks and a plus sign are accepted and text after the digits is ignored, so " 7x"
    // gives 7; text without a number gives 0.
    const std::pair<std::string, int> cases[] = {{"10", 10}, {" 7x", 7},  {"-3", 1},
                                                 {"", 0},    {"word", 0}, {"+2", 2}};
    for (const auto& [text, state] : cases) {
        EXPECT_EQ(ParseVisitState(text), state) << text;
    }
}
