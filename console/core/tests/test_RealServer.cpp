// The console's core against the real server binary (seeded SQLite, its own certificate, which
// the console's verification trusts), with no window: the sign-in, a visitor and a chat through
// the server's pipe, a session connection, being signed in elsewhere, a server that stops, and
// the refusals a user sees.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "console/core/QuillmereApp.h"
#include "console/core/SocketTexts.h"
#include "console/core/Uncompress.h"
#include "console/core/fakes/RecordingFakes.h"
#include "console/core/tests/RecordingWindow.h"
#include "console/core/tests/VisitorSession.h"
#include "tests/support/AgentServer.h"
#include "tests/support/NetTestSupport.h"

#include "tests/support/Wait.h"

using consoletest::RecordingWindow;
namespace msg = console::msg;

namespace {

const std::string kAnnaName = qm::Base64EncodeWide(u"Anna \u00c5");

// One console core: the application, its main frame's window (the agent connection's owner)
// and the agents' group chat (its message window), as the main frame would wire them.
struct Console {
    explicit Console(console::CHeadlessUiThread& ui) : frame(ui), groupChat(ui) {
        panes.port = frame.Port();
        app.SetMainFrame(&panes);
        // The sign-in's step: the connection the server took the credentials on is held.
        frame.On<msg::Authenticated>([this](console::Event& event) {
            if (socket && socket->GetId() == std::get<msg::Authenticated>(event).socket) {
                app.SetServerSocket(socket);
            }
        });
    }
    ~Console() {
        socket.reset();
        app.SetServerSocket(nullptr);
    }

    // Connects and opens the dialogue as the main frame does; the rest runs by itself.
    bool Connect(const std::string& host, int port, const std::string& agentId,
                 const std::string& password) {
        app.SetCredentials(agentId, password);
        socket = CSwitchboardSocket::Create();
        socket->SetOwnerWindow(frame.Port());
        socket->SetMessageWindow(groupChat.Port());
        socket->SetIdentity(app.GetIdentity());
        if (!socket->Connect(host, port, false)) {
            return false;
        }
        socket->SendCommand({"VER", "AGENT", "QM05", "CVR1"});
        return true;
    }

    // Up to the extra information and the first presence, after which the server registers the
    // console and the site's messages reach it.
    bool SignIn(int port, const std::string& agentId, const std::string& password) {
        if (!Connect("127.0.0.1", port, agentId, password) ||
            !frame.WaitFor("ServerMessage(application/x-extrainfo,", true)) {
            return false;
        }
        // The first "CHG", as the frame's status change sends it once signed in.
        app.GetServerSocket()->SendCommand({"CHG", "NLN", "1"});
        return true;
    }

    RecordingWindow frame;
    RecordingWindow groupChat;
    console::fakes::FakeMainFrame panes;
    CQuillmereApp app;
    CSwitchboardSocket::Ptr socket;
};

class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(servertest::StartAgentServer(
            m_server, m_port, "DEMO",
            {{"anna", u"Anna \u00c5", "pw 1%+"}, {"bob", u"Bob", "bobpw"}}));
    }

    // Asks the pipe until the answer satisfies the condition; the last answer.
    std::string AskUntil(const std::string& request,
                         const std::function<bool(const std::string&)>& done,
                         int timeoutMs = 30000) {
        std::string reply;
        qmtest::WaitUntil([&] { return done(reply = m_server->Ask(request)); }, timeoutMs);
        return reply;
    }

    bool WaitUntilAvailable(int agents) { return m_server->WaitUntilAvailable("DEMO", agents); }

    console::CHeadlessUiThread m_ui;
    std::unique_ptr<servertest::ServerProcess> m_server;
    int m_port = 0;
};

