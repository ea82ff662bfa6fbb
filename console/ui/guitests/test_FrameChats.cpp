// The open-chats view in the Quillmere program against the real server: a visitor's chat
// request listed in the visitor pane is accepted by a double click on its row, which opens the
// chat's tab under the visitor's name; End Call on the active chat marks its tab as ended.
// A screenshot of the frame with the chat goes to the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

using guitest::ConsoleProcess;

namespace {

class FrameChats : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::AgentServer agents;
        agents.Start("pw 1");
        if (HasFatalFailure()) {
            return;
        }
        m_server = std::move(agents.server);
        // Signed in at start-up from the saved settings.
        m_home = m_folder.Path() + "/home";
        agents.SignInAtStart(m_home, "pw 1");
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    std::string m_home;
};

TEST_F(FrameChats, ADoubleClickOnARequestingVisitorOpensItsChatAndEndCallEndsIt) {
    ConsoleProcess console(m_home, "chats");
    guitest::StartWithARequestingVisitor(console, *m_server);
    if (HasFatalFailure()) {
        return;
    }
    // End Call has no active chat to act on yet.
    ASSERT_TRUE(console.Send("command 32784"));
    ASSERT_TRUE(console.Sync());
    EXPECT_FALSE(console.HasLine("Chat caption (Zoe)"));

    ASSERT_TRUE(console.Send("accept-row K1"));
    ASSERT_TRUE(console.WaitForLine("Chat tab Zoe")) << console.Diagnostics() << m_server->Log();
    ASSERT_TRUE(console.Sync());
    const std::string shot = guitest::OutputFolder() + "/frame-chat-accepted.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    // A second double click only selects the chat that is open.
    ASSERT_TRUE(console.Send("accept-row K1"));
    ASSERT_TRUE(console.Sync());
    const std::vector<std::string> lines = console.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Chat tab Zoe")), 1)
        << console.Diagnostics();

    ASSERT_TRUE(console.Send("command 32784"));
    EXPECT_TRUE(console.WaitForLine("Chat caption (Zoe)")) << console.Diagnostics();

    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

}  // namespace
