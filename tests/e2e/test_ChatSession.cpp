// The chat page's logic against the real system: switchboard with its database, qmvc.so in
// isapihost, a visitor scripted over HTTP and the agents' sign-in connections scripted. The
// pages run on the console's real session connection. What the open-chats view and the agents'
// group chat will do around a page (handing it the visitor's lines from the agent connection,
// taking a transferred chat, ending a page whose visitor left) the test does in their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "console/chat/ChatText.h"
#include "console/chat/tests/RealSessionPage.h"
#include "tests/e2e/GatewaySystem.h"
#include "tests/support/LogCapture.h"

using agenttest::Received;

namespace {

constexpr const char* kAlice = "ALICE@SITEA";
constexpr const char* kBob = "BOB@SITEA";
const std::string kChatKey = "~u1@SITEA";
const std::string kRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil Arial;}}\\viewkind4\\uc1\\pard\\f0"
    "\\fs20 see it\\par\r\n}";

class ChatSession : public e2etest::GatewaySystem {
protected:
    void Seed() override {
        GatewaySystem::Seed();
        ASSERT_TRUE(servertest::AddTestAgent(m_db, e2etest::kSite, "bob", u"Bob", "bob pw"));
    }

    std::unique_ptr<agenttest::ScriptedAgent> Agent(const std::string& id, const char* password) {
        auto agent = std::make_unique<agenttest::ScriptedAgent>();
        EXPECT_TRUE(agent->Connect(m_agentPort));
        EXPECT_TRUE(agent->SignInAndRegister(id, password)) << m_server->Log();
        return agent;
    }

    // A visitor on the site's page who opens the chat window; its session id.
    std::string OpenChat() {
        const httptest::HttpResult script = AskGateway("/quillmere/?t=vjs&gid=SITEA");
        std::smatch id;
        EXPECT_TRUE(std::regex_search(script.body, id, std::regex("m_qmSID = \"([0-9a-f]{32})\"")));
        const std::string sid = id[1].str();
        AskGateway("/quillmere/?t=qmvt&gid=SITEA&qmvPID=p1&url=http%3A%2F%2Fshop&sid=" + sid);
        AskGateway("/quillmere/?t=trp&gid=SITEA&qmsuid=u1&sid=" + sid);
        return sid;
    }

