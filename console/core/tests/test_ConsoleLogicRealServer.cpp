// The console's logic without a window against the real server binary: the start-up's automatic
// sign-in, reconnection after the server restarts (the pauses on the manual clock, the sockets
// real), being signed in elsewhere, a visitor's chat from request to end, a transfer to another
// agent, presence and away on idle, quick texts kept by the server, and an external tool; the
// session address reaching a waiting chat view, and the window's end closing the connection.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/tests/HeadlessConsole.h"
#include "console/core/tests/ManualUi.h"
#include "console/core/tests/VisitorSession.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

#include "tests/support/Wait.h"

using consoletest::HeadlessConsole;

namespace {

class ConsoleLogicRealServer : public ::testing::Test {
protected:
    void SetUp() override {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
        m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        m_connection = servertest::MakeDatabase(m_server->Dir(), "DEMO");
        const std::string& connection = m_connection;
        CSqlServerDL db(qm::FromUtf8(connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", "pw 1%+"));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "bob", u"Bob", "bobpw"));
        m_port = m_server->StartForAgents(connection, cert.cert, cert.key);
        ASSERT_NE(m_port, 0) << m_server->Log();
    }

    // A console whose saved settings sign it in automatically.
    std::unique_ptr<HeadlessConsole> NewConsole(const std::string& name, const std::string& user,
                                                const std::string& password) {
        const std::string folder = m_folder.Path() + "/" + name;
        std::filesystem::create_directories(folder);
        auto console = std::make_unique<HeadlessConsole>(m_ui, folder);
        console->settings.SetSwitchboard("127.0.0.1");
        console->settings.SetPort(m_port);
        console->settings.SetAgentID(user);
        console->settings.SetSiteID("demo");
        console->settings.SetPwd(password);
        console->settings.SetSavePwd(1);
        console->settings.SetAutoLogin(1);
        return console;
    }

    // The console's start-up as the program runs it, with its lock in the console's folder.
    bool StartUp(HeadlessConsole& console, const std::string& name) {
        console::StartupOptions options;
        options.instanceFolder = m_folder.Path() + "/" + name;
        options.programFolder = options.instanceFolder + "/";
        bool run = false;
        console.Run([&] { run = console.app.InitInstance(m_windows, options); });
        return run;
    }

    // Signs the console in as the start-up does; true once it is.
    bool SignInNow(HeadlessConsole& console) {
        console.Run([&] { console.app.SignInAtStartup(); });
        return SignedIn(console);
    }

    bool SignedIn(HeadlessConsole& console) {
        return console.WaitUntil(
            [&] { return console.app.GetOwnStatus() == EOnlineStatus::kAvailable; });
    }

    // Starts the stopped server again on its port; ready once its new log says so.
    bool StartServerAgain() {
        std::filesystem::remove(m_server->Dir() + "/stderr.log");
        return m_server->Start() && m_server->WaitUntilReady();
    }

    std::string AskUntil(const std::string& request,
                         const std::function<bool(const std::string&)>& done) {
        std::string reply;
        qmtest::WaitUntil([&] { return done(reply = m_server->Ask(request)); });
        return reply;
    }

    console::fakes::FakeStartupWindows m_windows;
    consoletest::ManualUi m_time;
    console::CHeadlessUiThread& m_ui = m_time.ui;
    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    int m_port = 0;
    std::string m_connection;
};

TEST_F(ConsoleLogicRealServer, StartsSignedInAndReconnectsWhenTheServerComesBack) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    ASSERT_TRUE(StartUp(*anna, "anna"));
    ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
    EXPECT_FALSE(anna->desktop.Has("RunSignInDialog()"));
    EXPECT_TRUE(anna->desktop.Has("StatusText(Connecting)"));
    EXPECT_EQ(anna->app.GetLogin(), "ANNA@DEMO");
    EXPECT_TRUE(anna->desktop.Has("StatusText(Ready)"));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("loss " + std::to_string(round + 1));
        console::SocketId before = 0;
        anna->Run([&] { before = anna->app.GetServerSocket()->GetId(); });
        const size_t first = m_ui.Delays().size();
        m_server->Signal(SIGTERM);
        // The old server is gone before the first reconnect; it is back during the pause after
        // that connect failed.
        ASSERT_TRUE(m_ui.WaitForDelays(first + 1, 30000));
        ASSERT_GE(m_server->WaitForExit(), 0);
        ASSERT_TRUE(m_time.RunNextDelayed());
        ASSERT_TRUE(m_ui.WaitForDelays(first + 2, 30000));
        ASSERT_TRUE(StartServerAgain());
        ASSERT_TRUE(m_time.RunNextDelayed());
        // Signed in again on a new connection, with the count started over.
        ASSERT_TRUE(anna->WaitUntil([&] {
            CSwitchboardSocket::Ptr socket = anna->app.GetServerSocket();
            return socket && socket->GetId() != before && anna->app.GetRetryCount() == 0 &&
                   anna->app.GetOwnStatus() == EOnlineStatus::kAvailable;
        })) << m_server->Log();
        // The lost connection's pause, then one failed connect and its pause, twice as long;
        // then the new dialogue's deadline.
        EXPECT_EQ(m_time.DelaysFrom(first), (std::vector<int64_t>{3000, 6000, 30000}));
    }
    EXPECT_FALSE(anna->desktop.Has("RunSignInDialog()"));
}

// An installation's own salt (app.ini and the console's settings alike) is the salt of the
// console's digests from its start: its sign-in answers the server's challenge, and its report
// page's token is the one the gateway computes.
TEST_F(ConsoleLogicRealServer, TheInstallationsDigestSaltSignsInAndMakesTheReportToken) {
    const std::string salt = "0102030405060708F0";
    const nettest::Certificate& cert = nettest::LocalhostCertificate();
    m_server->Stop();
    m_port =
        m_server->StartForAgents(m_connection, cert.cert, cert.key, "DigestSalt=" + salt + "\n");
    ASSERT_NE(m_port, 0) << m_server->Log();
    const std::string defaultToken = qm::SaltedMd5Hex("DEMO");

    auto anna = NewConsole("anna", "anna", "pw 1%+");
    anna->settings.SetDigestSalt(salt);
    ASSERT_TRUE(StartUp(*anna, "anna"));
    EXPECT_TRUE(SignedIn(*anna)) << m_server->Log();
    const std::string token = qm::Md5Hex(std::string("DEMO\x01\x02\x03\x04\x05\x06\x07\x08\xf0"));
    EXPECT_NE(token, defaultToken);
    // The reports address names the signed-in site.
    std::string reports;
    anna->Run([&] { reports = anna->settings.GetAgentReportsUrl(); });
    EXPECT_NE(reports.find("?t=arpts&gid=DEMO&h="), std::string::npos) << reports;
    EXPECT_EQ(reports.substr(reports.find("&h=") + 3), token) << reports;
    // The other tests of the process go on with the default.
    ASSERT_TRUE(qm::SetDigestSalt(qm::DefaultDigestSaltHex()));
}

TEST_F(ConsoleLogicRealServer, AStartUpSignInTriesAgainUntilTheServerIsThere) {
    m_server->Signal(SIGTERM);
    ASSERT_GE(m_server->WaitForExit(), 0);
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    EXPECT_TRUE(StartUp(*anna, "anna"));
    // Back during the second pause.
    ASSERT_TRUE(m_time.RunDelay(1));
    ASSERT_TRUE(m_ui.WaitForDelays(2, 30000));
    ASSERT_TRUE(StartServerAgain());
    ASSERT_TRUE(m_time.RunNextDelayed());
    ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
    EXPECT_EQ(m_time.DelaysFrom(0), (std::vector<int64_t>{2000, 2000, 30000}));
    EXPECT_FALSE(HeadlessConsole::HasCallStarting(anna->desktop, "MessageBox("));
    EXPECT_FALSE(anna->desktop.Has("RunSignInDialog()"));
}

// Once signed in, the agent wants to stay so: a server away for longer than the start-up's retries
// and many pauses is reconnected to when it comes back, the pauses doubling up to 30 seconds.
TEST_F(ConsoleLogicRealServer, ReconnectsWithBackOffForAsLongAsTheServerIsAway) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    anna->Run([&] { anna->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
    // The sign-in's deadline passes first, once signed in: nothing changes.
    ASSERT_TRUE(m_time.RunNextDelayed());
    const size_t first = m_ui.Delays().size();
    m_server->Signal(SIGTERM);
    ASSERT_GE(m_server->WaitForExit(), 0);
    // Seven connects fail, each after its pause; the server is back for the eighth.
    for (size_t pause = 1; pause <= 7; ++pause) {
        ASSERT_TRUE(m_time.RunDelay(first + pause)) << pause;
    }
    ASSERT_TRUE(m_ui.WaitForDelays(first + 8, 30000));
    EXPECT_EQ(anna->app.GetSignIn().State(), console::SignInState::kWaitingToRetry);
    ASSERT_TRUE(StartServerAgain());
    ASSERT_TRUE(m_time.RunNextDelayed());
    ASSERT_TRUE(anna->WaitUntil([&] {
        CSwitchboardSocket::Ptr socket = anna->app.GetServerSocket();
        return socket && anna->app.GetRetryCount() == 0 &&
               anna->app.GetOwnStatus() == EOnlineStatus::kAvailable;
    })) << m_server->Log();
    EXPECT_EQ(m_time.DelaysFrom(first),
              (std::vector<int64_t>{3000, 6000, 12000, 24000, 30000, 30000, 30000, 30000, 30000}));
    EXPECT_FALSE(HeadlessConsole::HasCallStarting(anna->desktop, "MessageBox("));
    EXPECT_FALSE(anna->desktop.Has("RunSignInDialog()"));
}

TEST_F(ConsoleLogicRealServer, SignedInElsewhereStopsWithoutRetrying) {
    auto first = NewConsole("first", "anna", "pw 1%+");
    first->Run([&] { first->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*first)) << m_server->Log();
    auto second = NewConsole("second", "anna", "pw 1%+");
    second->Run([&] { second->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*second)) << m_server->Log();

    ASSERT_TRUE(first->WaitUntil([&] { return first->desktop.closedForGood > 0; }));
    EXPECT_TRUE(
        first->desktop.Has("MessageBox(You have logged in at another location,Quillmere,1,ok)"));
    EXPECT_TRUE(first->desktop.Has("RunSignInDialog()"));
    // No pause: only the two sign-ins' deadlines.
    EXPECT_EQ(m_time.DelaysFrom(0), (std::vector<int64_t>{30000, 30000}));
    EXPECT_EQ(first->Status(), EOnlineStatus::kNotSignedIn);
    // The connection signed in elsewhere is kept aside, no longer the signed-in one.
    first->Run([&] {
        EXPECT_EQ(first->app.GetRetiredSocketCount(), 1u);
        EXPECT_FALSE(first->app.GetServerSocket());
    });
    EXPECT_EQ(second->Status(), EOnlineStatus::kAvailable);
}

TEST_F(ConsoleLogicRealServer, AVisitorsChatFromRequestToTransferAndEnd) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    auto bob = NewConsole("bob", "bob", "bobpw");
    anna->Run([&] { anna->app.SignInAtStartup(); });
    bob->Run([&] { bob->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
    ASSERT_TRUE(SignedIn(*bob)) << m_server->Log();

    ASSERT_EQ(AskUntil("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa",
                       [](const std::string& r) { return r == "VTU_R 2 2\r\n"; }),
              "VTU_R 2 2\r\n");
    ASSERT_TRUE(anna->WaitUntil([&] {
        return HeadlessConsole::HasCallStarting(anna->frame.visitorsPane, "OnNewVisitor(K1,");
    }));

    ASSERT_FALSE(m_server->Ask("TXP 2 K1 DN=Zoe&gid=demo&sid=K1&qmsuid=U1").empty());
    ASSERT_TRUE(anna->WaitUntil([&] {
        return HeadlessConsole::HasCall(anna->frame.visitorsPane,
                                        "OnNewChatRequest(~U1@DEMO,K1,Zoe,0,0)");
    }));

    // The agent accepts the selected visitor's chat.
    anna->Run([&] {
        anna->frame.visitorsPane.selectedChatId = "~U1@DEMO";
        anna->app.OnAcceptCall();
    });
    EXPECT_TRUE(HeadlessConsole::HasCall(anna->frame.callsView, "AcceptCall(~U1@DEMO,,0,0,0,0)"));
    // The chat's view opens its session on the sign-in address's port and answers the call; the
    // visitor's next polls show the agent joined.
    std::string address;
    anna->Run([&] { address = anna->app.GetServerAddress(); });
    ASSERT_EQ(address, "127.0.0.1:" + std::to_string(m_port));
    consoletest::VisitorSession session(m_ui);
    ASSERT_TRUE(session.Open(std::stoi(address.substr(address.find(':') + 1)), "ANNA@DEMO",
                             "~U1@DEMO", qm::Base64EncodeWide(u"Anna"), "K1"))
        << m_server->Log();
    std::u16string collected;
    AskUntil("VCCCTRL 2 K1 gid=demo&sid=K1&qmsuid=U1", [&](const std::string& reply) {
        consoletest::AppendPolledText(reply, collected);
        return collected.find(u"has joined the conversation") != std::u16string::npos;
    });
    EXPECT_NE(collected.find(u"Anna has joined the conversation"), std::u16string::npos)
        << qm::ToUtf8(collected);

    // The Transfer command on the chat's tab: its view asks for the other agent and hands the
    // chat over; the other agent's calls view takes it.
    console::fakes::FakeVisitorCallView tab;
    tab.onTransfer = [&] { anna->app.SendTransferRequest("~U1@DEMO", "K1", "BOB@DEMO"); };
    anna->Run([&] {
        anna->frame.callsView.active = &tab;
        anna->app.OnTransfer();
        anna->frame.callsView.active = nullptr;
    });
    ASSERT_TRUE(bob->WaitUntil([&] {
        return HeadlessConsole::HasCall(bob->frame.callsView,
                                        "OnTransferRequest(~U1@DEMO,ANNA@DEMO,K1)");
    }));

    // The visitor leaves the chat: the console ends it.
    anna->Run([&] {
        console::fakes::FakeVisitor& visitor =
            anna->frame.visitorsPane.AddVisitor("K1", "~U1@DEMO");
        visitor.inChat = true;
        visitor.chatUids = {"~U1@DEMO"};
    });
    ASSERT_FALSE(m_server->Ask("CE 2 K1 gid=demo&sid=K1&qmsuid=U1").empty());
    ASSERT_TRUE(anna->WaitUntil([&] {
        return HeadlessConsole::HasCall(anna->frame.callsView, "OnVisitorChatEnded(~U1@DEMO)");
    }));
    EXPECT_TRUE(HeadlessConsole::HasCall(anna->frame.visitorsPane, "OnChatEnded(~U1@DEMO)"));
    EXPECT_TRUE(HeadlessConsole::HasCall(anna->frame.callsPane, "RemoveRequest(~U1@DEMO)"));
}

TEST_F(ConsoleLogicRealServer, PresenceReachesTheOtherConsoleAndIdleSetsAway) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    auto bob = NewConsole("bob", "bob", "bobpw");
    ASSERT_TRUE(SignInNow(*anna)) << m_server->Log();
    ASSERT_TRUE(SignInNow(*bob)) << m_server->Log();
    ASSERT_TRUE(bob->WaitUntil([&] { return bob->frame.agentsPane.rows.count("ANNA@DEMO") > 0; }));

    anna->Run([&] { anna->app.OnStatusCommand(32793); });
    ASSERT_TRUE(bob->WaitUntil(
        [&] { return bob->frame.agentsPane.rows["ANNA@DEMO"] == EOnlineStatus::kAway; }));
    anna->Run([&] { anna->app.OnStatusCommand(32792); });
    ASSERT_TRUE(bob->WaitUntil(
        [&] { return bob->frame.agentsPane.rows["ANNA@DEMO"] == EOnlineStatus::kAvailable; }));

    // Idle past the setting: the first minute's tick sets Away; input again sets Available.
    anna->settings.SetAwayIdleMin(1);
    anna->idle.idleMs = 61000;
    anna->clock.monotonicMs += 61000;
    anna->Run([&] { anna->logic->OnTimer(CMainFrameLogic::kTimerClock); });
    EXPECT_EQ(anna->Status(), EOnlineStatus::kAway);
    ASSERT_TRUE(bob->WaitUntil(
        [&] { return bob->frame.agentsPane.rows["ANNA@DEMO"] == EOnlineStatus::kAway; }));
    anna->idle.idleMs = 100;
    anna->Run([&] { anna->logic->OnTimer(CMainFrameLogic::kTimerClock); });
    EXPECT_EQ(anna->Status(), EOnlineStatus::kAvailable);
    ASSERT_TRUE(bob->WaitUntil(
        [&] { return bob->frame.agentsPane.rows["ANNA@DEMO"] == EOnlineStatus::kAvailable; }));
}

// The desktop was idle long before the sign-in, or before the agent chose a status: the idle
// time counts from that moment, not from the last input the desktop saw.
TEST_F(ConsoleLogicRealServer, IdleTimeCountsFromTheSignInAndTheLastStatusChosen) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    auto bob = NewConsole("bob", "bob", "bobpw");
    anna->settings.SetAwayIdleMin(1);
    anna->idle.idleMs = 16 * 60000;
    ASSERT_TRUE(SignInNow(*anna)) << m_server->Log();
    ASSERT_TRUE(SignInNow(*bob)) << m_server->Log();
    ASSERT_TRUE(bob->WaitUntil([&] { return bob->frame.agentsPane.rows.count("ANNA@DEMO") > 0; }));
    const auto tick = [&] {
        anna->Run([&] { anna->logic->OnTimer(CMainFrameLogic::kTimerClock); });
    };
    // The first tick after the sign-in tests the idle time.
    tick();
    EXPECT_EQ(anna->Status(), EOnlineStatus::kAvailable);

    // A minute without input after the sign-in: Away at the next minute's tick.
    anna->clock.monotonicMs += 61000;
    anna->idle.idleMs += 61000;
    for (int second = 0; second < 60 && anna->Status() == EOnlineStatus::kAvailable; ++second) {
        tick();
    }
    EXPECT_EQ(anna->Status(), EOnlineStatus::kAway);
    ASSERT_TRUE(bob->WaitUntil(
        [&] { return bob->frame.agentsPane.rows["ANNA@DEMO"] == EOnlineStatus::kAway; }));

    // The agent chooses Available on a desktop that saw no input: it stays so for the minute.
    anna->Run([&] { anna->app.OnStatusCommand(32792); });
    ASSERT_TRUE(bob->WaitUntil(
        [&] { return bob->frame.agentsPane.rows["ANNA@DEMO"] == EOnlineStatus::kAvailable; }));
    anna->clock.monotonicMs += 30000;
    anna->idle.idleMs += 30000;
    for (int second = 0; second < 61; ++second) {
        tick();
    }
    EXPECT_EQ(anna->Status(), EOnlineStatus::kAvailable);
    EXPECT_TRUE(bob->WaitUntil(
        [&] { return bob->frame.agentsPane.rows["ANNA@DEMO"] == EOnlineStatus::kAvailable; }));
}

// Another agent of the site sends visitor tracking data of its own making (an "address" that is
// an option of a tool, a megabyte name), then asks for the console's addresses: the answer shows
// that the console read everything before it, and acted on none of the forged data.
TEST_F(ConsoleLogicRealServer, AColleaguesRelayedTrackingDataIsDropped) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    auto bob = NewConsole("bob", "bob", "bobpw");
    ASSERT_TRUE(SignInNow(*anna)) << m_server->Log();
    ASSERT_TRUE(SignInNow(*bob)) << m_server->Log();
    anna->Run([&] { anna->frame.visitorsPane.Clear(); });
    auto send = [&](const std::vector<std::pair<std::string, std::string>>& headers) {
        CProtocolMessage message;
        message.SetFlag("N");
        message.SetTarget("ANNA@DEMO");
        for (const auto& [name, value] : headers) {
            message.SetHeader(name, value);
        }
        bob->Run([&] { bob->app.GetServerSocket()->SendMessage(message); });
    };
    send({{"Content-Type", "application/x-qmvtnf"}, {"Key", "K9"}});
    send({{"Content-Type", "application/x-qmvtinfo"},
          {"Key", "K9"},
          {"IP", "-oProxyCommand=touch /tmp/pwned"},
          {"DisplayName", std::string(1024 * 1024, 'x')}});
    send({{"Content-Type", "application/x-qmvtoffline"}, {"Key", "K1"}});
    send({{"Content-Type", "application/x-getips"}, {"UID", "BOB@DEMO"}});
    ASSERT_TRUE(bob->WaitUntil([&] {
        return HeadlessConsole::HasCallStarting(bob->desktop, "MessageBox(");
    })) << m_server->Log();
    anna->Run([&] { EXPECT_TRUE(anna->frame.visitorsPane.Calls().empty()); });
}

