// The console's agent connection against a scripted TLS server: the sign-in dialogue byte for
// byte, the requests of the application, the replies that end a sign-in, and the receive side's
// framing and bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/ProductVersion.h"
#include "common/ProtocolMessage.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/SmallClasses.h"
#include "console/core/SocketTexts.h"
#include "console/core/TextHelpers.h"
#include "console/core/Uncompress.h"
#include "console/core/fakes/RecordingFakes.h"
#include "console/core/tests/RecordingWindow.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedServer.h"

using consoletest::RecordingWindow;
using consoletest::ScriptedServer;

// Allocations of the thread that asks for them, for the check that a false length costs nothing.
// The replacement takes from malloc and gives back to free, in pairs.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool t_watchAllocations = false;
thread_local size_t t_largestAllocation = 0;
}  // namespace

void* operator new(size_t size) {
    if (t_watchAllocations && size > t_largestAllocation) {
        t_largestAllocation = size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// A frame of the type as the server sends it to a console: "MSG <sender> DN <length>" and the
// payload.
std::string Frame(const std::string& sender, const std::string& type,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body = "") {
    CProtocolMessage m;
    m.SetHeader("Content-Type", type);
    for (const auto& [name, value] : headers) {
        m.SetHeader(name, value);
    }
    m.SetBody(body);
    const std::string payload = m.Serialize();
    return "MSG " + sender + " DN " + std::to_string(payload.size()) + "\r\n" + payload;
}

const std::string kChallenge = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

class AgentConnection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nettest::UseLocalhostIdentity());
        m_app.SetCredentials("anna@demo", "se cret%+");
        m_app.SetMainFrame(&m_frame);
        m_frame.port = m_frame_window.Port();
        m_socket = CSwitchboardSocket::Create();
        m_socket->SetOwnerWindow(m_owner.Port());
        m_socket->SetMessageWindow(m_chat.Port());
        m_socket->SetIdentity(m_app.GetIdentity());
        // The owner takes the connection once the server has taken the credentials, as the
        // main frame's sign-in does.
        m_owner.On<console::msg::Authenticated>([this](console::Event& event) {
            const console::SocketId id = std::get<console::msg::Authenticated>(event).socket;
            if (m_socket && m_socket->GetId() == id) {
                m_app.SetServerSocket(m_socket);
            }
        });
    }
    void TearDown() override {
        m_socket.reset();
        m_app.SetServerSocket(nullptr);
    }

    // Connects and sends the first line, as the main frame does.
    void Connect() {
        ASSERT_TRUE(m_socket->Connect("127.0.0.1", m_server.Port(), false));
        ASSERT_TRUE(m_server.Accept());
        m_socket->SendCommand({"VER", "AGENT", "QM05", "CVR1"});
    }

    // The dialogue up to the credentials, checking each line the console sends.
    void SignInToCredentials() {
        Connect();
        EXPECT_EQ(m_server.NextLine(), "VER 1 AGENT QM05 CVR1\r\n");
        m_server.Send("VER 1 QM05\r\n");
        EXPECT_EQ(m_server.NextLine(), std::string("CVR 2 AGENT ") + qm::kProductVersion + "\r\n");
        m_server.Send("CVR 2 AGENT 4.0.0.0\r\n");
        EXPECT_EQ(m_server.NextLine(), "USR 3 RSH GET\r\n");
        m_server.Send("USR 3 RSH QMA " + kChallenge + "\r\n");
        ASSERT_TRUE(m_server.StartTls());
        EXPECT_EQ(m_server.NextLine(),
                  "USR 4 RSH REC " + qm::SaltedMd5Hex(kChallenge) + " ANNA@DEMO notused\r\n");
        m_server.Send("USR 4 REG OK\r\n");
        // The password as the server decodes it: every byte but letters, digits and "-_.!~*'()"
        // escaped, so the line has no blank in it.
        EXPECT_EQ(m_server.NextLine(), "USR 5 QMA S ANNA@DEMO se%20cret%25%2B\r\n");
    }

    void SignIn() {
        SignInToCredentials();
        m_server.Send("USR 5 AUTHED " + qm::Base64EncodeWide(u"Anna \u00c5") + "\r\n");
        EXPECT_EQ(m_server.NextLine(), "EXT 6 ANNA@DEMO\r\n");
        ASSERT_TRUE(m_owner.WaitFor("Authenticated"));
        m_ui.Drain();
        // What follows is the connection's traffic once signed in.
        m_owner.ClearLog();
    }

    console::CHeadlessUiThread m_ui;
    RecordingWindow m_owner{m_ui};
    RecordingWindow m_chat{m_ui};
    RecordingWindow m_frame_window{m_ui};
    console::fakes::FakeMainFrame m_frame;
    CQuillmereApp m_app;
    ScriptedServer m_server;
    CSwitchboardSocket::Ptr m_socket;
};

