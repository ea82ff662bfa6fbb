// Exact replies of the visitor requests through the real pipe, and the pipe acceptor's life.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "platform/pipe/PipeClient.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/process/Shutdown.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/VisitorClientPipesThread.h"
#include "tests/support/VisitorPipeHarness.h"

using namespace switchboard;

namespace {

// Each test starts with no connections, no visitors, an empty site-settings cache and blank
// database and geolocation settings. These live outside the fixture, so a visitor or agent left by
// one test would change the counts and names that the next one compares exactly.
class VisitorRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy is taken before the two settings are blanked, so TearDown puts back the values
        // from before the test, including those a test changes itself.
        m_savedSettings = Settings();
        Settings().ConnectionString.clear();
        Settings().GeoLocationKey.clear();
        ClearConnectionsForTesting();
        ClearRegistryForTesting();
        ClearSiteSettingsCache();
    }
    void TearDown() override {
        ClearConnectionsForTesting();
        ClearRegistryForTesting();
        ClearSiteSettingsCache();
        Settings() = m_savedSettings;
    }

    // A visitor of DEMO in a chat that Anna answered, invited by her a moment ago.
    void AddChattingVisitor(const std::string& key, const std::string& qmsuid) {
        // One clock reading serves all the times, which keeps their order fixed: called 20 seconds
        // ago, answered 10 seconds ago, invited 5 seconds ago, last polled now.
        const int64_t now = time(nullptr);
        VisitorRecord record;
        record.SiteName = "DEMO";
        // The two escaped bytes are the UTF-8 form of one letter, ë, and VNAME has to return them
        // unchanged.
        record.DisplayName = "Zo\xc3\xab";
        record.InvitingAgent = "ANNA@DEMO";
        record.InvitationTime = now - 5;
        record.InvitationText = u"<b>Hi</b>";
        record.AgentDisplayName = qm::Base64EncodeWide(u"Anna");
        // With qmsuid "U1" the key becomes "~U1@DEMO". A request with GID=demo and QMSUID=U1
        // reaches this chat, while QMSUID=U9 gets [QM_NULL].
        record.ChatKey = "~" + qmsuid + "@DEMO";
        record.ChatPageKey = record.ChatKey;
        record.ChatAgents = {"ANNA@DEMO", "BOB@DEMO"};
        record.ChatCalledTime = now - 20;
        record.ChatAnsweredTime = now - 10;
        record.LastChatPollTime = now;
        record.LastRequestTime = now;
        record.ChatState = kChatNewText;
        ASSERT_TRUE(AddVisitorRecord(key, record));
    }

    ServerSettings m_savedSettings;
};

// The reply is compared byte for byte, so it includes the closing "\r\n" of a normal answer; a
// plain "error" has no line end.
struct Case {
    std::string request;
    std::string reply;
};

}  // namespace