TEST_F(ConsoleLogicRealServer, QuickTextsKeptByTheServerSurviveARestartOfTheConsole) {
    // In memory the lines end with LF; on disk with CR LF.
    const std::string texts = "1\tGreeting\nHello, how can I help?\n";
    {
        auto anna = NewConsole("anna", "anna", "pw 1%+");
        anna->Run([&] { anna->app.SignInAtStartup(); });
        ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
        // The quick-text pane's upload of the personal file.
        anna->Run([&] {
            CProtocolMessage put;
            put.SetFlag("N");
            put.SetTarget("SVR");
            put.SetHeader("Content-Type", "application/x-putdata");
            put.SetHeader("UID", anna->app.GetLogin());
            put.SetHeader("DataType", "4");
            put.SetHeader("SubType", anna->app.GetLogin());
            put.SetHeader("Digest", "0123456789ABCDEF0123456789ABCDEF");
            put.SetBody(texts);
            anna->app.SendToServer(&put);
        });
        CSqlServerDL db(qm::FromUtf8(m_connection));
        std::u16string stored;
        qmtest::WaitUntil([&] {
            db.QueryValue(u"SELECT Data FROM SiteData WHERE DataType = 4", {}, stored);
            return !stored.empty();
        });
        ASSERT_EQ(qm::ToUtf8(stored), texts);
    }
    // A console started afresh, without the local file, gets it back from the server.
    std::filesystem::remove_all(m_folder.Path() + "/anna/data");
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    anna->Run([&] { anna->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
    ASSERT_TRUE(anna->WaitUntil(
        [&] { return HeadlessConsole::HasCall(anna->frame.quickTextPane, "LoadQuickTexts()"); }));
    std::string stored;
    ASSERT_TRUE(console::ReadTextFile(anna->logic->QuickTextFile("4"), stored));
    EXPECT_EQ(stored, texts);
    std::ifstream raw(anna->logic->QuickTextFile("4"), std::ios::binary);
    std::stringstream bytes;
    bytes << raw.rdbuf();
    EXPECT_EQ(bytes.str(), "1\tGreeting\r\nHello, how can I help?\r\n");
}

TEST_F(ConsoleLogicRealServer, APasswordChangedThroughTheCommandSignsInNextTime) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    anna->Run([&] { anna->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
    // Blanks, a percent sign, a plus and a letter beyond ASCII: each changes in the escaped form
    // that sign-in sends, so the server must hash both the same way.
    const std::u16string password = u"n\u00e9w pw%+";
    anna->Run([&] {
        anna->desktop.passwordEntries = {{u"one", u"other"}, {u"  " + password + u" ", password}};
        anna->app.OnChangePassword();
    });
    EXPECT_TRUE(anna->desktop.Has("MessageBox(Your new password does not match,Quillmere,3,ok)"));
    EXPECT_TRUE(anna->desktop.Has("ChangePasswordDialogClosed()"));
    ASSERT_TRUE(anna->WaitUntil([&] {
        return anna->desktop.Has("MessageBox(Your password has been changed,Quillmere,1,ok)");
    })) << m_server->Log();

    auto again = NewConsole("again", "anna", qm::ToUtf8(password));
    again->Run([&] { again->app.SignInAtStartup(); });
    EXPECT_TRUE(SignedIn(*again)) << m_server->Log();
    auto old = NewConsole("old", "bob", "bobpw");
    old->settings.SetAgentID("anna");
    old->settings.SetPwd("pw 1%+");
    old->Run([&] { old->app.SignInAtStartup(); });
    EXPECT_TRUE(old->WaitUntil([&] {
        return HeadlessConsole::HasCallStarting(old->desktop,
                                                "MessageBox(Invalid user name or password");
    }));
}

TEST_F(ConsoleLogicRealServer, TheSessionAddressReachesTheWaitingViewWithTheServersPort) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    anna->Run([&] { anna->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
    console::fakes::FakeVisitorCallView view;
    anna->Run([&] {
        anna->app.GetSessionViewQueue().Push(&view);
        anna->app.GetServerSocket()->SendCommand({"XFR", "RS"});
    });
    ASSERT_TRUE(anna->WaitUntil([&] {
        return HeadlessConsole::HasCallStarting(view,
                                                "ConnectSession(" + std::to_string(m_port) + ",");
    })) << m_server->Log();
    // The key is the server's: a second view gets a key of its own.
    console::fakes::FakeVisitorCallView next;
    anna->Run([&] {
        anna->app.GetSessionViewQueue().Push(&next);
        anna->app.GetServerSocket()->SendCommand({"XFR", "RS"});
    });
    ASSERT_TRUE(anna->WaitUntil([&] { return !next.Calls().empty(); }));
    EXPECT_NE(view.Calls(), next.Calls());
}

TEST_F(ConsoleLogicRealServer, StatusChangesAndTheDestroyedWindowReachTheOtherConsole) {
    auto anna = NewConsole("anna", "anna", "pw 1%+");
    anna->Run([&] { anna->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*anna)) << m_server->Log();
    auto bob = NewConsole("bob", "bob", "bobpw");
    bob->Run([&] { bob->app.SignInAtStartup(); });
    ASSERT_TRUE(SignedIn(*bob)) << m_server->Log();
    ASSERT_TRUE(bob->WaitUntil([&] { return bob->frame.agentsPane.rows.count("ANNA@DEMO") > 0; }));
    anna->Run([&] { anna->app.OnStatusCommand(32795); });  // Busy
    ASSERT_TRUE(bob->WaitUntil(
        [&] { return bob->frame.agentsPane.rows["ANNA@DEMO"] == EOnlineStatus::kBusy; }));
    bob->Run([&] { EXPECT_EQ(static_cast<int>(bob->app.GetAgentPresence()["ANNA@DEMO"]), 4); });

    // Anna's window goes: her connection closes without a word to her window, and Bob's tab
    // loses her.
    anna->Run([&] { anna->logic->OnDestroy(); });
    ASSERT_TRUE(bob->WaitUntil([&] { return bob->frame.agentsPane.rows.count("ANNA@DEMO") == 0; }))
        << m_server->Log();
    anna->Run([&] {
        EXPECT_FALSE(anna->app.GetServerSocket());
        EXPECT_EQ(anna->app.GetOwnStatus(), EOnlineStatus::kBusy);
    });
}

}  // namespace
