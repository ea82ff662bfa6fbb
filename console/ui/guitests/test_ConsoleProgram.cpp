// The Quillmere program itself against the real server: started without sign-in settings it
// shows the sign-in dialog, whose page (driven through its own form and window.external) signs
// the agent in; the main frame shows the presence, the tray icon and a visitor the pipe
// tracked; Sign Out takes the agent off the server, closing without a tray minimises the window,
// Exit ends the process with 0, and the layout it saved is the one the
// next start restores. Screenshots of the dialog and the frame go to the output folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using guitest::ConsoleProcess;

namespace {

class ConsoleProgram : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::AgentServer agents;
        agents.Start("pw 1%+\"<");
        if (HasFatalFailure()) {
            return;
        }
        m_server = std::move(agents.server);
        m_port = agents.port;

        // The installation's settings only: where the server listens and which certificate it
        // shows. Nothing of a sign-in.
        m_home = m_folder.Path() + "/home";
        const std::string config = m_home + "/.config/Quillmere";
        std::filesystem::create_directories(config);
        CSettings settings(config + "/registry.ini", config + "/secret.key");
        settings.SetPort(m_port);
        settings.SetServerCAFile(agents.caFile);
    }

    CSettings Settings() {
        const std::string config = m_home + "/.config/Quillmere";
        return CSettings(config + "/registry.ini", config + "/secret.key");
    }

    std::string Shot(const std::string& name) {
        const std::string path = guitest::OutputFolder() + "/" + name;
        EXPECT_TRUE(guitest::Screenshot(path)) << path;
        return path;
    }

    // Types into the sign-in page's form and presses its OK button, as a user would.
    static std::string FillAndSubmit(const std::string& name, const std::string& password,
                                     const std::string& server) {
        return "js (function(){var f=document.forms.mainform; f.Name.value=" + Quote(name) +
               "; f.Password.value=" + Quote(password) + "; f.GID.value=" + Quote(server) +
               "; document.getElementById('OK').click();})()";
    }
    static std::string Quote(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out + "'";
    }

    // Waits until the console's test log holds the line that many times.
    static bool WaitForCount(ConsoleProcess& console, const std::string& text, size_t count) {
        return qmtest::WaitUntil(
            [&] {
                size_t n = 0;
                for (const std::string& line : console.LogLines()) {
                    n += line == text ? 1 : 0;
                }
                return n == count;
            },
            guitest::kWaitMs);
    }

    // Signs in through the dialog's form, then out by the Sign Out command: the server has the
    // agent for the site's visitors, then nobody.
    void SignInAndOut(ConsoleProcess& console) {
        ASSERT_TRUE(console.Send(FillAndSubmit("anna@demo", "pw 1%+\"<", "localhost")));
        ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics();
        EXPECT_EQ(AskUntil("SOL 2 DEMO", "SOL_R 2 1 1 0\r\n"), "SOL_R 2 1 1 0\r\n");
        ASSERT_TRUE(console.Send("command 32772"));
        EXPECT_EQ(AskUntil("SOL 2 DEMO", "SOL_R 2 0 0 0\r\n"), "SOL_R 2 0 0 0\r\n")
            << console.Diagnostics();
    }

    // Asks the server's pipe until it gives the answer (bounded); the last answer.
    std::string AskUntil(const std::string& request, const std::string& answer) {
        std::string got;
        qmtest::WaitUntil([&] { return (got = m_server->Ask(request)) == answer; });
        return got;
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    std::string m_home;
    int m_port = 0;
};

