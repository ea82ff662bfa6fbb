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
        const std::string config = m_home + "/.config/Quillmere";
        std::filesystem::create_directories(config);
        CSettings settings(config + "/registry.ini", config + "/secret.key");
        settings.SetPort(agents.port);
        settings.SetServerCAFile(agents.caFile);
        settings.SetSwitchboard("localhost");
        settings.SetAgentID("anna");
        settings.SetSiteID("demo");
        settings.SetPwd("pw 1");
        settings.SetSavePwd(1);
        settings.SetAutoLogin(1);
        settings.SetWndToTop(0);
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    std::string m_home;
};

TEST_F(FrameChats, ADoubleClickOnARequestingVisitorOpensItsChatAndEndCallEndsIt) {
    ConsoleProcess console(m_home, "chats");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200"))
        << console.Diagnostics() << m_server->Log();
    ASSERT_TRUE(m_server->WaitUntilAvailable("DEMO", 1)) << m_server->Log();

    ASSERT_EQ(m_server->Ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa"),
              "VTU_R 2 2\r\n");
    ASSERT_FALSE(m_server->Ask("TXP 2 K1 DN=Zoe&gid=demo&sid=K1&qmsuid=U1").empty());
    ASSERT_TRUE(console.WaitForLine("Visitor row K1")) << console.Diagnostics();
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