TEST_F(RealServer, SignsInReceivesVisitorsAndChatsThroughASession) {
    Console anna(m_ui);
    // The visitor list asks for the details of a visitor it does not know, as its
    // OnNewVisitor does.
    anna.frame.OnMessage(console::WM_QM_SERVERMESSAGE, [&](console::Event& event) {
        CProtocolMessage& message = *std::get<msg::ServerMessage>(event).message;
        if (message.GetHeader("Content-Type") == "application/x-qmvtnf") {
            anna.app.RequestVisitorInfo(message.GetHeader("Key"), false);
        }
    });
    ASSERT_TRUE(anna.SignIn(m_port, "anna@demo", "pw 1%+")) << m_server->Log();
    ASSERT_TRUE(WaitUntilAvailable(1));
    EXPECT_EQ(anna.app.GetServerSocket(), anna.socket);
    EXPECT_EQ(anna.app.GetOwnDisplayName(), "Anna \xc3\x85");
    EXPECT_TRUE(anna.socket->IsSecure());

    // A visitor tracked through the pipe.
    ASSERT_EQ(AskUntil("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa",
                       [](const std::string& r) { return r == "VTU_R 2 2\r\n"; }),
              "VTU_R 2 2\r\n");
    ASSERT_TRUE(anna.frame.WaitFor("ServerMessage(application/x-qmvtnf,SERVER,server)"));
    CProtocolMessage notice = anna.frame.Messages("application/x-qmvtnf").at(0);
    EXPECT_EQ(notice.GetHeader("Key"), "K1");
    // Its details come compressed and inflate to the visitor's record.
    // A reply: its sender token is the server's transaction id.
    ASSERT_TRUE(anna.frame.WaitFor("ServerMessage(application/x-qmvtinfo-cmp,", true))
        << ::testing::PrintToString(anna.frame.Log());
    CProtocolMessage details = anna.frame.Messages("application/x-qmvtinfo-cmp").at(0);
    const std::string inflated =
        console::UncompressBase64(details.GetBody(), std::stoll(details.GetHeader("DataLen")));
    CProtocolMessage record;
    record.Parse(inflated);
    EXPECT_EQ(record.GetHeader("StateKey"), notice.GetHeader("StateKey"));
    EXPECT_NE(record.GetHeader("CurrentPageMap").find("shop"), std::string::npos) << inflated;

    // The visitor opens a chat.
    ASSERT_FALSE(m_server->Ask("TXP 2 K1 DN=Zoe&gid=demo&sid=K1&qmsuid=U1").empty());
    ASSERT_TRUE(anna.frame.WaitFor("ServerMessage(application/x-qminvite,SERVER,server)"));
    CProtocolMessage invite = anna.frame.Messages("application/x-qminvite").at(0);
    const std::string chatKey = invite.GetHeader("UID");
    EXPECT_EQ(chatKey, "~U1@DEMO");
    EXPECT_EQ(invite.GetHeader("SessionID"), "K1");

    // A session: its address from "XFR", then the session connection of the chat's view.
    anna.socket->SendCommand({"XFR", "RS"});
    ASSERT_TRUE(
        anna.frame.WaitFor("SessionAddress(127.0.0.1:" + std::to_string(m_port) + ",", true));
    consoletest::VisitorSession visitorSession(m_ui);
    ASSERT_TRUE(visitorSession.Open(m_port, "ANNA@DEMO", chatKey, kAnnaName, "K1"));
    CSwitchboardSocket::Ptr& session = visitorSession.socket;
    EXPECT_TRUE(session->IsSecure());

    // The agent writes; the visitor's page collects the text with its next polls.
    CProtocolMessage text;
    text.SetTarget("SVR");
    text.SetHeader("Content-Type", "text/html64");
    text.SetHeader("VisitorKey", "K1");
    text.SetHeader("ChatterID", chatKey);
    text.SetBody(qm::Base64EncodeWide(u"<b>How can I help?</b>"));
    ASSERT_TRUE(session->SendMessage(text));
    std::u16string collected;
    AskUntil("VCCCTRL 2 K1 gid=demo&sid=K1&qmsuid=U1", [&](const std::string& reply) {
        consoletest::AppendPolledText(reply, collected);
        return collected.find(u"<b>How can I help?</b>") != std::u16string::npos;
    });
    EXPECT_NE(collected.find(u"Anna \u00c5 has joined the conversation"), std::u16string::npos);
    EXPECT_NE(collected.find(u"<b>How can I help?</b>"), std::u16string::npos);

    // The visitor writes; the text reaches the agent's chat content window.
    m_server->Ask("VMSG 5 K1 gid=demo&qmsuid=U1&qmsid=K1 " + qm::Base64EncodeWide(u"A question"));
    ASSERT_TRUE(
        anna.groupChat.WaitFor("ChatText(~U1@DEMO," + qm::Base64EncodeWide(u"A question") + ")"));
    session.reset();
}

