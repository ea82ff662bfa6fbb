// Visit and chat state changes, and the applet connections that hear of them.

#include "switchboard/visitors/VisitorChat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/AppletRegistry.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "tests/support/VisitorPipeHarness.h"

using namespace switchboard;

namespace {

// The settings and the three registries belong to the process, so each test starts with them
// emptied and leaves them so. Clearing them afterwards also lets go of connections whose peers
// ended with the test body.
class VisitorChat : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedSettings = Settings();
        Settings().ConnectionString.clear();
        ClearConnectionsForTesting();
        ClearRegistryForTesting();
        ClearAppletConnectionsForTesting();
    }
    void TearDown() override {
        ClearAppletConnectionsForTesting();
        ClearConnectionsForTesting();
        ClearRegistryForTesting();
        Settings() = m_savedSettings;
    }
    // A missing record fails the test but does not stop it: the caller goes on with a default
    // record.
    static VisitorRecord Stored(const std::string& key) {
        VisitorRecord copy;
        EXPECT_TRUE(GetVisitorRecord(key, copy));
        return copy;
    }

    // The raw text the peer receives up to and including the line.
    static std::string LinesUntil(qmtest::AgentPeer& peer, const std::string& line) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A line may arrive in parts, so the text is gathered until it contains the line. After
        // ten seconds whatever came is returned, and the caller's comparison then shows it. As
        // callers compare the whole text, anything received before the line fails them too.
        while (text.find(line) == std::string::npos && std::chrono::steady_clock::now() < end) {
            text += peer.RawText(20);
        }
        return text;
    }

    ServerSettings m_savedSettings;
};

}  // namespace

TEST_F(VisitorChat, SetVisitStateStoresTheLeadingNumberAndTellsTheSite) {
    qmtest::AgentPeer anna("DEMO", "ANNA@DEMO");
    VisitorRecord record;
    record.SiteName = "DEMO";
    record.ChatAgents = {"ANNA@DEMO", "BOB@DEMO"};
    AddVisitorRecord("K1", record);
    const struct {
        const char* text;
        int32_t state;
    } cases[] = {{"6", 6}, {"-3", 1}, {"abc", 0}, {"", 0}, {" 12x", 12}};
    for (const auto& c : cases) {
        SetVisitState("K1", "DEMO", c.text);
        const VisitorRecord stored = Stored("K1");
        EXPECT_EQ(stored.VisitState, c.state) << c.text;
        // The state key is derived from the record, so it has to be computed anew with each change
        // of state; a stale one would differ here.
        EXPECT_EQ(stored.StateKey, ComputeStateKey(stored)) << c.text;
        std::vector<qmtest::ReceivedMessage> messages = qmtest::MessagesBeforeMarker(anna, "DEMO");
        ASSERT_EQ(messages.size(), 1u) << c.text;
        EXPECT_EQ(messages[0].Raw,
                  "Agents: ANNA@DEMO,BOB@DEMO\r\nContent-Type: application/x-qmvsc\r\n"
                  "Key: K1\r\nState: " +
                      std::to_string(c.state) + "\r\n\r\n");
    }
    // A visitor who is gone is still announced.
    SetVisitState("GONE", "DEMO", "10");
    std::vector<qmtest::ReceivedMessage> messages = qmtest::MessagesBeforeMarker(anna, "DEMO");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Header("Key"), "GONE");
    // The agents are taken from the record, so without one the header is sent empty.
    EXPECT_EQ(messages[0].Header("Agents"), "");
}

TEST_F(VisitorChat, ChatStatesReachTheChatPagesAppletFirst) {
    qmtest::AgentPeer applet("APPLETS", "applet-K1");  // any connection object will do
    RegisterAppletConnection("K1", applet.Shared(), "");
    VisitorRecord record;
    record.SiteName = "DEMO";
    AddVisitorRecord("K1", record);
    SetChatState("K1", kChatAgentJoined);
    // The last number on the line is the chat state: kChatAgentJoined goes out as 3, kChatNewText
    // as 1 and kChatRefused as 8.
    EXPECT_EQ(LinesUntil(applet, "VSC 1 3\r\n"), "VSC 1 3\r\n");
    EXPECT_EQ(Stored("K1").ChatState, kChatAgentJoined);
    // Without a record the applet still hears of it.
    SetChatState("K2", kChatEnded);
    EXPECT_FALSE(NotifyApplet("K2", kChatEnded));
    // Another key's state never reaches the applet: the next line of its own key comes first.
    ASSERT_TRUE(NotifyApplet("K1", kChatNewText));
    EXPECT_EQ(LinesUntil(applet, "VSC 1 1\r\n"), "VSC 1 1\r\n");
}