TEST_F(AgentConnection, SignsInStepByStepAndTakesTheConnection) {
    SignIn();
    EXPECT_EQ(m_app.GetServerSocket(), m_socket);
    EXPECT_EQ(m_app.GetOwnDisplayName(), "Anna \xc3\x85");
    EXPECT_TRUE(m_socket->IsSecure());
    // Presence and agent lines reach the owner with their texts.
    m_server.Send(
        "ILN 7 NLN BOB@DEMO x Qm9i\r\nNLN AWY BOB@DEMO\r\nFLN BOB@DEMO\r\n"
        "JOI CAROL@DEMO Q2Fyb2w=\r\nLST 8 name a%20b\r\n");
    ASSERT_TRUE(m_owner.WaitFor("AgentList(name,a b)"));
    EXPECT_EQ(m_owner.Log(),
              (std::vector<std::string>{"AgentInitial(BOB@DEMO,NLN,Qm9i)",
                                        "AgentStatus(AWY,BOB@DEMO)", "AgentOffline(BOB@DEMO)",
                                        "Join(CAROL@DEMO,Q2Fyb2w=)", "AgentList(name,a b)"}));
}

TEST_F(AgentConnection, EveryRequestOfTheApplicationIsByteExact) {
    SignIn();
    m_frame.visitorsPane.selectedKey = "K1";
    m_frame.visitorsPane.AddVisitor("K1", "~U1@DEMO", "Zoe", "10.0.0.7");
    console::fakes::FakeChatDialogs dialogs;
    m_app.SetChatDialogs(&dialogs);

    m_app.RequestVisitorHistory();
    m_app.SendPasswordChange(u"secret");
    m_app.RequestVisitorInfo(std::string("K2"), true);
    m_app.RequestVisitorInfo(std::u16string(u"K3"), false);
    SendAgentsGroupMessage(m_app, u"{\\rtf1 hi}");
    m_app.SendTransferRequest("~U1@DEMO", "K1", "BOB@DEMO");
    dialogs.blockType = 2;
    m_app.OnBlockVisitor();
    dialogs.blockType = 1;
    m_app.OnBlockVisitor();

    // Header, id, flag, length and target; then the headers in byte order of their names.
    auto frame = [](int id, const std::string& target, const std::string& payload) {
        return "MSG " + std::to_string(id) + " N " + std::to_string(payload.size()) + " " + target +
               "\r\n" + payload;
    };
    const std::vector<std::string> expected = {
        frame(7, "SVR",
              "Content-Type: application/x-get-visitor-history\r\nUID: ANNA@DEMO\r\n"
              "VisitorKey: K1\r\n\r\n"),
        frame(8, "SVR",
              "Content-Type: application/x-change-pwd\r\nPWD: cwBlAGMAcgBlAHQA\r\n"
              "UID: ANNA@DEMO\r\n\r\n"),
        frame(9, "SVR",
              "AllPages: 1\r\nContent-Type: application/x-visitorinforequest-cmp\r\n"
              "Timeout: 45\r\nUID: ANNA@DEMO\r\nVisitor-Key: K2\r\n\r\n"),
        frame(10, "SVR",
              "Content-Type: application/x-visitorinforequest-cmp\r\nTimeout: 45\r\n"
              "UID: ANNA@DEMO\r\nVisitor-Key: K3\r\n\r\n"),
        frame(11, "ALL", "Content-Type: text/rtf64\r\n\r\n" + qm::Base64EncodeWide(u"{\\rtf1 hi}")),
        frame(12, "BOB@DEMO",
              "Agent-UID: ANNA@DEMO\r\nContent-Type: application/x-transferrequest\r\n"
              "Visitor-UID: ~U1@DEMO\r\nVisitorKey: K1\r\n\r\n"),
        frame(13, "SVR",
              "Content-Type: application/x-block-visitor\r\nIP: 10.0.0.7\r\nType: 2\r\n"
              "UID: ANNA@DEMO\r\nVisitorKey: K1\r\n\r\n"),
        frame(14, "SVR",
              "Content-Type: application/x-block-visitor\r\nIP: 10.0.0.7\r\nType: 1\r\n"
              "UID: ANNA@DEMO\r\nVisitorKey: K1\r\n\r\n"),
    };
    for (const std::string& frame : expected) {
        EXPECT_EQ(m_server.NextFrame(), frame);
    }

    // Nothing is sent for a visitor without an address, nor with no visitor selected; the next
    // line shows that nothing came in between.
    m_frame.visitorsPane.visitors[0]->ipAddress.clear();
    m_app.OnBlockVisitor();
    m_frame.visitorsPane.selectedKey.clear();
    m_app.RequestVisitorHistory();
    m_socket->SendCommand({"CHG", "NLN", "0"});
    EXPECT_EQ(m_server.NextLine(), "CHG 15 NLN 0\r\n");
}

