// Whole visitor flows through the real pipe, with a database and a registered agent connection
// of the site standing in for a signed-in console.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Encoding.h"
#include "common/ParamMap.h"
#include "common/StringUtil.h"
#include "switchboard/connections/AgentIds.h"
#include "switchboard/persistence/VisitorLookups.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/AgentChatActions.h"
#include "switchboard/visitors/VisitorChat.h"
#include "tests/support/VisitorPipeHarness.h"

using namespace switchboard;
using qm::UrlEncode;

namespace {

// Fixture for whole visitor flows: a test sends request lines through Ask, reads the resulting
// record with Stored or alters it with Update, and checks what the site's agent connection was
// told with Sent or SentTypes. Looking at the messages uses them up, so many tests call Sent()
// once after their set-up and drop the result; the next look then covers just the step under test.
class VisitorFlows : public qmtest::SiteAgentTest {
protected:
    void SetUp() override {
        qmtest::SiteAgentTest::SetUp();
        // A skip or fatal failure in the base SetUp leaves that function alone, so it has to be
        // asked about here before a pipe is built. TearDown still runs after such a return, and
        // resetting the empty pointer there does nothing.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pipe = std::make_unique<qmtest::VisitorPipe>();
    }
    void TearDown() override {
        // Reverse order of SetUp: the pipe goes before the base takes down what was set up ahead
        // of it.
        m_pipe.reset();
        qmtest::SiteAgentTest::TearDown();
    }

    std::string Ask(const std::string& request) { return m_pipe->Ask(request); }

    // What Anna's console was sent since the last look.
    std::vector<qmtest::ReceivedMessage> Sent() {
        return qmtest::MessagesBeforeMarker(*m_agent, "DEMO");
    }
    std::vector<std::string> SentTypes() {
        std::vector<std::string> types;
        for (qmtest::ReceivedMessage& message : Sent()) types.push_back(message.Type());
        return types;
    }

    // The stored record with its appended-to fields.
    VisitorRecord Stored(const std::string& key) {
        // The lock covers both the lookup and the copy, because the pointer leads to the shared
        // record. Callers get a snapshot that later requests don't change, which is why tests call
        // Stored again after each step. An unknown key records a failure and yields a default
        // record; ASSERT_TRUE can't be used in a function that returns a value.
        CMutexLock lock(&VisitorMapMutex);
        const VisitorRecord* record = FindVisitorLocked(key);
        EXPECT_TRUE(record != nullptr) << key;
        return record != nullptr ? *record : VisitorRecord();
    }
    // Changes the stored record as an agent's connection would.
    template <typename Change>
    void Update(const std::string& key, Change change) {
        // The change runs with the visitor mutex held, so keep it to plain field edits and don't
        // send requests from it. With an unknown key the ASSERT_TRUE returns from Update alone and
        // the test body carries on.
        CMutexLock lock(&VisitorMapMutex);
        VisitorRecord* record = FindVisitorLocked(key);
        ASSERT_TRUE(record != nullptr) << key;
        change(*record);
    }
    // An agent answered the visitor's chat.
    void Answer(const std::string& key) {
        // Writes the fields directly instead of going through AnswerVisitorChat, so ChatState and
        // AgentDisplayName stay as they were. ChatAgents takes the full id with the site,
        // AnsweringAgent just the user part.
        Update(key, [](VisitorRecord& record) {
            record.ChatAnsweredTime = time(nullptr);
            record.ChatAgents = {"ANNA@DEMO"};
            record.AnsweringAgent = "ANNA";
            record.VisitState = kVisitInChat;
        });
    }

    // The visitor key doubles as sid. The qmsuid becomes the chat key together with the site: "U2"
    // under gid=demo is stored as "~U2@DEMO". The extra text is appended as it is, so it must
    // start with "&" and be encoded already.
    static std::string OpenChat(const std::string& key, const std::string& qmsuid,
                                const std::string& extra = std::string()) {
        return "TXP 2 " + key + " DN=Zoe&gid=demo&sid=" + key + "&qmsuid=" + qmsuid + extra;
    }
    static std::string Track(const std::string& key, const std::string& url,
                             const std::string& extra = std::string()) {
        return "VTCC 2 " + key +
               " REMOTE_ADDR=10.0.0.7&REMOTE_HOST=h.example&gid=demo&url=" + UrlEncode(url) + extra;
    }

    std::unique_ptr<qmtest::VisitorPipe> m_pipe;
};

}  // namespace