TEST_F(ConsoleProgram, SignsInThroughTheDialogShowsTheFrameAndRestoresItsLayout) {
    ConsoleProcess console(m_home, "first");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("HtmlDialog shown")) << console.Diagnostics();
    // The page's own script sized the dialog through window.external.
    ASSERT_TRUE(console.WaitForLine("QMWndSize 380 345")) << console.Diagnostics();
    ASSERT_TRUE(console.Sync());
    Shot("signin-dialog.png");

    // The page checks its fields before it signs in.
    ASSERT_TRUE(console.Send(FillAndSubmit("anna@demo", "pw 1%+\"<", "")));
    ASSERT_TRUE(
        console.WaitForLine("MessageBox Please enter the name of the server to connect to [none]"))
        << console.Diagnostics();
    EXPECT_FALSE(console.HasLine("HtmlDialog ended OK"));

    ASSERT_TRUE(console.Send(FillAndSubmit("anna@demo", "pw 1%+\"<", "localhost")));
    ASSERT_TRUE(console.WaitForLine("HtmlDialog ended OK")) << console.Diagnostics();
    // Signed in: the presence button shows Available and the tray the connected icon.
    ASSERT_TRUE(console.WaitForLine("StatusButton 200"))
        << console.Diagnostics() << m_server->Log();
    EXPECT_TRUE(console.HasLine("TrayIcon 128"));
    EXPECT_TRUE(console.HasLine("StatusText Ready"));
    // The server has the agent available for the site's visitors.
    EXPECT_EQ(AskUntil("SOL 2 DEMO", "SOL_R 2 1 1 0\r\n"), "SOL_R 2 1 1 0\r\n");
    {
        CSettings settings = Settings();
        EXPECT_EQ(settings.GetAgentID(), "anna");
        EXPECT_EQ(settings.GetSiteID(), "demo");
        EXPECT_EQ(settings.GetSwitchboard(), "localhost");
        EXPECT_EQ(settings.GetSavePwd(), 0);
    }

    // A visitor the gateway's pipe reports shows in the visitor pane.
    ASSERT_EQ(m_server->Ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa"),
              "VTU_R 2 2\r\n");
    ASSERT_TRUE(console.WaitForLine("Visitor row K1")) << console.Diagnostics();
    ASSERT_TRUE(console.Sync());
    Shot("main-frame-signed-in.png");

    // After the sign-in dialog, a window too low for the chat row's minimum warns.
    ASSERT_TRUE(console.Send("move 100 100 700 420"));
    ASSERT_TRUE(
        console.WaitForLine("Balloon Windows are not visible.  To reset to the "
                            "recommended layout, select 'Adjust layout' from the 'View' "
                            "menu."))
        << console.Diagnostics();

    // Sign Out ends the agent's connection: the server has nobody for the site any more.
    ASSERT_TRUE(console.Send("command 32772"));
    EXPECT_EQ(AskUntil("SOL 2 DEMO", "SOL_R 2 0 0 0\r\n"), "SOL_R 2 0 0 0\r\n")
        << console.Diagnostics();
    // Closing the window where the desktop has no tray keeps it on the desktop, minimised, and
    // the program goes on.
    ASSERT_TRUE(console.HasLine("Tray none"));
    ASSERT_TRUE(console.Send("close"));
    ASSERT_TRUE(console.WaitForLine("Frame minimised")) << console.Diagnostics();
    ASSERT_TRUE(console.Sync());
    EXPECT_FALSE(console.HasLine("Frame closed"));

    // The agent changes the layout; Exit saves it and ends the program.
    ASSERT_TRUE(console.Send("pane-state agents"));
    ASSERT_TRUE(console.WaitForLine("Pane agents shown"));
    ASSERT_TRUE(console.Send("hide-pane agents"));
    ASSERT_TRUE(console.WaitForLine("Pane hidden agents"));
    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
    EXPECT_TRUE(console.HasLine("Frame closed"));
    const std::string saved = console.LineStarting("Layout saved ").substr(13);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(Settings()
                  .Store()
                  .GetText("Software\\Quillmere\\Quillmere\\DockingPaneLayouts", "NormalLayout")
                  .value_or(""),
              saved);

    ConsoleProcess again(m_home, "second");
    ASSERT_TRUE(again.Start()) << again.Diagnostics();
    ASSERT_TRUE(again.WaitForLine("HtmlDialog shown")) << again.Diagnostics();
    EXPECT_TRUE(again.HasLine("Layout restored " + saved)) << again.Diagnostics();
    ASSERT_TRUE(again.Send("pane-state agents"));
    EXPECT_TRUE(again.WaitForLine("Pane agents hidden")) << again.Diagnostics();
    // Cancelling the sign-in at start-up ends the program.
    ASSERT_TRUE(again.WaitForLine("QMWndSize 380 345")) << again.Diagnostics();
    ASSERT_TRUE(again.Send("js window.external.QMExit()"));
    EXPECT_EQ(again.WaitForExit(), 0) << again.Diagnostics();
}