TEST_F(VisitorChat, AReplacedAppletConnectionNeverRemovesItsSuccessor) {
    qmtest::AgentPeer first("APPLETS", "applet-1");
    qmtest::AgentPeer second("APPLETS", "applet-2");
    RegisterAppletConnection("K1", first.Shared(), "");
    RegisterAppletConnection("K1", second.Shared(), "");
    // The connection is passed along with the key, and the entry goes only if that connection
    // still holds it. A replaced connection that closes late would otherwise cut off the page that
    // took over.
    EXPECT_FALSE(UnregisterAppletConnection("K1", &first.Connection()));
    EXPECT_TRUE(NotifyApplet("K1", kChatNewText));
    EXPECT_EQ(second.RawText(), "VSC 1 1\r\n");
    EXPECT_EQ(first.RawText(), "");
    // Registering again under another key leaves the first key.
    RegisterAppletConnection("K2", second.Shared(), "", "K1");
    EXPECT_FALSE(NotifyApplet("K1", kChatNewText));
    EXPECT_TRUE(NotifyApplet("K2", kChatRefused));
    EXPECT_EQ(second.RawText(), "VSC 1 8\r\n");
    EXPECT_TRUE(UnregisterAppletConnection("K2", &second.Connection()));
    EXPECT_FALSE(NotifyApplet("K2", kChatRefused));
}

TEST_F(VisitorChat, AKeyStaysWithItsPageAgainstAnotherAddressUntilItCloses) {
    qmtest::AgentPeer first("APPLETS", "applet-1");
    qmtest::AgentPeer second("APPLETS", "applet-2");
    ASSERT_TRUE(RegisterAppletConnection("K1", first.Shared(), "10.0.0.1"));
    // While the holder is open, a different address is turned away and the entry is left as it
    // was, which the next lines show: the text still goes to first alone.
    EXPECT_FALSE(RegisterAppletConnection("K1", second.Shared(), "10.0.0.2"));
    EXPECT_TRUE(NotifyApplet("K1", kChatNewText));
    EXPECT_EQ(first.RawText(), "VSC 1 1\r\n");
    EXPECT_EQ(second.RawText(), "");
    // The same address is the same page reopened: it takes over.
    EXPECT_TRUE(RegisterAppletConnection("K1", second.Shared(), "10.0.0.1"));
    EXPECT_TRUE(NotifyApplet("K1", kChatAgentJoined));
    EXPECT_EQ(second.RawText(), "VSC 1 3\r\n");
    // A holder that is closing keeps nothing.
    second.Connection().Close();
    // The address differs from the one that held K1, so this succeeds only because the holder has
    // closed.
    EXPECT_TRUE(RegisterAppletConnection("K1", first.Shared(), "10.0.0.2"));
}

TEST_F(VisitorChat, EndingAChatTwiceEndsItOnce) {
    qmtest::AgentPeer anna("DEMO", "ANNA@DEMO");
    VisitorRecord record;
    record.SiteName = "DEMO";
    record.Transcript = u"x";
    record.AnsweringAgent = "ANNA";
    AddVisitorRecord("K1", record);
    // Ending sets both the chat state and the visit state and empties the transcript and the
    // answering agent, so a second call finds no chat left in the record.
    EndChatSession("K1", "DEMO");
    VisitorRecord stored = Stored("K1");
    EXPECT_EQ(stored.ChatState, kChatEnded);
    EXPECT_EQ(stored.VisitState, kVisitChatEnded);
    EXPECT_EQ(stored.Transcript, u"");
    EXPECT_EQ(stored.AnsweringAgent, "");
    EndChatSession("K1", "DEMO");
    std::vector<std::string> types;
    for (qmtest::ReceivedMessage& message : qmtest::MessagesBeforeMarker(anna, "DEMO"))
        types.push_back(message.Type());
    // Over both calls the site gets two visit-state messages and nothing of another kind:
    // repeating the end announces the state again but brings no further chat message.
    EXPECT_EQ(types, (std::vector<std::string>{"application/x-qmvsc", "application/x-qmvsc"}));
}

TEST(VisitorChatTexts, SystemLinesAndEscaping) {
    EXPECT_EQ(SystemMessageLine(u"Hi"),
              u"<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;Hi</div>");
    // EndsChat only appends a marker after the closed div; the visible line is the same as for an
    // ordinary message.
    EXPECT_EQ(
        SystemMessageLine(u"Bye", LineKind::EndsChat),
        u"<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;Bye</div><!-- Chat Ended -->");
    // The ampersand is escaped as well, so an entity a visitor typed shows up as typed. It has to
    // be replaced before or together with the other characters, or the ampersands of their new
    // entities would be escaped a second time.
    EXPECT_EQ(EscapeChatText(u"<a href=\"x\">&amp;</a>"),
              u"&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");
    EXPECT_EQ(MakeChatKey("U1", "DEMO"), "~U1@DEMO");
}