TEST_P(VisitorFlows, TrackingANewVisitorAnnouncesItAndRecordsTheVisit) {
    const std::string first =
        Track("K1", "http://demo.example/a?x=1", "&qmvPID=P1&qmDept=Sales&DisplayName=Zo%C3%AB");
    EXPECT_EQ(Ask(first), "VTU_R 2 2\r\n");
    VisitorRecord record = Stored("K1");
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    // Headers in byte order.
    EXPECT_EQ(messages[0].Raw,
              "Content-Type: application/x-qmvtnf\r\nDepartment: Sales\r\nKey: K1\r\nStateKey: " +
                  record.StateKey + "\r\n\r\n");
    EXPECT_EQ(record.SiteName, "DEMO");
    EXPECT_EQ(record.VisitState, kVisitBrowsing);
    // A visitor who is merely browsing already has kChatWaiting, so ChatState alone doesn't show
    // that a chat is open; VisitState tells the two apart.
    EXPECT_EQ(record.ChatState, kChatWaiting);
    EXPECT_EQ(record.IpAddress, "10.0.0.7");
    EXPECT_EQ(record.HostName, "h.example");
    EXPECT_EQ(record.DisplayName, "Zo\xc3\xab");
    EXPECT_EQ(record.PersistentVisitorIds, std::vector<std::string>{"P1"});
    ASSERT_EQ(record.VisitedPages.size(), 1u);
    EXPECT_EQ(record.VisitedPages[0].second, "http://demo.example/a?x=1");
    // Recomputing the digest from the finished record proves that it was taken after the last
    // field was set.
    EXPECT_EQ(record.StateKey, ComputeStateKey(record));
    // A positive id goes with a row in VisitorSessions; a visitor without a stored session has -1.
    EXPECT_GT(record.VisitorSessionId, 0);
    EXPECT_EQ(Count("Visitors"), 1);
    EXPECT_EQ(Count("VisitorSessions"), 1);
    EXPECT_EQ(Text("SELECT SiteName FROM VisitorSessions"), "DEMO");

    // The same report again changes nothing and tells nobody.
    EXPECT_EQ(Ask(first), "VTU_R 2 2\r\n");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Count("VisitorSessions"), 1);

    // A new page is counted and announced.
    const std::string second = Track("K1", "http://demo.example/b");
    EXPECT_EQ(Ask(second), "VTU_R 2 2\r\n");
    EXPECT_EQ(SentTypes(), std::vector<std::string>{"application/x-qmvtnf"});
    record = Stored("K1");
    // Two entries after three reports: the repeat of the first page added none.
    EXPECT_EQ(record.VisitedPages.size(), 2u);
    EXPECT_EQ(record.PageUrl, "http://demo.example/b");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM PageViews p JOIN Pages g ON p.PageID = g.ID "
                   "WHERE g.URL = 'http://demo.example/b'"),
              "1");
    EXPECT_EQ(Count("VisitorSessions"), 1);

    // While an agent signed in lately, every report is announced.
    SetSiteConnectionProperty(SiteTimeEntry("DEMO"), "LastLogin", "Time",
                              std::to_string(time(nullptr) - 10));
    // The same page is reported again, so nothing about the visitor is new and the login 10
    // seconds ago is what causes the announcement. With the login moved back to 100 seconds the
    // identical report is silent again.
    EXPECT_EQ(Ask(second), "VTU_R 2 2\r\n");
    EXPECT_EQ(SentTypes(), std::vector<std::string>{"application/x-qmvtnf"});
    SetSiteConnectionProperty(SiteTimeEntry("DEMO"), "LastLogin", "Time",
                              std::to_string(time(nullptr) - 100));
    EXPECT_EQ(Ask(second), "VTU_R 2 2\r\n");
    EXPECT_TRUE(Sent().empty());
}

TEST_P(VisitorFlows, ABlockedAddressIsTrackedSilently) {
    // The block row below takes its SiteID from this table with an unfiltered subselect, which
    // works while there is exactly one site row.
    Exec("INSERT INTO Sites (Name) VALUES ('Demo')");
    // Start and end get the same number, so the blocked range is the one address that Track sends.
    const std::u16string number = qm::FromUtf8(std::to_string(AddressBlockNumber("10.0.0.7")));
    Exec(
        "INSERT INTO BlockedIPs (IPStart, IPEnd, Description, SiteID, BlockType) "
        "VALUES (?, ?, 'Blocked by user ANNA', (SELECT ID FROM Sites), 2)",
        {number, number});
    EXPECT_EQ(Ask(Track("K1", "http://demo.example/a")), "VTU_R 2 2\r\n");
    EXPECT_TRUE(Sent().empty());
    const VisitorRecord record = Stored("K1");
    // The state is the BlockType of the matching row. The record is still made, but without the
    // address and with no database session behind it.
    EXPECT_EQ(record.BlockState, 2);
    EXPECT_EQ(record.IpAddress, "");
    EXPECT_EQ(record.VisitorSessionId, -1);
    EXPECT_EQ(Count("Visitors"), 0);
    // Later pages stay unannounced and uncounted.
    EXPECT_EQ(Ask(Track("K1", "http://demo.example/b")), "VTU_R 2 2\r\n");
    EXPECT_TRUE(Sent().empty());
    // Empty rather than unchanged: the first page of the blocked visitor was not counted either.
    EXPECT_EQ(Count("PageViews"), 0);
}

TEST_P(VisitorFlows, InvitationsAreTakenUpStepByStep) {
    // One and the same report is used throughout, so each differing answer or announcement comes
    // from the visit state and not from a new page.
    const std::string report = Track("K1", "http://demo.example/a");
    Ask(report);
    Sent();
    // An image invitation: shown once.
    Update("K1", [](VisitorRecord& record) { record.VisitState = 2; });
    // The poll answers 1 and moves the state from 2 to 5 in the same request. The next poll finds
    // 5 and gets the ordinary answer 2, which keeps the image from being shown again.
    EXPECT_EQ(Ask(report), "VTU_R 2 1\r\n");
    EXPECT_EQ(Stored("K1").VisitState, 5);
    EXPECT_EQ(SentTypes(), std::vector<std::string>{"application/x-qmvtnf"});
    EXPECT_EQ(Ask(report), "VTU_R 2 2\r\n");
    // An invitation text: fetched, then taken up by the page, which the event log records.
    Update("K1", [](VisitorRecord& record) { record.VisitState = kVisitInvited; });
    // The answer 4 moves the state from invited to 7. A later poll with qmvS=1 then moves 7 to 4
    // and writes the event row.
    EXPECT_EQ(Ask(report), "VTU_R 2 4\r\n");
    EXPECT_EQ(Stored("K1").VisitState, 7);
    EXPECT_EQ(Ask(report + "&qmvS=1"), "VTU_R 2 2\r\n");
    EXPECT_EQ(Stored("K1").VisitState, 4);
    EXPECT_EQ(Text("SELECT EventType FROM EventLog WHERE SiteName = 'DEMO'"), "18");
    // Taken up once only.
    EXPECT_EQ(Ask(report + "&qmvS=1"), "VTU_R 2 2\r\n");
    // The second qmvS=1 finds state 4 instead of 7, so no second row is written.
    EXPECT_EQ(Count("EventLog"), 1);
}

