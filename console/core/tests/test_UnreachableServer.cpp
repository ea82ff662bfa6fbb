// Signing in to a server that never answers: the connect waits on the connection's own thread,
// so the user-interface thread goes on answering, and the start-up's retries keep their pauses
// (on the manual clock) until the message, which names the port tried, and the sign-in dialog.
// A server that takes the connection and then says nothing is let go at the sign-in's deadline.
// The other way round, a user-interface thread still busy when the connection comes up does not
// keep it silent: the server drops a connection whose first line is late.
#include <gtest/gtest.h>

#include <future>

#include "common/ProductVersion.h"
#include "console/core/tests/HeadlessConsole.h"
#include "console/core/tests/ManualUi.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SilentPort.h"
#include "tests/support/TempFolder.h"

using consoletest::HeadlessConsole;

namespace {

// A headless console on the manual clock.
class UnreachableServer : public ::testing::Test {
protected:
    // Settings that sign in at start-up to the port on loopback.
    void SaveSignIn(int port) {
        console.settings.SetSwitchboard("127.0.0.1");
        console.settings.SetPort(port);
        console.settings.SetAgentID("anna");
        console.settings.SetSiteID("demo");
        console.settings.SetPwd("pw");
        console.settings.SetSavePwd(1);
        console.settings.SetAutoLogin(1);
    }

    consoletest::ManualUi time;
    qmtest::TempFolder folder;
    HeadlessConsole console{time.ui, folder.Path()};
};

TEST_F(UnreachableServer, TheWindowAnswersWhileTheConnectWaitsAndTheRetriesKeepTheirPauses) {
    nettest::SilentPort silent;
    ASSERT_TRUE(silent.IsSilent());
    SaveSignIn(silent.Port());
    // Long enough for the checks below to run inside the first attempt.
    console.Run([&] { console.logic->SetConnectTimeoutMs(1500); });
    const auto started = std::chrono::steady_clock::now();
    console.Run([&] { console.app.SignInAtStartup(); });

    for (int task = 0; task < 3; ++task) {
        SCOPED_TRACE(task);
        std::promise<std::chrono::steady_clock::time_point> ran;
        const auto posted = std::chrono::steady_clock::now();
        ASSERT_TRUE(time.ui.Queue([&] { ran.set_value(std::chrono::steady_clock::now()); }));
        std::future<std::chrono::steady_clock::time_point> answer = ran.get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::ready);
        EXPECT_LT(answer.get() - posted, std::chrono::milliseconds(100));
    }
    // All that while the first connect was still waiting: it has not failed yet.
    ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    console.Run([&] {
        EXPECT_TRUE(console.desktop.Has("StatusText(Connecting...)"));
        EXPECT_TRUE(time.ui.Delays().empty());
        // The later attempts need not wait as long.
        console.logic->SetConnectTimeoutMs(200);
    });

    // Each failed connect is followed by a pause of 2 seconds, five times, then the message and
    // the sign-in dialog (closed here: the console ends).
    for (size_t pause = 1; pause <= 5; ++pause) {
        ASSERT_TRUE(time.RunDelay(pause)) << pause;
    }
    ASSERT_TRUE(console.WaitUntil([&] { return console.desktop.closedForGood > 0; }));
    EXPECT_EQ(time.DelaysFrom(0), (std::vector<int64_t>{2000, 2000, 2000, 2000, 2000}));
    EXPECT_TRUE(HeadlessConsole::HasCallStarting(
        console.desktop,
        "MessageBox(An error occurred while attempting to connect to the server."));
    EXPECT_TRUE(HeadlessConsole::HasCallStarting(
        console.desktop,
        "MessageBox(An error occurred while attempting to connect to the "
        "server.\n\nPlease check your Internet connection an try again.  \nIf "
        "you are using a firewall, please make sure Quillmere is not blocked "
        "(port " +
            std::to_string(silent.Port()) + ")."));
    EXPECT_TRUE(console.desktop.Has("RunSignInDialog()"));
}

TEST_F(UnreachableServer, AServerThatTakesTheConnectionAndSaysNothingIsLetGoAtTheDeadline) {
    consoletest::ScriptedServer server;
    SaveSignIn(server.Port());
    console.Run([&] { console.app.SignInAtStartup(); });
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(server.NextLine(), "VER 1 AGENT QM05 CVR1\r\n");
    // The server says nothing more; the dialogue's deadline passes.
    ASSERT_TRUE(time.RunDelay(1));
    EXPECT_TRUE(server.WaitForClose());
    // Given up as a failed connect of the start-up's attempt: a pause, then the next try.
    ASSERT_TRUE(time.ui.WaitForDelays(2, qmtest::kWaitMs));
    EXPECT_EQ(time.DelaysFrom(0), (std::vector<int64_t>{30000, 2000}));
    EXPECT_EQ(console.app.GetSignIn().State(), console::SignInState::kWaitingToRetry);
    console.Run([&] { EXPECT_FALSE(console.app.GetConnections().Held()); });
    EXPECT_FALSE(console.desktop.Has("RunSignInDialog()"));
}

TEST_F(UnreachableServer, TheFirstLineGoesOutWhileTheWindowIsStillBusy) {
    consoletest::ScriptedServer server;
    SaveSignIn(server.Port());
    // The start-up's sign-in, then the window stays busy (as one that is still building itself)
    // until the server has heard the first line: the notice of the connection waits behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(time.ui.Queue([this, released] {
        console.app.SignInAtStartup();
        released.wait();
    }));
    ASSERT_TRUE(server.Accept());
    const std::string first = server.NextLine();
    release.set_value();
    EXPECT_EQ(first, "VER 1 AGENT QM05 CVR1\r\n");
    // Once the window gets to the notice, the dialogue goes on under its deadline, with nothing
    // sent twice.
    ASSERT_TRUE(console.WaitUntil(
        [&] { return console.app.GetSignIn().State() == console::SignInState::kAuthenticating; }));
    ASSERT_TRUE(time.ui.WaitForDelays(1, qmtest::kWaitMs));
    EXPECT_EQ(time.DelaysFrom(0), (std::vector<int64_t>{30000}));
    server.Send("VER 1 QM05\r\n");
    EXPECT_EQ(server.NextLine(), std::string("CVR 2 AGENT ") + qm::kProductVersion + "\r\n");
}

}  // namespace