TEST_F(ConsoleProgram, ASecondStartRaisesTheFirstAndEnds) {
    ConsoleProcess first(m_home, "first");
    ASSERT_TRUE(first.Start()) << first.Diagnostics();
    ASSERT_TRUE(first.WaitForLine("QMWndSize 380 345")) << first.Diagnostics();

    ConsoleProcess second(m_home, "second");
    ASSERT_TRUE(second.Start() || !second.Running()) << second.Diagnostics();
    EXPECT_EQ(second.WaitForExit(), 0) << second.Diagnostics();
    EXPECT_FALSE(second.HasLine("Frame shown")) << second.Diagnostics();
    ASSERT_TRUE(first.WaitForLine("Frame raised")) << first.Diagnostics();

    ASSERT_TRUE(first.Send("js window.external.QMExit()"));
    EXPECT_EQ(first.WaitForExit(), 0) << first.Diagnostics();
}

// The sign-in dialog's roads: its links to web pages open in the desktop's browser and the
// dialog keeps its form; a wrong password brings the dialog back with the server's refusal;
// after Sign Out the dialog comes back, and cancelling it ends the program as at start-up.
TEST_F(ConsoleProgram, TheSignInDialogKeepsItsPageComesBackAfterAWrongPasswordAndAfterSignOut) {
    ConsoleProcess console(m_home, "dialog");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("QMWndSize 380 345")) << console.Diagnostics();

    // Register and Lost your password? go to the desktop's browser.
    for (const std::string request : {"reg", "pwd"}) {
        ASSERT_TRUE(
            console.Send("js document.querySelector('a[href*=\"rq=" + request + "&\"]').click()"));
        std::string opened;
        ASSERT_TRUE(qmtest::WaitUntil(
            [&] {
                for (const std::string& line : console.LogLines()) {
                    if (line.rfind("ShellOpen ", 0) == 0 &&
                        line.find("?t=rd&rq=" + request + "&v=") != std::string::npos) {
                        opened = line.substr(10);
                        return true;
                    }
                }
                return false;
            },
            guitest::kWaitMs))
            << console.Diagnostics();
        EXPECT_EQ(opened.rfind("http", 0), 0u) << opened;
        EXPECT_TRUE(console.HasLine("Sign-in link opened outside " + opened))
            << console.Diagnostics();
    }
    ASSERT_TRUE(console.Sync());
    EXPECT_FALSE(console.HasLine("HtmlDialog ended Cancel"));

    // The form is still there: a wrong password, the server's answer, and the dialog again.
    ASSERT_TRUE(console.Send(FillAndSubmit("anna@demo", "not the password", "localhost")));
    ASSERT_TRUE(console.WaitForLine("HtmlDialog ended OK")) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLineStarting("MessageBox Invalid user name or password"))
        << console.Diagnostics() << m_server->Log();
    ASSERT_TRUE(WaitForCount(console, "HtmlDialog shown", 2)) << console.Diagnostics();
    // Its page is loaded: it sized the dialog again.
    ASSERT_TRUE(WaitForCount(console, "QMWndSize 380 345", 2)) << console.Diagnostics();
    // At once: the console tried the refused password once, and did not try it again.
    EXPECT_EQ(m_server->CountInLog("Failed sign-in of "), 1u) << m_server->Log();

    // The right one signs in; after Sign Out the dialog is back (cancelling it then: the test
    // below).
    ASSERT_NO_FATAL_FAILURE(SignInAndOut(console));
    ASSERT_TRUE(WaitForCount(console, "HtmlDialog shown", 3)) << console.Diagnostics();
    // The terminal had the console's news, not its debug lines.
    const std::string output = guitest::ReadFile(console.OutputPath());
    EXPECT_EQ(output.find(" DEBUG"), std::string::npos) << output;
}