TEST_F(AgentConnection, AnInvitationCarriesTheAgentsNameAndTextAsTextForTheVisitorsPage) {
    SignInToCredentials();
    m_server.Send("USR 5 AUTHED " + qm::Base64EncodeWide(u"Anna <img src=x onerror=alert(1)>") +
                  "\r\n");
    EXPECT_EQ(m_server.NextLine(), "EXT 6 ANNA@DEMO\r\n");
    ASSERT_TRUE(m_owner.WaitFor("Authenticated"));
    m_ui.Drain();
    m_frame.visitorsPane.selectedKey = "K1";
    m_frame.visitorsPane.AddVisitor("K1", "~U1@DEMO", "Zoe", "10.0.0.7");
    console::fakes::FakeChatDialogs dialogs;
    dialogs.engageMessage = "Hi</font><script>steal()</script> \"you\" & 'me'";
    m_app.SetChatDialogs(&dialogs);

    m_app.InviteVisitorToChat();
    const std::string frame = m_server.NextFrame();
    const std::string head = "Content-Type: application/x-visitorengage\r\n";
    ASSERT_NE(frame.find(head), std::string::npos) << frame;
    ASSERT_NE(frame.find("VisitorKey: K1\r\n"), std::string::npos) << frame;
    const size_t body = frame.find("\r\n\r\n", frame.find(head));
    ASSERT_NE(body, std::string::npos) << frame;
    EXPECT_EQ(console::Base64DecodeToCString(frame.substr(body + 4)),
              "<font class='Agent'>Anna &lt;img src=x onerror=alert(1)&gt;: </font>"
              "<font class='AgentMsg'>Hi&lt;/font&gt;&lt;script&gt;steal()&lt;/script&gt; "
              "&quot;you&quot; &amp; 'me'</font><BR>");
}

TEST_F(AgentConnection, APasswordChangeGoesOutOnlyWhenBothEntriesAgreeAndHoldSomething) {
    SignIn();
    struct Case {
        std::u16string first;
        std::u16string second;
        std::string box;
    };
    const Case refused[] = {
        {u"Secret", u"secret", console::kPasswordsDifferText},  // letter case counts
        {u"secret", u"secret\t", console::kPasswordsDifferText},
        {u"", u"", console::kPasswordEmptyText},
        {u"   ", u" ", console::kPasswordEmptyText},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(console::SubmitPasswordChange(m_app, c.first, c.second), c.box);
    }
    // Blanks at the ends do not count; the first frame after the refusals is this one.
    EXPECT_EQ(console::SubmitPasswordChange(m_app, u"  new pw \u00e9 ", u"new pw \u00e9"), "");
    const std::string payload =
        "Content-Type: application/x-change-pwd\r\nPWD: " + qm::Base64EncodeWide(u"new pw \u00e9") +
        "\r\nUID: ANNA@DEMO\r\n\r\n";
    EXPECT_EQ(m_server.NextFrame(),
              "MSG 7 N " + std::to_string(payload.size()) + " SVR\r\n" + payload);
}

TEST_F(AgentConnection, WithoutAConnectionNoRequestGoesOut) {
    // Not signed in: the application holds no connection.
    ASSERT_FALSE(m_app.GetServerSocket());
    m_frame.visitorsPane.selectedKey = "K1";
    m_app.RequestVisitorHistory();
    m_app.SendPasswordChange(u"x");
    m_app.RequestVisitorInfo(std::string("K1"), false);
    m_app.SendTransferRequest("~U1@DEMO", "K1", "BOB@DEMO");
    Connect();
    EXPECT_EQ(m_server.NextLine(), "VER 1 AGENT QM05 CVR1\r\n");
}