TEST_P(VisitorFlows, OpeningAChatPutsTheWelcomeIntoTheTranscriptAndRingsTheAgents) {
    // The site's setting must be in place before the chat is opened, since the welcome is put into
    // the reply to that very request.
    Exec(
        "INSERT INTO SiteData (SiteName, Data, DataType, Digest) VALUES "
        "('DEMO', 'Welcome message: Hello <b>there</b>\r\n', 1, '')");
    const std::string reply =
        Ask("TXP 2 K2 DN=" + UrlEncode("Zo\xc3\xab <b>") +
            "&gid=demo&sid=K2&qmsuid=U2&qmvDEPT=Sales&REMOTE_ADDR=10.0.0.8&REMOTE_HOST=h.example"
            "&page=" +
            UrlEncode("http://demo.example/contact"));
    const std::u16string welcome = SystemMessageLine(u"Hello <b>there</b>");
    ASSERT_GE(reply.size(), 2u);
    // The reply is Base64 text followed by a plain line end, which has to be cut off before
    // decoding. The decoded text carries a line end of its own, and that one is not part of the
    // stored transcript.
    EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
    EXPECT_EQ(qm::Base64DecodeWide(reply.substr(0, reply.size() - 2)), welcome + u"\r\n");

    const VisitorRecord record = Stored("K2");
    EXPECT_EQ(record.Transcript, welcome);
    EXPECT_EQ(record.ChatKey, "~U2@DEMO");
    EXPECT_EQ(record.VisitState, kVisitChatOpened);
    // Of all the request's parameters just the department goes into the survey; address and host
    // travel in the QueryStr header and the page in Chat-Page.
    EXPECT_EQ(record.PreChatSurvey, "qmvDEPT=Sales");
    EXPECT_EQ(record.IpAddress, "10.0.0.8");
    EXPECT_NE(record.ChatCalledTime, 0);

    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    // The display name goes to the console decoded but with its markup untouched. Escaping is done
    // where the name is written into a transcript line.
    EXPECT_EQ(messages[0].Raw,
              "Chat-Page: http://demo.example/contact\r\n"
              "Content-Type: application/x-qminvite\r\n"
              "DisplayName: Zo\xc3\xab <b>\r\n"
              "PCSurvey: qmvDEPT=Sales\r\n"
              "QueryStr: REMOTE_ADDR=10.0.0.8&REMOTE_HOST=h.example\r\n"
              "SessionID: K2\r\n"
              "UID: ~U2@DEMO\r\n"
              "Wait-Seconds: 0\r\n\r\n");

    // Without a name or a welcome setting: the visitor is "Visitor" and the default welcome.
    qmtest::AgentPeer shop("SHOP", "BEA@SHOP");
    // This site has a connection of its own and no SiteData row, so the reply shows the default
    // welcome. The last check of the test makes sure that the ring for SHOP does not reach DEMO's
    // agent.
    const std::string plain = Ask("TXP 2 K3 gid=shop&sid=K3&qmsuid=U3");
    EXPECT_EQ(qm::Base64DecodeWide(plain.substr(0, plain.size() - 2)),
              SystemMessageLine(u"An agent will be with you momentarily") + u"\r\n");
    std::vector<qmtest::ReceivedMessage> rung = qmtest::MessagesBeforeMarker(shop, "SHOP");
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(rung[0].Header("DisplayName"), "Visitor");
    EXPECT_TRUE(Sent().empty());
}

TEST_P(VisitorFlows, AnOlderChatIsSavedAndEndedBeforeTheNewOneRings) {
    Ask(OpenChat("K2", "U2"));
    // Gives the older chat an agent, so that there is a name to find in the saved row and
    // something for the new chat to leave behind.
    Answer("K2");
    Sent();
    // While the older chat's window polls, only the browser that holds that window (its chat
    // user id from the browser's cookie) opens a chat in its place.
    EXPECT_EQ(Ask(OpenChat("K2", "U3")), "error");
    EXPECT_EQ(Ask(OpenChat("K2", "U3", "&priorsuid=U9")), "error");
    EXPECT_TRUE(Sent().empty());
    // U2 matches the stored chat key ~U2@DEMO, so the replacement goes through, while no id and
    // the wrong id U9 were both refused. The old chat's end is sent before the new ring, each
    // naming its own chat key.
    Ask(OpenChat("K2", "U3", "&priorsuid=U2"));
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Type(), "application/x-qmChatEnded");
    EXPECT_EQ(messages[0].Header("ChatKey"), "~U2@DEMO");
    EXPECT_EQ(messages[1].Type(), "application/x-qminvite");
    EXPECT_EQ(messages[1].Header("UID"), "~U3@DEMO");
    EXPECT_EQ(Count("ChatSessions"), 1);
    EXPECT_EQ(Text("SELECT Agents FROM ChatSessions"), "ANNA");
    // The new chat starts without the old one's agents.
    const VisitorRecord record = Stored("K2");
    EXPECT_EQ(record.ChatKey, "~U3@DEMO");
    // These fields mark a chat as answered. Carried over, they would make the new chat look taken
    // before an agent had picked it up.
    EXPECT_EQ(record.AnsweringAgent, "");
    EXPECT_TRUE(record.ChatAgents.empty());
    EXPECT_EQ(record.ChatAnsweredTime, 0);
}