// After Sign Out the dialog comes back, and cancelling it ends the program as at start-up: by the
// page's Cancel button or by the dialog's close box, clicked as a user does.
TEST_F(ConsoleProgram, CancellingTheSignInDialogAfterSignOutEndsTheProgram) {
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        ConsoleProcess console(m_home, closeBox ? "closebox" : "cancel");
        ASSERT_TRUE(console.Start()) << console.Diagnostics();
        ASSERT_TRUE(WaitForCount(console, "QMWndSize 380 345", 1)) << console.Diagnostics();
        ASSERT_NO_FATAL_FAILURE(SignInAndOut(console));
        // The dialog's page has loaded (its script sized the dialog) before anything is done in
        // it.
        ASSERT_TRUE(WaitForCount(console, "QMWndSize 380 345", 2)) << console.Diagnostics();
        EXPECT_TRUE(console.Running());
        if (closeBox) {
            // Clicked once the display has the dialog where it asked to be: its page's size
            // moved it to the middle of the screen.
            int x = 0, y = 0;
            ASSERT_TRUE(qmtest::WaitUntil(
                [&] {
                    if (!console.Send("log-close-box") || !console.Sync()) {
                        return false;
                    }
                    std::istringstream at(console.LastLineStarting("Close box ").substr(10));
                    std::string word;
                    int askedX = -1, askedY = -1;
                    return at >> x >> y >> word >> askedX >> askedY && x == askedX && y == askedY;
                },
                guitest::kWaitMs))
                << console.Diagnostics();
            Shot("signin-dialog-after-sign-out.png");
            guitest::Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) +
                             " click 1");
        } else {
            ASSERT_TRUE(console.Send("js document.getElementById('Cancel').click()"));
        }
        EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
        EXPECT_TRUE(console.HasLine("HtmlDialog ended Cancel")) << console.Diagnostics();
        EXPECT_FALSE(console.HasLine("Script without a document")) << console.Diagnostics();
    }
}

// The Knowledgebase tab closed before the agent signs in: the sign-in's account data, which
// sends the knowledge-base view to the knowledge base, finds no view to send, and the console
// goes on.
TEST_F(ConsoleProgram, AClosedKnowledgebaseTabIsNotSentToTheKnowledgeBaseAtSignIn) {
    ConsoleProcess console(m_home, "kbclosed");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("QMWndSize 380 345")) << console.Diagnostics();
    ASSERT_TRUE(console.Send("chat-tab-close Knowledgebase"));
    ASSERT_TRUE(console.Sync());
    // Gone: asking for it again finds none (and the page's window has been destroyed meanwhile).
    ASSERT_TRUE(qmtest::WaitUntil(
        [&] {
            return console.Send("chat-tab Knowledgebase") && console.Sync() &&
                   console.HasLine("No chat tab Knowledgebase");
        },
        guitest::kWaitMs))
        << console.Diagnostics();
    ASSERT_TRUE(console.Send(FillAndSubmit("anna@demo", "pw 1%+\"<", "localhost")));
    ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics();
    ASSERT_TRUE(console.Sync()) << console.Diagnostics();
    EXPECT_TRUE(console.Running());
    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

}  // namespace