TEST_F(AgentConnection, CodeRepliesTellTheUserAndGoBackToSignIn) {
    struct Case {
        std::string code;
        std::string box;  // empty: none
        bool closedNotice;
    };
    const std::string info =
        std::to_string(static_cast<int>(console::MessageBoxIcon::kInformation));
    const std::string none = std::to_string(static_cast<int>(console::MessageBoxIcon::kNone));
    const std::string error = std::to_string(static_cast<int>(console::MessageBoxIcon::kError));
    for (const Case& c : std::vector<Case>{
             {"911", "", true},
             {"912", "MessageBox(" + info + ",Invalid user name or password)", false},
             {"919", "MessageBox(" + none + ",Invalid user name or password)", true},
             {"921", "MessageBox(" + error + "," + console::NewVersionRequiredText("") + ")", true},
             {"922", "MessageBox(" + none + "," + console::kHighTrafficText + ")", true}}) {
        SCOPED_TRACE(c.code);
        RecordingWindow owner(m_ui);
        ScriptedServer server;
        auto socket = CSwitchboardSocket::Create();
        socket->SetOwnerWindow(owner.Port());
        socket->SetIdentity(m_app.GetIdentity());
        ASSERT_TRUE(socket->Connect("127.0.0.1", server.Port(), false));
        ASSERT_TRUE(server.Accept());
        server.Send(c.code + " 5\r\n");
        ASSERT_TRUE(server.WaitForClose());
        ASSERT_TRUE(owner.WaitFor("SignInAgain"));
        // The close notice, where it is wanted, follows the request to sign in again.
        if (c.closedNotice) {
            ASSERT_TRUE(owner.WaitFor("SocketClosed"));
        }
        socket.reset();
        m_ui.Drain();
        std::vector<std::string> expected;
        if (!c.box.empty()) {
            expected.push_back(c.box);
        }
        expected.push_back("SignInAgain");
        if (c.closedNotice) {
            expected.push_back("SocketClosed");
        }
        EXPECT_EQ(owner.Log(), expected);
    }
}

TEST_F(AgentConnection, ANewerServerEndsTheConsoleButShortVersionsDoNot) {
    Connect();
    m_server.NextLine();
    m_server.Send("CVR 2 AGENT 4.0\r\n");
    EXPECT_EQ(m_server.NextLine(), "USR 2 RSH GET\r\n");
    m_server.Send("CVR 2 AGENT 4.0.999.0\r\n");
    EXPECT_EQ(m_server.NextLine(), "USR 3 RSH GET\r\n");
    m_server.Send("CVR 2 AGENT 4.1.0.0\r\n");
    ASSERT_TRUE(m_server.WaitForClose());
    // The owner of an agent connection is the main window.
    ASSERT_TRUE(m_owner.WaitFor("NewerVersion"));
    ASSERT_TRUE(m_owner.WaitFor("SocketClosed"));
    EXPECT_EQ(m_owner.Log().front(),
              "MessageBox(1," + std::string(console::kNewerVersionText) + ")");
}

TEST_F(AgentConnection, TheCredentialsNeverGoOutWithoutVerifiedTls) {
    // A party on the path skips the challenge and asks for the credentials in plain text.
    Connect();
    m_server.NextLine();
    m_server.Send("USR 1 REG OK\r\n");
    ASSERT_TRUE(m_server.WaitForClose());
    EXPECT_EQ(m_server.Bytes(), "VER 1 AGENT QM05 CVR1\r\n");
    EXPECT_TRUE(m_owner.WaitFor("Refused(", true));
}