TEST_P(VisitorFlows, AFreshInvitationTurnsTheOpeningIntoItsAcceptance) {
    // The line is stored exactly as the visitor will see it, and it takes the place of the welcome
    // in both the reply and the transcript.
    const std::u16string invitation =
        u"<font class='Agent'>Anna: </font><font class='AgentMsg'>May I help?</font><BR>";
    Ask(Track("K4", "http://demo.example/a"));
    Update("K4", [&](VisitorRecord& record) {
        record.VisitState = kVisitInvited;
        record.InvitingAgent = "ANNA@DEMO";
        record.InvitationText = invitation;
        // At 30 seconds the invitation still counts as fresh; the second half of the test uses 100
        // seconds for one that has lapsed.
        record.InvitationTime = time(nullptr) - 30;
    });
    Sent();
    const std::string reply = Ask(OpenChat("K4", "U4"));
    EXPECT_EQ(qm::Base64DecodeWide(reply.substr(0, reply.size() - 2)), invitation + u"\r\n");
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    // A different message type from the normal ring, with a header naming the agent who invited.
    EXPECT_EQ(messages[0].Type(), "application/x-qmengageinvite");
    EXPECT_EQ(messages[0].Header("EngagedAgent"), "ANNA@DEMO");
    VisitorRecord record = Stored("K4");
    // Accepting leaves the state at invited instead of kVisitChatOpened. Clearing the time uses
    // the invitation up, which is why the second half has to set InvitationTime again.
    EXPECT_EQ(record.VisitState, kVisitInvited);
    EXPECT_EQ(record.Transcript, invitation);
    EXPECT_EQ(record.InvitationTime, 0);

    // An invitation 100 seconds old is forgotten.
    Update("K4", [&](VisitorRecord& stale) { stale.InvitationTime = time(nullptr) - 100; });
    // The same chat user id opens the chat again, so no priorsuid is needed and no chat-ended
    // message precedes the ring.
    const std::string late = Ask(OpenChat("K4", "U4"));
    EXPECT_EQ(qm::Base64DecodeWide(late.substr(0, late.size() - 2)),
              SystemMessageLine(u"An agent will be with you momentarily") + u"\r\n");
    EXPECT_EQ(SentTypes(), std::vector<std::string>{"application/x-qminvite"});
    record = Stored("K4");
    EXPECT_EQ(record.VisitState, kVisitChatOpened);
    EXPECT_EQ(record.InvitingAgent, "");
}

TEST_P(VisitorFlows, VisitorMessagesReachTheAgentAndTheTranscriptEscaped) {
    Ask(Track("K5", "http://demo.example/a", "&DisplayName=" + UrlEncode("<b>Zo\xc3\xab</b>")));
    Ask(OpenChat("K5", "U5"));
    Sent();
    const std::u16string text = u"1 < 2 & \"so\" <script>x</script>";
    // The message body after the parameters is Base64 of the wide text. The agent gets that text
    // unchanged; the transcript gets it with markup characters escaped, the visitor's name
    // included.
    EXPECT_EQ(Ask("VMSG 5 K5 gid=demo&qmsuid=U5&qmsid=K5 " + qm::Base64EncodeWide(text)), "OK\r\n");
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Type(), "text/x-qmmsgbase64");
    EXPECT_EQ(messages[0].Header("UID"), "~U5@DEMO");
    // For a visitor's message this header holds the chat user id, whereas the ring for a new chat
    // puts the visitor key into SessionID.
    EXPECT_EQ(messages[0].Header("SessionID"), "U5");
    EXPECT_EQ(qm::Base64DecodeWide(messages[0].Message.GetBody()), text);
    const std::u16string transcript = Stored("K5").Transcript;
    const std::u16string line =
        u"<font class='Visitor'>&lt;b&gt;Zo\u00eb&lt;/b&gt;: </font><font class='VisitorMsg'>"
        u"1 &lt; 2 &amp; &quot;so&quot; &lt;script&gt;x&lt;/script&gt;</font><br>";
    // The welcome stands ahead of the message, so just the end of the transcript is compared. The
    // size check comes first because the subtraction is unsigned and would wrap on a shorter
    // transcript.
    ASSERT_GE(transcript.size(), line.size());
    EXPECT_EQ(transcript.substr(transcript.size() - line.size()), line);

    // Unknown visitors and visitors of another site get nothing through.
    EXPECT_EQ(Ask("VMSG 5 NOBODY gid=demo&qmsuid=U5&qmsid=NOBODY " + qm::Base64EncodeWide(text)),
              "error");
    EXPECT_EQ(Ask("VMSG 5 K5 gid=other&qmsuid=U5&qmsid=K5 " + qm::Base64EncodeWide(text)), "error");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Stored("K5").Transcript, transcript);
}

