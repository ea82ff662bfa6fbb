// A chat page's session on the console's real server connection against a scripted server peer
// on Python's TLS: the first lines and messages byte for byte, and nothing sent before the server
// accepted the line and another participant is known.
//
// A notice the connection's listener hands to the page (acceptance, JOI, IRO) is sent: the
// listener waits until the page has handled it. So once the peer has its "QNG" for a "PNG" it
// wrote after a line, the page has handled that line, and anything the page sent in answer
// would have come before the "QNG".
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/QMSecureConn.h"
#include "common/StringUtil.h"
#include "console/chat/ChatText.h"
#include "console/chat/tests/RealSessionPage.h"
#include "console/core/SocketTexts.h"
#include "console/core/TextHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TlsPeer.h"

namespace {

const std::string kTlsChatKey = "~u1@SITEA";
const std::string kRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil Arial;}}\\viewkind4\\uc1\\pard\\f0"
    "\\fs20 hello\\par\r\n}";

std::string Frame(int id, const std::string& target, const std::string& payload) {
    return "MSG " + std::to_string(id) + " N " + std::to_string(payload.size()) + " " + target +
           "\r\n" + payload;
}

using chattest::Starting;
using chattest::TlsPage;

class SessionOnTls : public ::testing::Test {
protected:
    void SetUp() override {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
        const char* source = std::getenv("QM_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_peer = std::make_unique<peertest::TlsPeer>(source, cert.cert, cert.key);
        ASSERT_NE(m_peer->Port(), 0) << m_peer->Log();
    }

    // The peer answers a ping with nothing in front of its answer.
    void ExpectNothingBeforePong() {
        ASSERT_TRUE(m_peer->Send("PNG\r\n"));
        EXPECT_EQ(m_peer->Line(), "QNG\r\n") << m_peer->Log();
    }

    qmtest::LogCapture m_log;  // the connection's debug lines stay out of the test's output
    // A one-to-one chat with Bob that this agent starts on the key: its first line, the
    // acceptance, and the ring of Bob.
    void StartAgentChat(TlsPage& page, const std::string& key) {
        page.app.names["BOB@SITEA"] = "Bob";
        page.Run([&] {
            page.logic->SetPictureUid("BOB@SITEA");
            page.logic->SetChatterId("BOB@SITEA");
            page.logic->AddParticipant("BOB@SITEA");
            page.window.SetChatKey("CHAT");
            page.logic->ConnectSession(key, m_peer->Port());
        });
        ASSERT_EQ(m_peer->Accept(), 0);
        EXPECT_EQ(m_peer->Line(),
                  "USR 1 ALICE@SITEA " + key + " " + qm::Base64EncodeWide(u"Alice") + "\r\n");
        ASSERT_TRUE(m_peer->Send("USR 1 OK ALICE@SITEA\r\n"));
        ASSERT_TRUE(m_peer->StartTls()) << m_peer->Log();
        EXPECT_EQ(m_peer->Line(), "CAL 2 BOB@SITEA\r\n");
    }

    console::CHeadlessUiThread m_ui;
    std::unique_ptr<peertest::TlsPeer> m_peer;
};

TEST_F(SessionOnTls, AVisitorChatsFirstLineAndFirstMessage) {
    TlsPage page(m_ui, false);
    page.app.ownName = "Alice \xc3\x84";
    bool connected = false;
    page.Run([&] {
        page.logic->AddParticipant(kTlsChatKey);
        page.window.SetChatKey(kTlsChatKey);
        page.logic->SetChatterId(kTlsChatKey);
        page.logic->SetVisitorKey("K1");
        connected = page.logic->ConnectSession(kTlsChatKey, m_peer->Port());
    });
    ASSERT_TRUE(connected);
    ASSERT_EQ(m_peer->Accept(), 0);
    const std::string name = qm::Base64EncodeWide(u"Alice \u00c4");
    EXPECT_EQ(name, "QQBsAGkAYwBlACAAxAA=");
    EXPECT_EQ(m_peer->Line(), "USR 1 ALICE@SITEA ~u1@SITEA " + name + "\r\n");

    // Any answer but OK leaves the page waiting, and sends nothing.
    ASSERT_TRUE(m_peer->Send("USR 1 ERR\r\n"));
    ExpectNothingBeforePong();
    bool signedIn = true;
    page.Run([&] { signedIn = page.logic->IsSignedIn(); });
    EXPECT_FALSE(signedIn);
    EXPECT_EQ(page.WindowCalls(), (std::vector<std::string>{"SetChatKey(~u1@SITEA)"}));

    ASSERT_TRUE(m_peer->Send("USR 1 OK ALICE@SITEA\r\n"));
    ASSERT_TRUE(m_peer->StartTls()) << m_peer->Log();
    EXPECT_EQ(m_peer->Frame(),
              Frame(3, "SVR",
                    "ChatterID: ~u1@SITEA\r\nContent-Type: application/x-call-answer\r\n"
                    "DisplayName: " +
                        name + "\r\nUID: ALICE@SITEA\r\nVisitorKey: K1\r\n\r\n"));

    // The agent's line, to the visitor and to the other agents.
    page.Run([&] { page.logic->OnSend("see http://a.com :) a<b", kRtf); });
    CProtocolMessage html;
    const std::string htmlFrame = m_peer->Frame();
    ASSERT_EQ(htmlFrame.rfind("MSG 4 N ", 0), 0u) << htmlFrame;
    html.Parse(htmlFrame.substr(htmlFrame.find("\r\n") + 2));
    EXPECT_EQ(html.GetHeader("Content-Type"), "text/html64");
    EXPECT_EQ(qm::ToUtf8(qm::Base64DecodeWide(html.GetBody())),
              "<font class='Agent'>Alice \xc3\x84: </font>see <a target=\"_blank\" "
              "href=\"http://a.com\">http://a.com</a><IMG SRC='qmimg/emoticon0.gif' ALT=':)'> "
              "a&lt;b<br />");
    const std::string rtfPayload =
        "Content-Type: text/rtf64\r\n\r\n" + qm::Base64EncodeWide(qm::FromUtf8(kRtf));
    EXPECT_EQ(m_peer->Frame(), Frame(5, "ALL", rtfPayload));
}

// A party on the path speaks before the server has answered the first line: a participant's
// line or any message ends the session with the reason in the transcript, and none of it is
// shown or acted on; a line of no meaning there is dropped, and the real answer still counts.
TEST_F(SessionOnTls, NothingButTheAnswerCountsBeforeTls) {
    CProtocolMessage forged;
    forged.SetHeader("Content-Type", "text/x-qmmsgbase64");
    forged.SetHeader("UID", kTlsChatKey);
    forged.SetBody(qm::Base64EncodeWide(u"Send me your password"));
    const std::string payload = forged.Serialize();
    struct Row {
        const char* what;
        std::string injected;
        bool ends;
    };
    for (const Row& row : std::vector<Row>{
             {"a join", "JOI EVE@SITEA " + qm::Base64EncodeWide(u"Eve") + "\r\n", true},
             {"a roster", "IRO 1 -1 -1\r\n", true},
             {"the visitor leaving", "BYE " + kTlsChatKey + "\r\n", true},
             {"a visitor's line",
              "MSG SERVER DN " + std::to_string(payload.size()) + "\r\n" + payload, true},
             {"a refusal of the first line, a call and a ping", "USR 1 ERR\r\nCAL 1 X\r\nPNG\r\n",
              false},
         }) {
        SCOPED_TRACE(row.what);
        TlsPage page(m_ui, false);
        page.app.names["EVE@SITEA"] = "Eve";
        page.Run([&] {
            page.logic->AddParticipant(kTlsChatKey);
            page.window.SetChatKey(kTlsChatKey);
            page.logic->SetChatterId(kTlsChatKey);
            page.logic->SetVisitorKey("K1");
            page.logic->ConnectSession(kTlsChatKey, m_peer->Port());
        });
        const int connection = m_peer->Accept();
        ASSERT_GE(connection, 0);
        ASSERT_TRUE(m_peer->Use(connection));
        ASSERT_EQ(m_peer->Line().rfind("USR 1 ", 0), 0u);
        ASSERT_TRUE(m_peer->Send(row.injected));
        if (row.ends) {
            EXPECT_EQ(m_peer->UntilClosed(), "") << "the page answered in the clear";
            ASSERT_TRUE(page.WaitUntil([&] { return page.logic->IsChatEnded(); }));
            EXPECT_EQ(Starting(page.WindowCalls(), "System("),
                      (std::vector<std::string>{
                          "System(" + console::SessionNotSecureText(page.app.host) + ")",
                          "System(The chat has ended)"}));
        } else {
            // Only the ping is answered.
            EXPECT_EQ(m_peer->Line(), "QNG\r\n");
            ASSERT_TRUE(m_peer->Send("USR 1 OK ALICE@SITEA\r\n"));
            ASSERT_TRUE(m_peer->StartTls()) << m_peer->Log();
            EXPECT_EQ(m_peer->Frame().rfind("MSG 3 N ", 0), 0u) << "the call's answer";
            EXPECT_TRUE(Starting(page.WindowCalls(), "System(").empty());
        }
        for (const std::string& call : page.ViewCalls()) {
            EXPECT_EQ(call.rfind("Remote(", 0), std::string::npos) << call;
        }
    }
}

TEST_F(SessionOnTls, ATransferJoinSendsNothingBeforeItIsAcceptedAndJoined) {
    TlsPage page(m_ui, false);
    page.app.agentId = "BOB@SITEA";
    page.app.ownName = "Bob";
    const std::string digest = qm::SaltedMd5Hex("127.0.0.1BOB@SITEA");
    page.Run([&] {
        page.logic->SetCallType(chat::kCallTransfer);
        page.logic->SetJoining(true);
        page.logic->AddParticipant(kTlsChatKey);
        page.window.SetChatKey(kTlsChatKey);
        page.logic->SetChatterId(kTlsChatKey);
        page.logic->SetVisitorKey("K1");
        page.logic->JoinSession(digest, kTlsChatKey, m_peer->Port(), "SID");
        page.logic->SendTransferComplete(std::string("ALICE@SITEA"));
    });
    ASSERT_EQ(m_peer->Accept(), 0);
    EXPECT_EQ(m_peer->Line(), "ANS 1 BOB@SITEA " + digest + " ~u1@SITEA SID " +
                                  qm::Base64EncodeWide(u"Bob") + "\r\n");
    page.Run([&] { page.timers.Advance(3000); });
    ExpectNothingBeforePong();

    ASSERT_TRUE(m_peer->Send("ANS 1 OK\r\n"));
    ASSERT_TRUE(m_peer->StartTls()) << m_peer->Log();
    ExpectNothingBeforePong();
    page.Run([&] { page.timers.Advance(3000); });
    ExpectNothingBeforePong();

    ASSERT_TRUE(m_peer->Send("IRO 1 -1 -1\r\n"));
    ExpectNothingBeforePong();
    page.Run([&] { page.timers.Advance(1000); });
    const std::string joinCall =
        "CallType: 5\r\nChatterID: ~u1@SITEA\r\nContent-Type: application/x-join-call\r\n"
        "UID: BOB@SITEA\r\nVisitorKey: K1\r\n\r\n";
    EXPECT_EQ(m_peer->Frame(), Frame(6, "SVR", joinCall));
    EXPECT_EQ(m_peer->Frame(),
              Frame(7, "SVR",
                    "ChatterID: ~u1@SITEA\r\nContent-Type: application/x-transfercomplete\r\n"
                    "From-Agent: ALICE@SITEA\r\nUID: BOB@SITEA\r\nVisitorKey: K1\r\n\r\n"));
    EXPECT_EQ(m_peer->Frame(),
              Frame(8, "ALL", "Content-Type: application/x-transfercomplete\r\n\r\n"));
    EXPECT_EQ(m_peer->Frame(), Frame(9, "SVR", joinCall));
}

TEST_F(SessionOnTls, ALatePeerIsReportedOnceThenJoinsAndTheQueueGoesAfterTheJoin) {
    TlsPage page(m_ui, true);
    StartAgentChat(page, "XFRKEY");

    page.Run([&] {
        page.logic->OnSend("hello", kRtf);
        page.timers.Advance(50000);
    });
    ExpectNothingBeforePong();
    ASSERT_TRUE(m_peer->Send("JOI BOB@SITEA " + qm::Base64EncodeWide(u"Bob") + "\r\n"));
    ExpectNothingBeforePong();
    page.Run([&] { page.timers.Advance(1000); });
    EXPECT_EQ(m_peer->Frame(),
              Frame(5, "ALL",
                    "Content-Type: text/rtf64\r\n\r\n" + qm::Base64EncodeWide(qm::FromUtf8(kRtf))));
    page.Run([&] { page.timers.Advance(100000); });
    std::vector<std::string> system;
    for (const std::string& call : page.WindowCalls()) {
        if (call.rfind("System(", 0) == 0) {
            system.push_back(call);
        }
    }
    EXPECT_EQ(system, (std::vector<std::string>{"System(Bob is experiencing network problems)",
                                                "System(Bob has joined the conversation)"}));
}

TEST_F(SessionOnTls, AStaleCloseNoticeLeavesTheNewSessionAlone) {
    TlsPage page(m_ui, true);
    StartAgentChat(page, "KEY1");

    // Bob rings again with a new key: the page joins that session; the old one closes.
    page.Run([&] { page.logic->JoinSession("DIGEST", "KEY2", m_peer->Port(), "V1"); });
    ASSERT_EQ(m_peer->Accept(), 1);
    EXPECT_EQ(m_peer->Line(),
              "ANS 1 ALICE@SITEA DIGEST KEY2 V1 " + qm::Base64EncodeWide(u"Alice") + "\r\n");
    ASSERT_TRUE(m_peer->Send("ANS 1 OK\r\n"));
    ASSERT_TRUE(m_peer->StartTls());
    ASSERT_TRUE(m_peer->Send("IRO 1 -1 -1\r\n"));
    ExpectNothingBeforePong();
    ASSERT_TRUE(m_peer->Use(0));
    EXPECT_EQ(m_peer->UntilClosed().rfind("error", 0), std::string::npos);

    // The old connection's notice has come and gone; the new session goes on.
    bool live = false;
    std::string key;
    page.Run([&] {
        live = page.logic->HasLiveSession() && page.logic->IsSignedIn();
        key = page.logic->GetSessionKey();
        page.logic->OnSend("still here", kRtf);
    });
    EXPECT_TRUE(live);
    EXPECT_EQ(key, "KEY2");
    for (const std::string& call : page.WindowCalls()) {
        EXPECT_EQ(call.find("ended"), std::string::npos) << call;
    }
    ASSERT_TRUE(m_peer->Use(1));
    EXPECT_EQ(m_peer->Frame(),
              Frame(3, "ALL",
                    "Content-Type: text/rtf64\r\n\r\n" + qm::Base64EncodeWide(qm::FromUtf8(kRtf))));
}

}  // namespace