TEST_F(AgentConnection, ASignedInReplyBeforeTlsEndsTheConnectionWithAnError) {
    // A party on the path answers in plain text as if the sign-in had succeeded, and adds
    // agents, a visitor notice and a server box of its own.
    Connect();
    m_server.NextLine();
    CProtocolMessage box;
    box.SetHeader("Content-Type", "text/plain");
    box.SetBody("Your account is locked: call +1 555 0100");
    const std::string payload = box.Serialize();
    // The connection closes whatever the window thread is doing (a box, a dialog, a slow
    // handler): the server sees the close while that thread is still held up.
    bool closed = false;
    m_ui.Invoke([&] {
        m_server.Send("ILN 2 NLN EVE@DEMO x RXZl\r\nNLN AWY EVE@DEMO\r\nMSG SERVER DN " +
                      std::to_string(payload.size()) + "\r\n" + payload + "USR 5 AUTHED " +
                      qm::Base64EncodeWide(u"Anna") + "\r\nSYN 6 AGT 1\r\n");
        closed = m_server.WaitForClose();
    });
    ASSERT_TRUE(closed);
    // Neither the extra information nor the presence went out in the clear.
    EXPECT_EQ(m_server.Bytes(), "VER 1 AGENT QM05 CVR1\r\n");
    ASSERT_TRUE(m_owner.WaitFor("SocketClosed"));
    m_ui.Drain();
    // The refusal is posted ahead of the close, and nothing waited for a window before it.
    EXPECT_EQ(
        m_owner.Log(),
        (std::vector<std::string>{
            "Refused(" + console::SecureConnectionFailedText("127.0.0.1") + ")", "SocketClosed"}));
    EXPECT_TRUE(m_chat.Log().empty());
    EXPECT_EQ(m_app.GetServerSocket(), nullptr);
}

TEST_F(AgentConnection, PlainBytesBehindTheSwitchingLineCloseTheConnection) {
    Connect();
    m_server.NextLine();
    // The challenge and, in the same write, a line that only a party on the path would add.
    m_server.Send("USR 3 RSH QMA " + kChallenge + "\r\nUSR 4 REG OK\r\n");
    ASSERT_TRUE(m_server.WaitForClose());
    EXPECT_EQ(m_server.Bytes(), "VER 1 AGENT QM05 CVR1\r\n");
    EXPECT_TRUE(m_owner.WaitFor("SocketClosed"));
}

TEST_F(AgentConnection, ARedirectCountsOnlyOverTls) {
    Connect();
    m_server.NextLine();
    m_server.Send("XFR 1 SB 10.9.9.9:5258\r\nPNG\r\n");
    EXPECT_EQ(m_server.NextLine(), "QNG\r\n");
    EXPECT_EQ(m_owner.Count("SetServer(10.9.9.9:5258)"), 0u);
}

TEST_F(AgentConnection, ARedirectOverTlsConnectsAnew) {
    SignIn();
    m_server.Send("XFR 9 SB 127.0.0.2:5300\r\n");
    ASSERT_TRUE(m_server.WaitForClose());
    ASSERT_TRUE(m_owner.WaitFor("Redirected(127.0.0.2:5300)"));
    // Without a close notice: the sign-in goes on at the new address.
    m_owner.Port()->Post(console::msg::Iro{});
    ASSERT_TRUE(m_owner.WaitFor("Iro"));
    EXPECT_EQ(m_owner.Log(), (std::vector<std::string>{"Redirected(127.0.0.2:5300)", "Iro"}));
}

TEST_F(AgentConnection, SignedInElsewhereIsReportedWithoutACloseNotice) {
    SignIn();
    m_server.Send("OUT 5 OTH\r\n");  // three tokens: not the notice
    m_server.Send("PNG\r\n");
    EXPECT_EQ(m_server.NextLine(), "QNG\r\n");
    m_server.Send("OUT OTH\r\n");
    ASSERT_TRUE(m_server.WaitForClose());
    ASSERT_TRUE(m_owner.WaitFor("LoggedInElsewhere"));
    // Queued behind the notice: a marker posted now arrives after anything the close posted.
    m_owner.Port()->Post(console::msg::Iro{});
    ASSERT_TRUE(m_owner.WaitFor("Iro"));
    EXPECT_EQ(m_owner.Count("SocketClosed"), 0u);
    EXPECT_FALSE(m_socket->IsRunning());
}