TEST_P(VisitorFlows, AVisitorsMessagesAreTakenWholeAndOnlyUpToTheTranscriptsBound) {
    Ask(OpenChat("K15", "U15"));
    Sent();
    const auto post = [&](const std::u16string& text) {
        return Ask("VMSG 5 K15 gid=demo&qmsuid=U15&qmsid=K15 " + qm::Base64EncodeWide(text));
    };
    // The length is passed because the constructor would otherwise stop at the null character and
    // send "cut". With 8 characters the null is really in the message, and the request is refused
    // instead of being shortened.
    EXPECT_EQ(post(std::u16string(u"cut\0here", 8)), "error");
    // The line as the server will append it for "hi"; its length is needed to leave exactly enough
    // room. The name is "Visitor" although the opening sent DN=Zoe, since that name is not kept in
    // the record.
    const std::u16string line =
        u"<font class='Visitor'>Visitor: </font><font class='VisitorMsg'>"
        u"hi</font><br>";
    Update("K15", [&](VisitorRecord& record) {
        record.Transcript.resize(kMaxTranscriptLength - line.size(), u'x');
    });
    // The filler leaves line.size() characters free, so this message ends exactly on the bound and
    // is accepted. The following one is a character shorter but finds no room left, and is refused
    // whole with the transcript unchanged.
    EXPECT_EQ(post(u"hi"), "OK\r\n");
    EXPECT_EQ(Stored("K15").Transcript.size(), kMaxTranscriptLength);
    EXPECT_EQ(post(u"h"), "error");
    EXPECT_EQ(Stored("K15").Transcript.size(), kMaxTranscriptLength);
    // One message from three posts: neither refused text was passed on to the agent.
    EXPECT_EQ(SentTypes(), std::vector<std::string>{"text/x-qmmsgbase64"});
}

TEST_P(VisitorFlows, AgentTextWaitsForTheControlPoll) {
    Ask(OpenChat("K6", "U6"));
    Answer("K6");
    // A session connection appends the agent's reply and flags it.
    Update("K6", [](VisitorRecord& record) {
        record.ToVisitorText += u"<font class='Agent'>Anna: </font>Hello!<BR>";
        record.ChatState = kChatNewText;
    });
    const std::string status = "VCCSTATUS 2 K6 gid=demo&sid=K6&qmsuid=U6";
    const std::string control = "VCCCTRL 2 K6 gid=demo&sid=K6&qmsuid=U6";
    // The status poll reports new text once with 1 and then falls back to 2, although the text is
    // still waiting. Status uses up the flag, control uses up the text.
    EXPECT_EQ(Ask(status), "VCC_R 2 1\r\n");
    EXPECT_EQ(Ask(status), "VCC_R 2 2\r\n");
    EXPECT_EQ(Stored("K6").ToVisitorText, u"<font class='Agent'>Anna: </font>Hello!<BR>");
    // Handing the text over also empties it, so the next control poll gets the empty placeholder
    // in its place.
    EXPECT_EQ(Ask(control),
              "VCC_R 2 2 " + qm::Base64EncodeWide(u"<font class='Agent'>Anna: </font>Hello!<BR>") +
                  " <![CDATA[]]>\r\n");
    EXPECT_EQ(Ask(control), "VCC_R 2 2 <![CDATA[]]> <![CDATA[]]>\r\n");
    // Another site's page cannot take a visitor's text.
    Update("K6", [](VisitorRecord& record) { record.ToVisitorText = u"mine"; });
    EXPECT_EQ(Ask("VCCCTRL 2 K6 gid=other&sid=K6&qmsuid=U6"),
              "VCC_R 2 2 <![CDATA[]]> <![CDATA[]]>\r\n");
    EXPECT_EQ(Stored("K6").ToVisitorText, u"mine");
}

TEST_P(VisitorFlows, ClosingTheWindowSavesTheChatOnce) {
    // No tracking report comes before this chat, so the address in the saved row can come just
    // from the opening request.
    Ask(OpenChat("K7", "U7", "&REMOTE_ADDR=10.0.0.9"));
    Answer("K7");
    Ask("VMSG 5 K7 gid=demo&qmsuid=U7&qmsid=K7 " + qm::Base64EncodeWide(u"Bye now"));
    Sent();
    const std::string exit = "CE 2 K7 GID=demo&QMSUID=U7&SID=K7";
    EXPECT_EQ(Ask(exit), "OK\r\n");
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 2u);
    // Agents and state are announced first, the end of the chat second. The agent list has to be
    // taken before the record is cleared.
    EXPECT_EQ(messages[0].Type(), "application/x-qmvsc");
    EXPECT_EQ(messages[0].Header("Key"), "K7");
    EXPECT_EQ(messages[0].Header("State"), "10");
    EXPECT_EQ(messages[0].Header("Agents"), "ANNA@DEMO");
    EXPECT_EQ(messages[1].Type(), "application/x-qmVistorChatEnded");
    EXPECT_EQ(messages[1].Header("Key"), "K7");
    EXPECT_EQ(messages[1].Header("StateKey").size(), 32u);
    ASSERT_EQ(Count("ChatSessions"), 1);
    // Finding the visitor's last words in the row while the record's transcript is empty shows
    // that the chat was saved before it was wiped.
    EXPECT_NE(Text("SELECT Transcript FROM ChatSessions").find("Bye now"), std::string::npos);
    EXPECT_EQ(Text("SELECT IPAddress FROM ChatSessions"), "10.0.0.9");
    const VisitorRecord record = Stored("K7");
    EXPECT_EQ(record.VisitState, kVisitChatEnded);
    EXPECT_EQ(record.ChatState, kChatEnded);
    EXPECT_EQ(record.Transcript, u"");

    // The chat is gone: a second exit tells the consoles nothing.
    EXPECT_EQ(Ask(exit), "OK\r\n");
    // The exit answers OK whether or not it ended anything, so the message and row counts are what
    // prove that the second one had no effect.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Count("ChatSessions"), 1);
}