// The cases run in order against the same two visitors, and some requests change them. The
// repeated VCCSTATUS and VCCCTRL requests expect a different answer the second time, so they must
// stay in this order.
TEST_F(VisitorRequests, SmallRequestsAnswerExactly) {
    qmtest::AgentPeer anna("DEMO", "ANNA@DEMO");
    // Bob is signed in as AWY. He counts among all agents but not among the available ones, hence
    // "1 2" in the SOL_R replies for DEMO.
    qmtest::AgentPeer bob("DEMO", "BOB@DEMO", "AWY");
    // The property is a comma-separated list of Base64 names. Both agents are in Sales, yet the
    // department count expected is 1, because Bob is away.
    SetSiteConnectionProperty("DEMO", "ANNA@DEMO", "Departments",
                              qm::Base64EncodeWide(u"Sales") + "," + qm::Base64EncodeWide(u"Help"));
    SetSiteConnectionProperty("DEMO", "BOB@DEMO", "Departments", qm::Base64EncodeWide(u"Sales"));
    AddChattingVisitor("V1", "U1");
    // V2 has no display name, inviting agent or agent display name, so it draws the fallback
    // answers: "Visitor", [QM_NULL], 0 for ENG and "The agent is typing".
    VisitorRecord quiet;
    quiet.SiteName = "DEMO";
    quiet.LastRequestTime = time(nullptr);
    quiet.ChatState = kChatAgentJoined;
    quiet.ChatAnsweredTime = quiet.LastRequestTime;
    quiet.ChatAgents = {"ANNA@DEMO"};
    quiet.ChatPageKey = "~U2@DEMO";
    ASSERT_TRUE(AddVisitorRecord("V2", quiet));
    {
        // The pointers from FindVisitorLocked are used only while the map's mutex is held. The
        // block ends before the first request, so a handler that needs the map does not wait for
        // this thread.
        CMutexLock lock(&VisitorMapMutex);
        FindVisitorLocked("V2")->ToVisitorText = u"<i>hello</i>";
        FindVisitorLocked("V2")->PushedUrl = "http://demo.example/offer";
    }
    qmtest::VisitorPipe pipe;

    // The department is matched in its Base64 form and in exact case: the encoded "sales" and the
    // bare word Sales both count 0. SOL2 takes that form URL-encoded, SOL takes it as it is.
    const std::string sales = qm::Base64EncodeWide(u"Sales");
    const std::vector<Case> cases = {
        {"VER 2 TC", "VER 2 2\r\n"},
        {"VER 2", "error"},
        {"QUIT", "error"},
        {"vname 2 V1", "error"},  // command words are case-sensitive
        {"NOSUCH 2 V1 x", "error"},
        // Available agents, all agents, available agents of the department; the site in any case.
        {"SOL2 2 demo", "SOL_R 2 1 2 0\r\n"},
        {"SOL2 2 DEMO " + qm::UrlEncode(sales), "SOL_R 2 1 2 1\r\n"},
        {"SOL2 2 DEMO " + qm::UrlEncode(qm::Base64EncodeWide(u"sales")), "SOL_R 2 1 2 0\r\n"},
        {"SOL2 2 DEMO Sales", "SOL_R 2 1 2 0\r\n"},
        {"SOL 2 DEMO " + sales, "SOL_R 2 1 2 1\r\n"},
        {"SOL2 2 OTHER", "SOL_R 2 0 0 0\r\n"},
        {"SOL2 2", "error"},
        {"VNAME 2 V1", "Zo\xc3\xab\r\n"},
        {"VNAME 2 V2", "Visitor\r\n"},
        {"VNAME 2 NOBODY", "Visitor\r\n"},
        {"VNAME 2", "error"},
        {"ENG 2 V1", "1\r\n"},
        {"ENG 2 V2", "0\r\n"},
        {"ENG 2", "error"},
        {"AENG 2 demo V1", "ANNA@DEMO\r\n"},
        {"AENG 2 DEMO V2", "[QM_NULL]\r\n"},
        {"AENG 2 OTHER V1", "[QM_NULL]\r\n"},  // a visitor of another site is nobody here
        {"AENG 2 DEMO", "error"},
        {"AOC 2 V1 GID=demo&SID=V1&QMSUID=U1", "ANNA@DEMO,BOB@DEMO\r\n"},
        {"AOC 2 V1 GID=DEMO&SID=V1&QMSUID=U9", "[QM_NULL]\r\n"},
        {"AOC 2 V1 GID=DEMO&SID=V1", "error"},
        {"CCS 2 V1 GID=DEMO&SID=V1", "OK\r\n"},
        {"CCS 2 V1", "error"},
        {"WHOSTYPING 2 V1 demo",
         "WHOSTYPING_R 2 " + qm::Base64EncodeWide(u"Anna is typing") + "\r\n"},
        {"WHOSTYPING 2 V2 DEMO",
         "WHOSTYPING_R 2 " + qm::Base64EncodeWide(u"The agent is typing") + "\r\n"},
        {"WHOSTYPING 2 V1 OTHER",
         "WHOSTYPING_R 2 " + qm::Base64EncodeWide(u"The agent is typing") + "\r\n"},
        {"WHOSTYPING 2 V1", "error"},
        {"ENGAGEMSG 2 V1 DEMO", "ENGAGEMSG_R 2 " + qm::Base64EncodeWide(u"<b>Hi</b>") + "\r\n"},
        {"ENGAGEMSG 2 NOBODY DEMO",
         "ENGAGEMSG_R 2 " + qm::Base64EncodeWide(u"<QM_BLANK>") + "\r\n"},
        {"ENGAGEMSG 2 V1", "error"},
        // New text is reported once.
        {"VCCSTATUS 2 V1 gid=demo&sid=V1&qmsuid=U1&c=3", "VCC_R 2 1\r\n"},
        {"VCCSTATUS 2 V1 gid=demo&sid=V1&qmsuid=U1&c=4", "VCC_R 2 2\r\n"},
        {"VCCSTATUS 2 V1 gid=demo&sid=V1", "error"},
        // The waiting text and address are handed over once.
        {"VCCCTRL 2 V2 gid=DEMO&sid=V2&qmsuid=U2",
         "VCC_R 2 3 " + qm::Base64EncodeWide(u"<i>hello</i>") + " " +
             qm::Base64EncodeString("http://demo.example/offer") + "\r\n"},
        {"VCCCTRL 2 V2 gid=DEMO&sid=V2&qmsuid=U2", "VCC_R 2 2 <![CDATA[]]> <![CDATA[]]>\r\n"},
        {"VCCCTRL 2 NOBODY sid=NOBODY&qmsuid=U2", "VCC_R 2 2 <![CDATA[]]> <![CDATA[]]>\r\n"},
        {"VCCCTRL 2 V2 sid=V2", "error"},
        // Without a database or a web service: the empty location line.
        {"GEOCSV 2 demo 999.1.1.1", ",,,,,,,,\"\",\"\"\r\n"},
        {"GEOCSV 2 demo", "error"},
        {"TYPING 2 U1 GID=DEMO&QMSUID=U1&SID=V1", "OK\r\n"},
        {"TYPING 2 U1 GID=DEMO&QMSUID=U1", "error"},  // no visitor, no chat, no notice
        {"TYPING 2 U1 GID=DEMO", "error"},
        {"SVY 2 V1 suid", "error"},
        {"CE 2 V1 GID=DEMO&SID=V1", "error"},
        {"VMSG 5 V1 gid=DEMO&qmsuid=U1&qmsid=V1", "error"},
        {"TXP 2 V1 GID=DEMO&QMSUID=U1", "error"},
        {"VTCC 2 V1 url=x", "error"},  // no site
        {"VTCC 2 V1", "error"},
    };
    // A mismatch is reported with its request and the loop goes on, so one run shows all the wrong
    // replies.
    for (const Case& c : cases) {
        EXPECT_EQ(pipe.Ask(c.request), c.reply) << c.request;
    }
}

