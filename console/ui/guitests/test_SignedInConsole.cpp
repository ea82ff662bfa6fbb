// The Quillmere program signed in to the real server, with colleagues of its site signed in as
// scripted agents: the installation's digest salt on both sides; the reports address of the
// signed-in site; away after the configured idle minutes and back at the first real input, as a
// colleague sees it; a chat request's sound, played once within its quiet period into a recording
// sink of the audio library; every colleague listed again after Sign Out and a second sign-in;
// the server's chat history with the console's own pictures; the server's offline-message lists
// routed to the panes the visitor panes hold.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/QMSecureConn.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

using agenttest::Received;
using agenttest::ScriptedAgent;
using guitest::ConsoleProcess;
using Clock = std::chrono::steady_clock;

// Not the built-in salt: a sign-in and a report token only work when the program applies it.
const std::string kSalt = "0f1e2d3c4b5a697887";
const std::string kPassword = "anna pw 1";
const std::string kColleaguePassword = "colleague pw";

class SignedInConsole : public ::testing::Test {
protected:
    void SetUp() override {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        // The colleagues' scripted consoles trust the server and digest with the same salt.
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
        ASSERT_TRUE(qm::SetDigestSalt(kSalt));
        m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        m_connection = servertest::MakeDatabase(m_server->Dir(), "DEMO");
        CSqlServerDL db(qm::FromUtf8(m_connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", kPassword));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "bob", u"Bob", kColleaguePassword));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "carl", u"Carl", kColleaguePassword));
        m_port = m_server->StartForAgents(m_connection, cert.cert, cert.key,
                                          "DigestSalt=" + kSalt + "\n");
        ASSERT_NE(m_port, 0) << m_server->Log();

        // The console signs in as anna at start-up.
        m_home = m_folder.Path() + "/home";
        CSettings settings = Settings();
        settings.SetPort(m_port);
        settings.SetServerCAFile(cert.cert);
        settings.SetSwitchboard("localhost");
        settings.SetAgentID("anna");
        settings.SetSiteID("demo");
        settings.SetPwd(kPassword);
        settings.SetSavePwd(1);
        settings.SetAutoLogin(1);
        settings.SetWndToTop(0);
        settings.SetDigestSalt(kSalt);
    }
    void TearDown() override { qm::SetDigestSalt(qm::DefaultDigestSaltHex()); }

    CSettings Settings() {
        const std::string config = m_home + "/.config/Quillmere";
        std::filesystem::create_directories(config);
        return CSettings(config + "/registry.ini", config + "/secret.key");
    }

    // A colleague of the site, signed in and available.
    std::unique_ptr<ScriptedAgent> Colleague(const std::string& agentId) {
        auto agent = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(agent->Connect(m_port));
        EXPECT_TRUE(agent->SignInAndRegister(agentId, kColleaguePassword)) << m_server->Log();
        return agent;
    }

    // Waits until the colleague is told the agent's presence word ("NLN", "AWY"), answering the
    // server's keep-alive meanwhile.
    static bool SeesPresence(ScriptedAgent& colleague, const std::string& word, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            Received item;
            if (!colleague.Next(item, 1000)) {
                if (colleague.Closed()) {
                    return false;
                }
                continue;
            }
            if (item.line == "PNG\r\n") {
                colleague.SendRaw("QNG\r\n");
            }
            const std::vector<std::string> tokens = item.Tokens();
            if (tokens.size() == 3 && tokens[0] == "NLN" && tokens[1] == word &&
                tokens[2] == "ANNA@DEMO") {
                return true;
            }
        }
        return false;
    }

    // What the console's test log says after a control line whose answer starts with the text.
    static std::string Answer(ConsoleProcess& console, const std::string& command,
                              const std::string& start) {
        const size_t before = console.CountLinesStarting(start);
        if (!console.Send(command) ||
            !qmtest::WaitUntil([&] { return console.CountLinesStarting(start) > before; },
                               guitest::kWaitMs)) {
            return std::string();
        }
        return console.LastLineStarting(start);
    }

    // A visitor of the site arrives and asks for a chat.
    void ChatRequest(const std::string& key, const std::string& name) {
        ASSERT_EQ(
            m_server->Ask("VTCC 2 " + key + " REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop"),
            "VTU_R 2 2\r\n");
        ASSERT_FALSE(
            m_server
                ->Ask("TXP 2 " + key + " DN=" + name + "&gid=demo&sid=" + key + "&qmsuid=U" + key)
                .empty());
    }

    static std::string FillAndSubmit(const std::string& name, const std::string& password) {
        return "js (function(){var f=document.forms.mainform; f.Name.value='" + name +
               "'; f.Password.value='" + password +
               "'; f.GID.value='localhost'; document.getElementById('OK').click();})()";
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    std::string m_connection;
    std::string m_home;
    int m_port = 0;
};

TEST_F(SignedInConsole, SignsInWithTheInstallationsSaltAndGivesTheReportsAddressOfItsSite) {
    ConsoleProcess console(m_home, "reports");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    // The server took the console's answer to its challenge, digested with the same salt.
    ASSERT_TRUE(console.WaitForLine("StatusButton 200"))
        << console.Diagnostics() << m_server->Log();

    const std::string expected =
        "http://localhost/quillmere/?t=arpts&gid=DEMO&h=" + qm::SaltedMd5Hex("DEMO");
    EXPECT_EQ(Answer(console, "log-addresses", "Reports address "), "Reports address " + expected);
    // The group chat's page is the reports page unless a setting names another; its line is
    // written after the reports line, so it may not be in the log yet.
    ASSERT_TRUE(console.WaitForLineStarting("Group address ")) << console.Diagnostics();
    EXPECT_EQ(console.LastLineStarting("Group address "), "Group address " + expected);
}

TEST_F(SignedInConsole, TheServersMailListsReachTheMailPanesTheFrameHolds) {
    ConsoleProcess console(m_home, "mail");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200"))
        << console.Diagnostics() << m_server->Log();
    ASSERT_TRUE(console.Send("mail-create"));
    ASSERT_TRUE(console.WaitForLine("Mail panes created")) << console.Diagnostics();
    const auto ticket = [](const std::string& id, const std::u16string& subject) {
        return "<ticket id=\"" + id + "\" DateCreated=\"2026-12-01 10:00:00\" Department=\"" +
               qm::Base64EncodeWide(u"Sales") + "\" status=\"0\" from=\"zoe@example.org\">" +
               qm::Base64EncodeWide(subject) + "</ticket>";
    };
    const auto dispatch = [&](const std::string& headers, const std::string& body) {
        return Answer(console, "server-message " + qm::Base64EncodeString(headers + "\r\n" + body),
                      "Server message dispatched") == "Server message dispatched";
    };
    // The queue's list and the agent's own, by "OnlyMine"; then one e-mail leaves the queue.
    ASSERT_TRUE(
        dispatch("Content-Type: application/x-newemails\r\nOnlyMine: 0\r\n",
                 "<tickets>" + ticket("41", u"Order") + ticket("42", u"Refund") + "</tickets>"));
    ASSERT_TRUE(dispatch("Content-Type: application/x-newemails\r\nOnlyMine: 1\r\n",
                         "<tickets>" + ticket("43", u"Mine") + "</tickets>"));
    ASSERT_TRUE(dispatch("Content-Type: application/x-deleteemail_rep\r\nEmail: 41\r\n", ""));
    ASSERT_TRUE(console.Send("mail-log 1"));
    ASSERT_TRUE(console.WaitForLine("Mail end 1")) << console.Diagnostics();
    std::vector<std::string> rows;
    bool inside = false;
    for (const std::string& line : console.LogLines()) {
        if (line == "Mail end 1") {
            break;
        }
        if (inside && (line.rfind("Queue ", 0) == 0 || line.rfind("Mine ", 0) == 0)) {
            rows.push_back(line);
        }
        inside = inside || line == "Mail begin 1";
    }
    EXPECT_EQ(rows,
              (std::vector<std::string>{
                  "Queue 0 |  |  | zoe@example.org | 2026-12-01 10:00:00 | Refund | Sales | 42",
                  "Mine 0 |  |  | zoe@example.org | 2026-12-01 10:00:00 | Mine | Sales | 43"}))
        << console.Diagnostics();
    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

TEST_F(SignedInConsole, GoesAwayAfterTheIdleMinutesAndComesBackAtTheFirstInput) {
    Settings().SetAwayIdleMin(1);
    std::unique_ptr<ScriptedAgent> bob = Colleague("BOB@DEMO");
    ASSERT_FALSE(HasFatalFailure());

    ConsoleProcess console(m_home, "idle");
    // The last input on the display before the agent goes idle.
    guitest::Xdotool("mousemove 20 20");
    const Clock::time_point lastInput = Clock::now();
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics();
    ASSERT_TRUE(SeesPresence(*bob, "NLN", guitest::kWaitMs)) << m_server->Log();

    // Idle for more than the minute: Away, checked once a minute.
    ASSERT_TRUE(SeesPresence(*bob, "AWY", 200000)) << console.Diagnostics() << m_server->Log();
    EXPECT_GE(Clock::now() - lastInput, std::chrono::seconds(60));
    EXPECT_TRUE(console.HasLine("StatusButton 201"));
    EXPECT_FALSE(console.HasLine("MessageBox")) << console.Diagnostics();

    // The pointer moves: available again at the next tick.
    guitest::Xdotool("mousemove 300 200");
    const Clock::time_point moved = Clock::now();
    ASSERT_TRUE(SeesPresence(*bob, "NLN", guitest::kWaitMs)) << console.Diagnostics();
    EXPECT_LT(Clock::now() - moved, std::chrono::seconds(30));
    EXPECT_EQ(console.CountLines("StatusButton 200"), 2u);
}

TEST_F(SignedInConsole, AChatRequestRingsOnceWithinItsQuietPeriod) {
    const std::string recording = m_folder.Path() + "/heard.raw";
    const std::string ring = guitest::ProgramFolder() + "newcall.wav";
    const uintmax_t call = guitest::WavSampleBytes(ring);
    ASSERT_GT(call, 0u);
    // Only the chat requests' sound: a new visitor's would cut it short.
    Settings().SetPlaySoundNewVisitor(0);
    ConsoleProcess console(m_home, "sounds");
    console.SetEnv("QM_AUDIO_SINK", "filesink append=true location=" + recording);
    const auto heard = [&] {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(recording, error);
        return error ? 0 : size;
    };
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics();
    const Clock::time_point signedIn = Clock::now();
    // The button turns before the server counts the agent available: a request sent sooner finds
    // nobody to ring.
    ASSERT_TRUE(m_server->WaitUntilAvailable("DEMO", 1)) << m_server->Log();

    // Two requests right after the sign-in: the first rings, the second comes within a second
    // of it and within ten of the sign-in.
    ChatRequest("K1", "Zoe");
    ChatRequest("K2", "Max");
    ASSERT_TRUE(qmtest::WaitUntil([&] { return heard() == call; }, guitest::kWaitMs))
        << heard() << console.Diagnostics();

    // Once the sign-in's ten seconds are over, the next request rings again; the requests reach
    // the console in order, so the second one's silence is settled by then.
    ASSERT_TRUE(qmtest::WaitUntil(
        [&] { return Clock::now() - signedIn > std::chrono::seconds(11); }, 20000));
    ChatRequest("K3", "Ida");
    ASSERT_TRUE(qmtest::WaitUntil([&] { return heard() == 2 * call; }, guitest::kWaitMs))
        << heard() << console.Diagnostics();
    ASSERT_TRUE(console.Sync());
    EXPECT_EQ(console.CountLines("Sound " + ring), 2u) << console.Diagnostics();
    EXPECT_EQ(heard(), 2 * call);
}

TEST_F(SignedInConsole, AfterSignOutAndASecondSignInTheAgentsPaneListsEveryColleague) {
    std::unique_ptr<ScriptedAgent> bob = Colleague("BOB@DEMO");
    std::unique_ptr<ScriptedAgent> carl = Colleague("CARL@DEMO");
    ASSERT_FALSE(HasFatalFailure());
    const std::string everyone = "Agents Bob (Available), Carl (Available)";
    const auto listsEveryone = [&](ConsoleProcess& console) {
        return qmtest::WaitUntil(
            [&] {
                const std::string agents = Answer(console, "log-agents", "Agents");
                return agents == everyone || agents == "Agents Carl (Available), Bob (Available)";
            },
            guitest::kWaitMs);
    };

    ConsoleProcess console(m_home, "agents");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics();
    ASSERT_TRUE(listsEveryone(console)) << console.Diagnostics();

    // Sign Out empties the pane and opens the sign-in dialog; its page signs in again.
    ASSERT_TRUE(console.Send("command 32772"));
    ASSERT_TRUE(console.WaitForLine("QMWndSize 380 345")) << console.Diagnostics();
    EXPECT_EQ(Answer(console, "log-agents", "Agents"), "Agents ");
    ASSERT_TRUE(console.Send(FillAndSubmit("anna@demo", kPassword)));
    ASSERT_TRUE(qmtest::WaitUntil([&] { return console.CountLines("StatusButton 200") == 2; },
                                  guitest::kWaitMs))
        << console.Diagnostics() << m_server->Log();
    EXPECT_TRUE(listsEveryone(console)) << console.Diagnostics();
}

TEST_F(SignedInConsole, TheChatHistoryShowsTheConsolesOwnPictures) {
    {
        CSqlServerDL db(qm::FromUtf8(m_connection));
        ASSERT_TRUE(db.Execute(
            u"INSERT INTO ChatSessions (Transcript, Agents, TimeCalled, TimeEnded, SiteName, "
            u"IPAddress, HostName, VisitorKey) VALUES ('<div class=''SystemMsg''><img "
            u"src=\"qmimg/ind.gif\"/>&nbsp;Chat started</div><p>Zoe: hello <img "
            u"src=\"qmimg/emoticon3.gif\"></p>', 'ANNA', '2026-01-01 10:00:00', "
            u"'2026-01-01 10:05:00', 'DEMO', '10.0.0.7', 'shop', 'K1')"));
    }
    ConsoleProcess console(m_home, "history");
    guitest::StartWithARequestingVisitor(console, *m_server);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(console.Send("accept-row K1"));
    ASSERT_TRUE(console.WaitForLineStarting("Chat tab ")) << console.Diagnostics();

    // Visitor > Retrieve History for the chat's visitor.
    ASSERT_TRUE(console.Send("command 32901"));
    const std::string loaded =
        "History pictures qmres://console/gif/274 12x12, qmres://console/gif/278 19x19";
    std::string last;
    EXPECT_TRUE(qmtest::WaitUntil(
        [&] {
            return (last = Answer(console, "chat-history-pictures", "History pictures")) == loaded;
        },
        guitest::kWaitMs))
        << last << "\n"
        << console.Diagnostics();
}

}  // namespace