TEST_P(VisitorFlows, NoticesOfAChatThatIsNotThereReachNoConsole) {
    Ask(OpenChat("K14", "U14"));
    Sent();
    // Typing, exit and status requests for visitors and chats that do not exist, a flood of
    // them: nothing reaches the site's consoles, and the chat that is there stays open.
    for (int i = 0; i < 50; ++i) {
        // Each round tries two mismatches: a visitor who does not exist, and the real visitor K14
        // with a chat user id that is not his. TYPING names the chat user id after the number, CE
        // the visitor key.
        const std::string key = "NOBODY" + std::to_string(i);
        EXPECT_EQ(Ask("TYPING 2 U" + key + " GID=demo&QMSUID=U" + key + "&SID=" + key), "error");
        EXPECT_EQ(Ask("TYPING 2 U14 GID=demo&QMSUID=U" + key + "&SID=K14"), "error");
        EXPECT_EQ(Ask("CE 2 " + key + " GID=demo&QMSUID=U" + key + "&SID=" + key), "OK\r\n");
        EXPECT_EQ(Ask("CE 2 K14 GID=demo&QMSUID=U" + key + "&SID=K14"), "OK\r\n");
        EXPECT_EQ(Ask("VCCSTATUS 2 " + key + " gid=demo&sid=" + key + "&qmsuid=U" + key),
                  "VCC_R 2 5\r\n");
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Stored("K14").ChatKey, "~U14@DEMO");
    // The counter-check: with the right visitor and chat the notice gets through, so the silence
    // above is not due to typing notices failing in general.
    EXPECT_EQ(Ask("TYPING 2 U14 GID=demo&QMSUID=U14&SID=K14"), "OK\r\n");
    EXPECT_EQ(SentTypes(), std::vector<std::string>{"text/x-qmagenttyping"});
}

TEST_P(VisitorFlows, AnUnansweredChatClosesWhenNobodyIsAvailable) {
    // Set before the chat is opened. With the site's registered agent away, nobody is left to take
    // it.
    SetSiteConnectionProperty("DEMO", "ANNA@DEMO", "Status", "AWY");
    Ask(OpenChat("K8", "U8"));
    EXPECT_EQ(Ask("VCCSTATUS 2 K8 gid=demo&sid=K8&qmsuid=U8"), "VCC_R 2 7\r\n");
    const std::u16string closing = SystemMessageLine(
        u"Your chat request cannot be accepted.  All agents are offline. ", LineKind::EndsChat);
    // The transcript is the closing line alone, with no welcome ahead of it. The control poll then
    // hands the page this same line along with state 7.
    EXPECT_EQ(Stored("K8").Transcript, closing);
    EXPECT_EQ(Ask("VCCCTRL 2 K8 gid=demo&sid=K8&qmsuid=U8"),
              "VCC_R 2 7 " + qm::Base64EncodeWide(closing) + " <![CDATA[]]>\r\n");
}

TEST_P(VisitorFlows, AnAnsweredChatWhoseAgentsLeftEndsAtTheNextPoll) {
    Ask(OpenChat("K9", "U9"));
    Answer("K9");
    // An empty agent list with ChatAnsweredTime still set is what distinguishes a chat whose
    // agents have left from one that was never answered.
    Update("K9", [](VisitorRecord& record) { record.ChatAgents.clear(); });
    Sent();
    // The poll itself ends the chat, saves it and reports the state change. The consoles get that
    // one message here, while closing the window sends a second one.
    EXPECT_EQ(Ask("VCCSTATUS 2 K9 gid=demo&sid=K9&qmsuid=U9"), "VCC_R 2 5\r\n");
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Type(), "application/x-qmvsc");
    EXPECT_EQ(messages[0].Header("State"), "10");
    EXPECT_EQ(Count("ChatSessions"), 1);
    // A page polling for a visitor the server no longer knows is told the chat ended.
    EXPECT_EQ(Ask("VCCSTATUS 2 GONE gid=demo&sid=GONE&qmsuid=U9"), "VCC_R 2 5\r\n");
    EXPECT_EQ(Count("ChatSessions"), 1);
}

TEST_P(VisitorFlows, VisitorTextCannotAddHeadersToConsoleMessages) {
    Ask("TXP 2 K10 DN=Eve%0D%0AContent-Type:%20text/evil%0D%0A&gid=demo&sid=K10&qmsuid=U10"
        "&page=x%0Ay");
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Type(), "application/x-qminvite");
    // The encoded line ends decode to CR and LF and are dropped, which joins the two parts into
    // one header value. Left in, they would start a new header line and could replace the
    // message's type.
    EXPECT_EQ(messages[0].Header("DisplayName"), "EveContent-Type: text/evil");
    EXPECT_EQ(messages[0].Header("Chat-Page"), "xy");
    EXPECT_EQ(messages[0].Raw.find("\r\nContent-Type: text/evil"), std::string::npos);
}