TEST_F(RealServer, ASecondSignInElsewhereAndAStoppedServerAreNoticed) {
    Console first(m_ui);
    ASSERT_TRUE(first.SignIn(m_port, "ANNA@DEMO", "pw 1%+")) << m_server->Log();
    ASSERT_TRUE(WaitUntilAvailable(1));
    Console second(m_ui);
    ASSERT_TRUE(second.SignIn(m_port, "anna@DEMO", "pw 1%+")) << m_server->Log();
    ASSERT_TRUE(first.frame.WaitFor("LoggedInElsewhere"));
    EXPECT_FALSE(first.socket->IsRunning());
    // Anything the close posted would be ahead of this marker.
    first.frame.Port()->Post(msg::Iro{});
    ASSERT_TRUE(first.frame.WaitFor("Iro"));
    EXPECT_EQ(first.frame.Count("SocketClosed"), 0u);

    // The server goes away under the second console.
    m_server->Signal(SIGKILL);
    ASSERT_TRUE(second.frame.WaitFor("SocketClosed"));
    EXPECT_FALSE(second.socket->IsRunning());
}

TEST_F(RealServer, AWrongPasswordIsRefusedWithTheSignInText) {
    Console anna(m_ui);
    ASSERT_TRUE(anna.Connect("127.0.0.1", m_port, "anna@demo", "wrong"));
    ASSERT_TRUE(anna.frame.WaitFor("SignInAgain"));
    EXPECT_EQ(anna.frame.Log().front(), "MessageBox(0,Invalid user name or password)");
    EXPECT_FALSE(anna.app.GetServerSocket());
}

TEST_F(RealServer, AnUntrustedCertificateOrAnotherHostRefusesTheConnection) {
    {
        // The console trusts another certificate than the server's.
        qmtest::TempFolder dir;
        nettest::Certificate other = nettest::MakeCertificate(dir, "other", "IP:127.0.0.1");
        ASSERT_TRUE(other.ok);
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(other.cert));
        Console anna(m_ui);
        ASSERT_TRUE(anna.Connect("127.0.0.1", m_port, "anna@demo", "pw 1%+"));
        ASSERT_TRUE(anna.frame.WaitFor("SignInAgain"));
        const std::string box = anna.frame.Log().front();
        EXPECT_EQ(box.rfind("MessageBox(2," +
                                console::CertificateRefusedText("127.0.0.1", "").substr(0, 70),
                            0),
                  0u)
            << box;
        EXPECT_NE(box.find("self-signed certificate"), std::string::npos) << box;
        EXPECT_FALSE(anna.app.GetServerSocket());
    }
    {
        // The right certificate, reached under a name it does not carry.
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(nettest::LocalhostCertificate().cert));
        Console anna(m_ui);
        ASSERT_TRUE(anna.Connect("127.0.0.2", m_port, "anna@demo", "pw 1%+"));
        ASSERT_TRUE(anna.frame.WaitFor("SignInAgain"));
        const std::string box = anna.frame.Log().front();
        EXPECT_NE(box.find("the certificate of the server 127.0.0.2 could not be verified"),
                  std::string::npos)
            << box;
        EXPECT_NE(box.find("mismatch"), std::string::npos) << box;
    }
    // Neither console sent its credentials: the server saw no sign-in attempt.
    EXPECT_EQ(m_server->Log().find("Failed sign-in"), std::string::npos) << m_server->Log();
}

}  // namespace