    // What the visitor's chat page collects, poll after poll, until it holds the text.
    bool VisitorSees(const std::string& sid, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            m_seen += AskGateway("/quillmere/?qmsuid=u1&gid=SITEA&t=vcctl&sid=" + sid +
                                 "&dt=" + std::to_string(++m_poll))
                          .body;
            if (m_seen.find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The visitor's chat agents as a console learns them from the visitor's information.
    static std::string ChatAgents(agenttest::ScriptedAgent& agent, const std::string& sid) {
        agent.SendMessage("SVR", agenttest::MakeMessage("application/x-visitorinforequest",
                                                        {{"Visitor-Key", sid}}));
        Received r;
        if (!agent.WaitFor(
                [&](const Received& item) {
                    return item.frame &&
                           item.Message().GetHeader("Content-Type") == "application/x-qmvtinfo" &&
                           item.Message().GetHeader("Key") == sid;
                },
                r)) {
            return "(no answer)";
        }
        return r.Message().GetHeader("Agents");
    }

    static void MakePage(chattest::TlsPage& page, const char* agentId, const char* name) {
        page.app.agentId = agentId;
        page.app.ownName = name;
        page.app.visitorNames[kChatKey] = "Zoe";
        page.app.names[kAlice] = "Alice";
        page.app.names[kBob] = "Bob";
    }

    static bool Has(const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    qmtest::LogCapture m_log;  // the console connections' debug lines stay out of the output
    console::CHeadlessUiThread m_ui;
    std::string m_seen;
    int m_poll = 0;
};

TEST_P(ChatSession, AChatAcceptedTalkedTransferredAndClosed) {
    auto alice = Agent(kAlice, e2etest::kPassword);
    auto bob = Agent(kBob, "bob pw");
    const std::string sid = OpenChat();
    Received invite;
    ASSERT_TRUE(alice->WaitForMessage("application/x-qminvite", invite));
    ASSERT_EQ(invite.Message().GetHeader("UID"), kChatKey);
    ASSERT_EQ(invite.Message().GetHeader("SessionID"), sid);

    // Alice accepts: the page's own session, the visitor hears she joined.
    chattest::TlsPage first(m_ui, false);
    MakePage(first, kAlice, "Alice");
    bool connected = false;
    first.Run([&] {
        first.logic->AddParticipant(kChatKey);
        first.window.SetChatKey(kChatKey);
        first.logic->SetChatterId(kChatKey);
        first.logic->SetVisitorKey(sid);
        first.logic->OnWindowCreated();
        connected = first.logic->ConnectSession(kChatKey, m_agentPort);
    });
    ASSERT_TRUE(connected);
    ASSERT_TRUE(first.WaitUntil([&] { return first.logic->IsSignedIn(); })) << m_server->Log();
    EXPECT_TRUE(VisitorSees(sid, "Alice has joined the conversation")) << m_seen;

    // Her line reaches the visitor as HTML, escaped, with the link and the picture.
    first.Run([&] { first.logic->OnSend("see http://a.com. :) a<b", kRtf); });
    const std::string line =
        chat::AgentLineHtml("Alice",
                            "see <a target=\"_blank\" href=\"http://a.com\">http://a.com</a>.<IMG "
                            "SRC='qmimg/emoticon0.gif' ALT=':)'> a&lt;b");
    EXPECT_TRUE(VisitorSees(sid, line)) << m_seen;

    // The visitor's line comes on Alice's sign-in connection and goes to the page.
    httptest::HttpRequest post;
    post.method = "POST";
    post.target = "/quillmere/";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.body = "gid=SITEA&t=vmx&qmmsg=Hello%20there&qmsuid=u1&qmsid=" + sid;
    EXPECT_EQ(httptest::Fetch(m_gatewayPort, post).body, "<html><head></head><body></body></html>");
    Received text;
    ASSERT_TRUE(alice->WaitForMessage("text/x-qmmsgbase64", text));
    first.Run([&] {
        first.logic->OnChatText(text.Message().GetHeader("UID"), text.Message().GetBody());
    });
    EXPECT_TRUE(Has(first.ViewCalls(), "Remote(,Zoe,Hello there)"));

    // The transfer to Bob: the request on Alice's sign-in connection, Bob's page joins.
    first.Run([&] {
        first.view.transferTo = kBob;
        first.logic->OnTransfer();
    });
    ASSERT_TRUE(Has(first.app.Calls(), "TransferRequest(BOB@SITEA," + kChatKey + "," + sid + ")"));
    ASSERT_TRUE(alice->SendMessage(
        kBob, agenttest::MakeMessage(
                  "application/x-transferrequest",
                  {{"Visitor-UID", kChatKey}, {"VisitorKey", sid}, {"Agent-UID", kAlice}})));
    Received request;
    ASSERT_TRUE(bob->WaitForMessage("application/x-transferrequest", request));
    chattest::TlsPage second(m_ui, false);
    MakePage(second, kBob, "Bob");
    second.Run([&] {
        second.logic->SetCallType(chat::kCallTransfer);
        second.logic->SetJoining(true);
        second.logic->AddParticipant(kChatKey);
        second.window.SetChatKey(request.Message().GetHeader("Visitor-UID"));
        second.logic->SetChatterId(kChatKey);
        second.logic->SetVisitorKey(request.Message().GetHeader("VisitorKey"));
        second.logic->JoinSession(qm::SaltedMd5Hex(std::string("127.0.0.1") + kBob), kChatKey,
                                  m_agentPort, "SID");
        second.logic->SendTransferComplete(request.Message().GetHeader("Agent-UID"));
    });
    // The page's queue is tried again every second, as its window's timer would.
    ASSERT_TRUE(second.WaitUntil([&] {
        second.timers.Advance(1000);
        return second.logic->QueuedCount() == 0;
    })) << m_server->Log();
    // Alice's page hears the transfer is done and ends her part; the server names Bob only.
    ASSERT_TRUE(first.WaitUntil([&] { return !first.logic->HasLiveSession(); }));
    ASSERT_TRUE(first.WaitUntil([&] { return first.logic->GetSessionId() == 0; }));
    EXPECT_TRUE(Has(first.WindowCalls(), "System(Bob has joined the conversation)"));
    EXPECT_TRUE(Has(first.WindowCalls(), "System(The call has been transferred.)"));
    EXPECT_TRUE(Has(first.ViewCalls(), "ShowFinished"));
    EXPECT_EQ(ChatAgents(*bob, sid), kBob);
    EXPECT_TRUE(VisitorSees(sid, "You have been transferred to Bob")) << m_seen;

    // Bob talks on; then the visitor closes the window, which ends his page.
    second.Run([&] { second.logic->OnSend("bye now", kRtf); });
    EXPECT_TRUE(VisitorSees(sid, chat::AgentLineHtml("Bob", "bye now"))) << m_seen;
    AskGateway("/quillmere/?qmsuid=u1&sid=" + sid + "&gid=SITEA&t=ce&dt=9");
    Received ended;
    ASSERT_TRUE(bob->WaitFor(
        [&](const Received& item) {
            return item.frame &&
                   item.Message().GetHeader("Content-Type") == "application/x-qmVistorChatEnded" &&
                   item.Message().GetHeader("Key") == sid;
        },
        ended));
    second.Run([&] { second.logic->RemoveParticipant(kChatKey); });
    ASSERT_TRUE(second.WaitUntil([&] { return second.logic->GetSessionId() == 0; }));
    EXPECT_TRUE(Has(second.ViewCalls(), "ShowFinished"));
    bool inChat = true;
    second.Run([&] { inChat = second.logic->IsInChat(); });
    EXPECT_FALSE(inChat);

    // The saved chat holds the lines as the visitor saw them.
    std::u16string transcript;
    EXPECT_TRUE(nettest::Eventually(
        [&] {
            return m_db.QueryValue(u"SELECT Transcript FROM ChatSessions", {}, transcript) &&
                   !transcript.empty();
        },
        30000));
    EXPECT_NE(transcript.find(qm::FromUtf8(line)), std::u16string::npos) << qm::ToUtf8(transcript);
    EXPECT_NE(transcript.find(u"Hello there"), std::u16string::npos);
}

TEST_P(ChatSession, ASessionForAChatTheAgentWasNeverGivenIsRefused) {
    auto alice = Agent(kAlice, e2etest::kPassword);
    chattest::TlsPage page(m_ui, false);
    MakePage(page, kAlice, "Alice");
    page.Run([&] {
        page.logic->AddParticipant("~nobody@SITEA");
        page.window.SetChatKey("~nobody@SITEA");
        page.logic->SetChatterId("~nobody@SITEA");
        page.logic->SetVisitorKey("K9");
        page.logic->ConnectSession("~nobody@SITEA", m_agentPort);
    });
    // The server closes the connection without a word; the page never signed in.
    ASSERT_TRUE(page.WaitUntil([&] { return page.logic->GetSessionId() == 0; }));
    bool signedIn = true;
    page.Run([&] { signedIn = page.logic->IsSignedIn(); });
    EXPECT_FALSE(signedIn);
    EXPECT_TRUE(Has(page.WindowCalls(), "System(The chat has ended)"));
    EXPECT_NE(m_server->Log().find("Refused a session connection of ALICE@SITEA"),
              std::string::npos);
}

QM_E2E_BACKENDS(ChatSession);

}  // namespace