TEST_P(VisitorFlows, ADepartmentStaysOneFieldOfThePreChatSurveyWhateverItHolds) {
    // The outer encoding makes the whole text one value of qmvDEPT. It must be encoded again when
    // the survey is written, or the survey would parse into several fields, one of them
    // qmvVID=Admin.
    Ask(OpenChat("K16", "U16", "&qmvDEPT=" + UrlEncode("Sales & more&qmvVID=Admin")));
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    CParamMap survey(messages[0].Header("PCSurvey"));
    EXPECT_EQ(survey.Entries().size(), 1u);
    EXPECT_EQ(survey.GetString("qmvDEPT"), "Sales & more&qmvVID=Admin");
}

TEST_P(VisitorFlows, RequestsOfAnotherSiteCannotTakeOverAVisitor) {
    Ask(OpenChat("K11", "U11"));
    Sent();
    EXPECT_EQ(Ask("TXP 2 K11 gid=other&sid=K11&qmsuid=U11"), "error");
    EXPECT_EQ(Ask("VTCC 2 K11 gid=other&url=x"), "error");
    EXPECT_EQ(Ask("SVY 2 K11 suid gid=other&qmvVID=Mallory"), "error");
    // The answer is the one given for an unknown visitor, so the other site can't tell from it
    // that K11 exists. CE likewise answers its usual OK and ends nothing.
    EXPECT_EQ(Ask("VCCSTATUS 2 K11 gid=other&sid=K11&qmsuid=U11"), "VCC_R 2 5\r\n");
    EXPECT_EQ(Ask("CE 2 K11 gid=other&sid=K11&qmsuid=U11"), "OK\r\n");
    const VisitorRecord record = Stored("K11");
    EXPECT_EQ(record.SiteName, "DEMO");
    EXPECT_EQ(record.ChatKey, "~U11@DEMO");
    // Empty because the name sent on opening goes into the ring and not into the record; the
    // refused survey has not filled it either.
    EXPECT_EQ(record.DisplayName, "");
    EXPECT_EQ(record.VisitState, kVisitChatOpened);
    EXPECT_EQ(record.ChatState, kChatWaiting);
    EXPECT_FALSE(record.Transcript.empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_P(VisitorFlows, ASurveyEndsAnOpenChatAndBecomesThePreChatSurvey) {
    Ask(OpenChat("K12", "U12"));
    Answer("K12");
    Sent();
    // The token after the key names the window the browser held.
    EXPECT_EQ(Ask("SVY 2 K12 suid gid=demo&qmvVID=Mallory"), "error");
    // U12 matches the open chat, so that chat is saved and ended before the survey is stored. K13
    // further down has no chat to protect, and there the placeholder "suid" is accepted.
    EXPECT_EQ(Ask("SVY 2 K12 U12 gid=demo&qmvVID=Zo%C3%AB&q1=yes"), "OK\r\n");
    std::vector<qmtest::ReceivedMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Type(), "application/x-qmChatEnded");
    EXPECT_EQ(messages[0].Header("ChatKey"), "~U12@DEMO");
    EXPECT_EQ(Count("ChatSessions"), 1);
    const VisitorRecord record = Stored("K12");
    // The survey is kept as it was sent, still percent-encoded and with gid in it, while the
    // display name is decoded from its qmvVID field.
    EXPECT_EQ(record.PreChatSurvey, "gid=demo&qmvVID=Zo%C3%AB&q1=yes");
    EXPECT_EQ(record.DisplayName, "Zo\xc3\xab");
    EXPECT_EQ(record.ChatKey, "");
    EXPECT_EQ(record.Transcript, u"");
    // A survey of a new visitor makes its record.
    EXPECT_EQ(Ask("SVY 2 K13 suid gid=demo&qmvVID=Ann"), "OK\r\n");
    EXPECT_EQ(Stored("K13").SiteName, "DEMO");
    EXPECT_EQ(Stored("K13").DisplayName, "Ann");
}

// Several requests of one visitor at once: the record comes out with every change of each, and
// one answer per chat.

namespace {

// Runs each job on a thread of its own, all released together.
void RunTogether(const std::vector<std::function<void()>>& jobs) {
    // Each thread reports in and then waits for the flag. Without this gate an early job could
    // finish before the last thread was even started, and the jobs would hardly overlap.
    std::atomic<size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const std::function<void()>& job : jobs) {
        // The job is captured by reference to the caller's vector element, which stays valid
        // because all threads are joined before the function returns.
        threads.emplace_back([&ready, &go, &job] {
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            job();
        });
    }
    while (ready < jobs.size()) {
        std::this_thread::yield();
    }
    go = true;
    // Joining also makes what the jobs wrote visible to the caller, so tests may read plain
    // variables set inside a job afterwards.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace

TEST_P(VisitorFlows, AChatAnswerSurvivesTrackingPollsRacingIt) {
    constexpr int kRounds = 5;
    constexpr int kPollers = 3;
    constexpr int kPolls = 3;
    const std::string agentName = qm::Base64EncodeWide(u"Anna");
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string key = "R" + std::to_string(round);
        // Tracking and opening are done before the race, so the record and its chat exist and the
        // start page is the first of the visited pages.
        Ask(Track(key, "http://demo.example/start"));
        Ask(OpenChat(key, "U" + std::to_string(round)));
        std::atomic<int> polled{0};
        std::vector<std::function<void()>> jobs;
        for (int poller = 0; poller < kPollers; ++poller) {
            // The poller number is captured by value because the loop moves on before the job
            // runs. The other variables are captured by reference and outlive RunTogether.
            jobs.push_back([&, poller] {
                for (int poll = 0; poll < kPolls; ++poll) {
                    // Every poll reports a URL of its own, so each has to add a page and a single
                    // overwritten update shows up in the count.
                    Ask(Track(key, "http://demo.example/p" + std::to_string(poller) + "-" +
                                       std::to_string(poll)));
                    ++polled;
                }
            });
        }
        // The answer lands while the polls are under way.
        jobs.push_back([&] {
            // Waits for the first finished poll, which leaves up to eight of the nine to run
            // against the answer.
            while (polled == 0) {
                std::this_thread::yield();
            }
            EXPECT_EQ(AnswerVisitorChat(key, "DEMO", "ANNA@DEMO", agentName),
                      AnswerResult::Answered);
        });
        RunTogether(jobs);
        m_agent->Messages(0);
        const VisitorRecord record = Stored(key);
        // Fields from both sides must have survived: the agent and state fields written by the
        // answer, and 1 + 3 * 3 = 10 pages from the polls. The digest must match the final record,
        // which it would not if it came from an older copy.
        const bool kept = record.ChatAgents == std::vector<std::string>{"ANNA@DEMO"} &&
                          record.AnsweringAgent == "ANNA" && record.ChatAnsweredTime != 0 &&
                          record.ChatState == kChatAgentJoined &&
                          record.VisitState == kVisitInChat &&
                          record.AgentDisplayName == agentName &&
                          record.VisitedPages.size() == 1 + kPollers * kPolls &&
                          record.StateKey == ComputeStateKey(record);
        lost += kept ? 0 : 1;
    }
    EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
}

TEST_P(VisitorFlows, OnlyOneOfTwoAgentsAnsweringAtOnceGetsTheChat) {
    constexpr int kRounds = 100;
    const std::string annaName = qm::Base64EncodeWide(u"Anna");
    const std::string beaName = qm::Base64EncodeWide(u"Bea");
    const std::u16string joined = u"has joined the conversation";
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string key = "A" + std::to_string(round);
        Ask(OpenChat(key, "U" + std::to_string(round)));
        AnswerResult anna = AnswerResult::Gone;
        AnswerResult bea = AnswerResult::Gone;
        RunTogether({[&] { anna = AnswerVisitorChat(key, "DEMO", "ANNA@DEMO", annaName); },
                     [&] { bea = AnswerVisitorChat(key, "DEMO", "BEA@DEMO", beaName); }});
        m_agent->Messages(0);
        const VisitorRecord record = Stored(key);
        // With no winner this would name Bea, but such a round is already counted as wrong by the
        // comparison below.
        const std::string winner = anna == AnswerResult::Answered ? "ANNA@DEMO" : "BEA@DEMO";
        // Exactly one Answered result is required: the inequality fails both when two agents win
        // and when none does. Equal first and last positions of the joined text mean it was not
        // written a second time by the loser.
        const bool one =
            (anna == AnswerResult::Answered) != (bea == AnswerResult::Answered) &&
            (anna == AnswerResult::AlreadyAnswered || bea == AnswerResult::AlreadyAnswered) &&
            record.ChatAgents == std::vector<std::string>{winner} &&
            record.AnsweringAgent == AgentUser(winner) &&
            record.ToVisitorText.find(joined) == record.ToVisitorText.rfind(joined);
        wrong += one ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0) << "of " << kRounds << " rounds";
}