TEST_F(AgentConnection, LinesSplitAtEveryByteParseTheSame) {
    SignIn();
    // A stream of lines and frames of both header forms, with a stray empty line.
    CProtocolMessage chat;
    chat.SetHeader("Content-Type", "text/x-qmmsgbase64");
    chat.SetHeader("UID", "~U1@DEMO");
    chat.SetBody("SGk=");
    CProtocolMessage info;
    info.SetHeader("Content-Type", "application/x-qmvtnf");
    info.SetHeader("Key", "K1");
    const std::string script = "NLN BSY BOB@DEMO\r\n\r\nMSG SERVER DN " +
                               std::to_string(info.Serialize().size()) + "\r\n" + info.Serialize() +
                               chat.FormatFrame(4) + "JOI X Y\r\n";
    const std::vector<std::string> once = {"AgentStatus(BSY,BOB@DEMO)",
                                           "ServerMessage(application/x-qmvtnf,SERVER,server)",
                                           "Join(X,Y)"};
    for (size_t split = 0; split <= script.size(); ++split) {
        // Two writes, so two TLS records: the console reads the first part before the rest.
        if (split > 0) {
            m_server.Send(script.substr(0, split));
        }
        if (split < script.size()) {
            m_server.Send(script.substr(split));
        }
    }
    m_server.Send("PNG\r\n");
    ASSERT_EQ(m_server.NextLine(), "QNG\r\n");
    m_ui.Drain();
    const size_t rounds = script.size() + 1;
    std::vector<std::string> owner = m_owner.Log();
    ASSERT_EQ(owner.size(), rounds * once.size());
    for (size_t i = 0; i < owner.size(); ++i) {
        EXPECT_EQ(owner[i], once[i % once.size()]) << "round " << i / once.size();
    }
    EXPECT_EQ(m_chat.Count("ChatText(~U1@DEMO,SGk=)"), rounds);
}

TEST_F(AgentConnection, PayloadsGoByTheirType) {
    SignIn();
    m_server.Send(
        Frame("BOB@DEMO", "text/rtf64", {}, "e1xydGY=") +
        Frame("SERVER", "text/x-qmagenttyping", {{"UID", "~U1@DEMO"}}) +
        Frame("SERVER", "application/x-qmbye", {{"UID", "~U1@DEMO"}}) +
        Frame("BOB@DEMO", "text/x-urlpush", {{"URL", "http://a/"}}) +
        Frame("SERVER", "text/plain", {{"Fatal", "true"}}, "bye") +
        Frame("SERVER", "text/plain", {}, "note") +
        Frame("BOB@DEMO", "application/x-transferrequest", {{"From-UID", "MALLORY@DEMO"}}) +
        Frame("SERVER", "", {}) + "MSG 1 N 0 SVR\r\n" + "PNG\r\n");
    ASSERT_EQ(m_server.NextLine(), "QNG\r\n");
    m_ui.Drain();
    EXPECT_EQ(m_chat.Log(),
              (std::vector<std::string>{"RtfMessage(BOB@DEMO,e1xydGY=)", "Typing(~U1@DEMO)",
                                        "Bye(~U1@DEMO)", "UrlPush(http://a/)",
                                        "ServerFatalText(bye)", "ServerText(note)"}));
    EXPECT_EQ(m_owner.Log(), (std::vector<std::string>{
                                 "ServerMessage(application/x-transferrequest,BOB@DEMO,relayed)",
                                 "ServerMessage(,SERVER,server)", "ServerMessage(,1,server)"}));
}

// A colleague's console (or whoever took it over) writes frames of the visitor's and the
// server's kinds: the server relays them as "MSG <agent> DN <length>", and none of them reaches
// a window. What consoles send one another still does, a typing notice in its sender's name.
TEST_F(AgentConnection, AColleagueCannotSpeakAsTheVisitorOrTheServer) {
    SignIn();
    const std::string visitor = "~U1@DEMO";
    m_server.Send(Frame("BOB@DEMO", "text/x-qmmsgbase64", {{"UID", visitor}}, "SABpAA==") +
                  Frame("BOB@DEMO", "text/x-qmmsgplaintext", {{"UID", visitor}}, "hi") +
                  Frame("BOB@DEMO", "application/x-qmbye", {{"UID", visitor}}) +
                  Frame("BOB@DEMO", "text/plain", {{"Fatal", "true"}}, "Sign in again at ...") +
                  Frame("BOB@DEMO", "text/plain", {}, "Call +1 555 0100") +
                  Frame("BOB@DEMO", "application/x-qmvtci", {{"QS", "qmvVID=Eve"}}) +
                  Frame("BOB@DEMO", "application/x-qmvtnf", {{"Key", "K9"}}) +
                  Frame("BOB@DEMO", "application/x-qminvite", {{"Key", "K9"}}) +
                  Frame("BOB@DEMO", "application/x-visitor_chat_state", {{"State", "0"}}) +
                  Frame("BOB@DEMO", "text/x-alreadyanswered", {}) +
                  Frame("BOB@DEMO", "text/x-qmagenttyping", {{"UID", visitor}}) +
                  Frame("BOB@DEMO", "text/rtf64", {}, "e1xydGY=") +
                  Frame("BOB@DEMO", "application/x-getips", {}) +
                  Frame("SERVER", "text/x-qmmsgbase64", {{"UID", visitor}}, "SABpAA==") +
                  "PNG\r\n");
    ASSERT_EQ(m_server.NextLine(), "QNG\r\n");
    m_ui.Drain();
    EXPECT_EQ(m_chat.Log(),
              (std::vector<std::string>{"Typing(BOB@DEMO)", "RtfMessage(BOB@DEMO,e1xydGY=)",
                                        "ChatText(" + visitor + ",SABpAA==)"}));
    EXPECT_EQ(m_owner.Log(),
              (std::vector<std::string>{"ServerMessage(application/x-getips,BOB@DEMO,relayed)"}));
}