// Line breaks are removed, not replaced: "Zoe\r\nAgents: FAKE@DEMO" comes back as "ZoeAgents:
// FAKE@DEMO". A stored value therefore cannot add a second line to a reply.
TEST_F(VisitorRequests, EveryReplyIsOneLineWhateverTheValuesHold) {
    // Values with line breaks as they may stand in a record.
    VisitorRecord record;
    record.SiteName = "DEMO";
    record.LastRequestTime = time(nullptr);
    record.DisplayName = "Zoe\r\nAgents: FAKE@DEMO";
    record.InvitingAgent = "ANNA@DEMO\r\nX";
    record.ChatKey = "~U3@DEMO";
    // The breaks stand at the end of each agent's name, so the expected list also shows that the
    // comma between the names survives.
    record.ChatAgents = {"ANNA@DEMO\n", "BOB@DEMO\r"};
    ASSERT_TRUE(AddVisitorRecord("V3", record));
    qmtest::VisitorPipe pipe;
    const std::vector<Case> cases = {
        {"VNAME 2 V3", "ZoeAgents: FAKE@DEMO\r\n"},
        {"AENG 2 DEMO V3", "ANNA@DEMOX\r\n"},
        {"AOC 2 V3 GID=DEMO&SID=V3&QMSUID=U3", "ANNA@DEMO,BOB@DEMO\r\n"},
        // The echoed count too.
        {"VER 2\n3 TC", "VER 23 23\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pipe.Ask(c.request), c.reply) << c.request;
    }

    // A name given with line breaks is kept as one line, so every other use of it is one line
    // as well.
    EXPECT_EQ(pipe.Ask("VTCC 2 V4 gid=demo&url=x&DisplayName=Zoe%0D%0AAgents%3A%20FAKE@DEMO"),
              "VTU_R 2 2\r\n");
    // The test never added V4; the VTCC request made its record, with %0D%0A decoded to a line
    // break in the name.
    EXPECT_EQ(pipe.Ask("VNAME 2 V4"), "ZoeAgents: FAKE@DEMO\r\n");
    EXPECT_EQ(pipe.Ask("SVY 2 V5 suid gid=demo&qmvVID=Ann%0AAgents%3A%20FAKE"), "OK\r\n");
    VisitorRecord stored;
    // The record is read directly because VNAME removes line breaks from its own reply, as the V3
    // case shows, and so could not prove what is stored.
    ASSERT_TRUE(GetVisitorRecord("V5", stored));
    EXPECT_EQ(stored.DisplayName, "AnnAgents: FAKE");
}

// White space around a request is dropped before the command is read, while the reply keeps its
// "\r\n".
TEST_F(VisitorRequests, TrimmedRequestsAndRepliesMatchUntrimmedOnes) {
    qmtest::VisitorPipe pipe;
    std::string reply;
    platform::pipe::TransactOptions once;
    once.tries = 1;
    ASSERT_TRUE(platform::pipe::Transact(pipe.Path(), "VER 7 TC", reply, once));
    EXPECT_EQ(reply, "VER 7 7\r\n");
    ASSERT_TRUE(platform::pipe::Transact(pipe.Path(), "  \tVER 7 TC \r\n\r\n", reply, once));
    EXPECT_EQ(reply, "VER 7 7\r\n");
    // Called without the pipe: a request of white space alone is empty once trimmed, and gets
    // "error" like an unknown command.
    EXPECT_EQ(PipeRequestProc(" \r\n"), "error");
}

// QUIT is answered with "error" in both states, so the reply tells nothing; what differs is
// whether the acceptor's thread ends.
TEST_F(VisitorRequests, QuitEndsTheAcceptorOnlyAtShutDown) {
    qmtest::VisitorPipe pipe;
    EXPECT_EQ(pipe.Ask("QUIT"), "error");
    // The thread must still be running after 200 ms, and the next request shows that it also still
    // serves.
    EXPECT_FALSE(pipe.Thread().WaitFor(200));
    EXPECT_EQ(pipe.Ask("VER 2 TC"), "VER 2 2\r\n");

    SetShuttingDown(true);
    EXPECT_EQ(pipe.Ask("QUIT"), "error");
    EXPECT_TRUE(pipe.Thread().WaitFor(5000));
    // The socket file went with the acceptor.
    std::string reply;
    // With a single try the call reports the missing socket at once instead of trying again.
    platform::pipe::TransactOptions once;
    once.tries = 1;
    EXPECT_FALSE(platform::pipe::Transact(pipe.Path(), "VER 2 TC", reply, once));
}

// The acceptor is started once while its path is blocked, and has to come up by itself when the
// path becomes free.
TEST_F(VisitorRequests, ThePipeComesUpOnceItsPathCanBeServed) {
    nettest::TempDir folder;
    // A plain file stands where the socket must go: the pipe cannot be made yet.
    const std::string path = folder.File("quillmerevcpipe");
    { std::ofstream(path) << "x"; }
    const std::string savedPath = Settings().PipePath;
    Settings().PipePath = path;
    // SetUp does not touch this flag, and the QUIT test sets it to true, so it is cleared before
    // an acceptor is started here.
    SetShuttingDown(false);
    {
        // The inner block destroys the thread before the old path is restored and before the
        // temporary folder, declared earlier, goes away.
        CVisitorClientPipesThread thread;
        ASSERT_TRUE(thread.Start());
        EXPECT_FALSE(thread.WaitUntilListening(300));
        // Removing the plain file is the only change between the two waits; Start is not called
        // again.
        std::filesystem::remove(path);
        ASSERT_TRUE(thread.WaitUntilListening(5000));
        std::string reply;
        EXPECT_TRUE(platform::pipe::Transact(path, "VER 3 TC", reply));
        EXPECT_EQ(reply, "VER 3 3\r\n");
    }
    Settings().PipePath = savedPath;
}