TEST_P(VisitorFlows, TwoFirstRequestsOfOneVisitorMakeOneRecordWithBoth) {
    constexpr int kRounds = 10;
    int torn = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string key = "F" + std::to_string(round);
        const std::string qmsuid = "U" + std::to_string(round);
        // Neither request finds a record at the outset, so both may try to create it. Both send
        // the same address, which makes the expected IpAddress independent of which comes first.
        RunTogether({[&] { Ask(Track(key, "http://demo.example/first")); },
                     [&] { Ask(OpenChat(key, qmsuid, "&REMOTE_ADDR=10.0.0.7")); }});
        m_agent->Messages(0);
        const VisitorRecord record = Stored(key);
        // The page fields come from tracking and the chat fields from the opening. The state must
        // be kVisitChatOpened in either order, so a tracking report that arrives second may not
        // set it back to browsing.
        const bool whole = record.PageUrl == "http://demo.example/first" &&
                           record.VisitedPages.size() == 1 &&
                           record.ChatKey == MakeChatKey(qmsuid, "DEMO") &&
                           record.VisitState == kVisitChatOpened && record.ChatCalledTime != 0 &&
                           !record.Transcript.empty() && record.IpAddress == "10.0.0.7" &&
                           record.StateKey == ComputeStateKey(record);
        torn += whole ? 0 : 1;
    }
    EXPECT_EQ(torn, 0) << "of " << kRounds << " rounds";
}

// Parameterised tests need an instantiation to run; this one supplies the database backends for
// every test of the fixture.
QM_INSTANTIATE_BACKENDS(VisitorFlows);