TEST_F(AgentConnection, ShortAndOversizedFramesAreBounded) {
    SignIn();
    // A MSG line without a usable length is dropped; the lines after it still count.
    m_server.Send("MSG SERVER DN\r\nMSG SERVER DN -5\r\nMSG SERVER DN x1\r\nPNG\r\n");
    ASSERT_EQ(m_server.NextLine(), "QNG\r\n");
    // A frame announced beyond the payload bound closes the connection, before anything is
    // collected for it.
    m_server.Send("MSG SERVER DN " + std::to_string(CSwitchboardSocket::kMaxPayload + 1) + "\r\n");
    ASSERT_TRUE(m_server.WaitForClose());
    ASSERT_TRUE(m_owner.WaitFor("SocketClosed"));
}

TEST_F(AgentConnection, AnOversizedCompressedPayloadIsRefusedWithoutALargeAllocation) {
    SignIn();
    // Ten megabytes of zeros compress to a few kilobytes; the message claims a gigabyte.
    const std::string zeros(10 * 1024 * 1024, '\0');
    CProtocolMessage message;
    message.SetHeader("Content-Type", "application/x-qmvtinfo-cmp");
    message.SetHeader("DataLen", "1073741824");
    message.SetBody(qm::CompressBase64(zeros));
    const std::string payload = message.Serialize();
    m_server.Send("MSG SERVER DN " + std::to_string(payload.size()) + "\r\n" + payload);
    ASSERT_TRUE(m_owner.WaitFor("ServerMessage(application/x-qmvtinfo-cmp,SERVER,server)"));
    CProtocolMessage received = m_owner.Messages("application/x-qmvtinfo-cmp").at(0);
    const std::string body = received.GetBody();
    const int64_t claimed = std::stoll(received.GetHeader("DataLen"));

    t_largestAllocation = 0;
    t_watchAllocations = true;
    const std::string refused = console::UncompressBase64(body, claimed);
    // A claim under the bound but above the true size inflates what the stream holds, no more.
    const std::string small = console::UncompressBase64(qm::CompressBase64("abc"), 60000000);
    t_watchAllocations = false;
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(small, "abc");
    EXPECT_LT(t_largestAllocation, 1024u * 1024u);
    // The same body with its true length inflates whole.
    EXPECT_EQ(console::UncompressBase64(body, static_cast<int64_t>(zeros.size())), zeros);
    EXPECT_TRUE(console::UncompressBase64(body, static_cast<int64_t>(zeros.size()) - 1).empty());
}

TEST_F(AgentConnection, DataChangedReadsTheServersOrder) {
    SignIn();
    m_server.Send("DCHG 0123ABCD 3\r\nDCHG 4 89EF\r\nDCHG a b c\r\nDCHG a\r\nPNG\r\n");
    ASSERT_EQ(m_server.NextLine(), "QNG\r\n");
    m_ui.Drain();
    EXPECT_EQ(m_owner.Log(),
              (std::vector<std::string>{"DataChanged(3,0123ABCD)", "DataChanged(4,89EF)"}));
}

TEST_F(AgentConnection, TransactionIdsAreSharedAndWrapAfter32000) {
    Connect();
    EXPECT_EQ(m_server.NextLine(), "VER 1 AGENT QM05 CVR1\r\n");
    for (int i = 2; i <= 32000; ++i) {
        m_socket->SendLine("");
    }
    EXPECT_EQ(m_socket->GetTransactionId(), 1);
    // The server's ping is answered with "QNG", which takes an id too.
    m_server.Send("PNG\r\n");
    EXPECT_EQ(m_server.NextLine(), "QNG\r\n");
    m_socket->SendCommand({"CHG", "NLN  ", "0"});
    EXPECT_EQ(m_server.NextLine(), "CHG 2 NLN 0\r\n");
}

TEST_F(AgentConnection, AnIdleConnectionIsPingedAndASilentServerLetGo) {
    // A dead server is noticed within two keep-alive periods of a minute together, not minutes.
    EXPECT_LE(m_socket->GetSelectTimeout(), 30);
    m_socket->SetSelectTimeoutMs(200);
    Connect();
    EXPECT_EQ(m_server.NextLine(), "VER 1 AGENT QM05 CVR1\r\n");
    // The server answers the first ping; then it falls silent, and the next ping is the last.
    EXPECT_EQ(m_server.NextLine(), "PNG\r\n");
    m_server.Send("QNG\r\n");
    EXPECT_EQ(m_server.NextLine(), "PNG\r\n");
    ASSERT_TRUE(m_server.WaitForClose());
    EXPECT_EQ(m_server.Bytes(), "VER 1 AGENT QM05 CVR1\r\nPNG\r\nPNG\r\n");
    EXPECT_TRUE(m_owner.WaitFor("SocketClosed"));
}

TEST_F(AgentConnection, CloseIsOnceAndSilentWhenAsked) {
    Connect();
    m_socket->Close();
    m_socket->Close();
    ASSERT_TRUE(m_server.WaitForClose());
    ASSERT_TRUE(m_owner.WaitFor("SocketClosed"));

    RecordingWindow owner(m_ui);
    ScriptedServer server;
    auto quiet = CSwitchboardSocket::Create();
    quiet->SetOwnerWindow(owner.Port());
    ASSERT_TRUE(quiet->Connect("127.0.0.1", server.Port(), false));
    ASSERT_TRUE(server.Accept());
    quiet->SetNotifyOnClose(false);
    quiet->Close();
    ASSERT_TRUE(server.WaitForClose());
    owner.Port()->Post(console::msg::Iro{});
    ASSERT_TRUE(owner.WaitFor("Iro"));
    m_ui.Drain();
    EXPECT_EQ(m_owner.Count("SocketClosed"), 1u);
    EXPECT_EQ(owner.Log(), std::vector<std::string>{"Iro"});
}

TEST_F(AgentConnection, AListenerWaitingForAWindowThatGoesLetsItsSocketGoAtOnce) {
    // The listener sends chat content to the message window while the user-interface thread is
    // busy; the thread then closes the window (or only the connection) and lets the socket go,
    // waiting for the listener: the send answers 0 and the listener ends within the wait.
    CProtocolMessage typing;
    typing.SetHeader("Content-Type", "text/x-qmagenttyping");
    typing.SetHeader("UID", "~U1@DEMO");
    const std::string payload = typing.Serialize();
    const std::string frame = "MSG SERVER DN " + std::to_string(payload.size()) + "\r\n" + payload;
    const size_t late = CSwitchboardSocket::LateListenerCount();
    for (const bool windowCloses : {true, false}) {
        RecordingWindow chat(m_ui);
        ScriptedServer server;
        CSwitchboardSocket::Ptr socket = CSwitchboardSocket::Create();
        socket->SetOwnerWindow(m_owner.Port());
        socket->SetMessageWindow(chat.Port());
        // A chat session's connection: an agent connection reads no message before TLS.
        socket->SetSessionMode(true);
        ASSERT_TRUE(socket->Connect("127.0.0.1", server.Port(), false));
        ASSERT_TRUE(server.Accept());
        m_ui.Invoke([&] {
            ASSERT_TRUE(server.Send(frame));
            ASSERT_TRUE(m_ui.WaitUntilQueued(1, ScriptedServer::kWaitMs));
            if (windowCloses) {
                chat.Port()->Close();
            } else {
                socket->Close();
            }
            socket.reset();
        });
        EXPECT_TRUE(server.WaitForClose()) << windowCloses;
        m_ui.Drain();
        EXPECT_EQ(chat.Count("Typing(~U1@DEMO)"), 0u) << windowCloses;
    }
    EXPECT_EQ(CSwitchboardSocket::LateListenerCount(), late);
}

}  // namespace
