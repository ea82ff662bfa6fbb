// What a new agent sees of the real Quillmere program, signed in to the real server, alone on
// its site, with the real gateway and no knowledge base: the agents pane that says why it is
// empty, the calendar of the shortcut column, the knowledge-base tab with its notice (painted
// again after a menu closed over it), and a visitor's chat request with its popup. Each state is
// a screenshot in the test's output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

using guitest::ConsoleProcess;

class FirstSight : public ::testing::Test {
protected:
    void SetUp() override {
        m_agents.Start("pw 1");
        if (HasFatalFailure()) {
            return;
        }
        // The gateway of a site without a knowledge base: its redirect leads nowhere.
        std::ofstream(m_gatewayFolder.File("qmvc.config"))
            << "<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n"
            << "    <add key=\"ConnectionString\" value=\"Provider=SQLite;Data Source="
            << m_gatewayFolder.File("gateway.db") << "\" />\n"
            << "    <add key=\"PipePath\" value=\"" << m_agents.server->PipePath() << "\" />\n"
            << "  </appSettings>\n</configuration>\n";
        m_gateway = std::make_unique<hosttest::IsapiHostProcess>(
            ISAPIHOST_BINARY, m_gatewayFolder.File("host.log"), m_gatewayFolder.Path());
        const int port =
            m_gateway->Start({"--listen=127.0.0.1:0", std::string("--extension=") + QMVC_MODULE,
                              "--static-folder=" + m_gatewayFolder.Path()});
        ASSERT_NE(port, 0) << m_gateway->Log();
        m_home = m_folder.Path() + "/home";
        CSettings settings =
            guitest::SignInSettings(m_home, m_agents.port, m_agents.caFile, "anna", "pw 1");
        settings.SetSBMain("http://127.0.0.1:" + std::to_string(port) + "/quillmere/");
    }

    static void Shot(const std::string& name) {
        const std::string path = guitest::OutputFolder() + "/" + name;
        EXPECT_TRUE(guitest::Screenshot(path)) << path;
    }

    qmtest::TempFolder m_folder;
    qmtest::TempFolder m_gatewayFolder;
    guitest::AgentServer m_agents;
    std::unique_ptr<hosttest::IsapiHostProcess> m_gateway;
    std::string m_home;
};

TEST_F(FirstSight, AloneOnTheSiteWithoutAKnowledgeBase) {
    ConsoleProcess console(m_home, "first-sight");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200"))
        << console.Diagnostics() << m_agents.server->Log();
    ASSERT_TRUE(console.Send("log-window"));
    ASSERT_TRUE(console.Sync());
    Shot("first-sight-signed-in.png");

    // The calendar of the shortcut column.
    ASSERT_TRUE(console.Send("shortcut-item 107"));
    ASSERT_TRUE(console.WaitForLine("Shortcut item 107")) << console.Diagnostics();
    ASSERT_TRUE(console.Sync());
    Shot("first-sight-calendar.png");

    // The knowledge-base tab: the gateway's redirect finds no page; the tab says so.
    ASSERT_TRUE(console.Send("chat-tab Knowledgebase"));
    ASSERT_TRUE(console.Sync());
    ASSERT_TRUE(console.WaitForLineStarting("Page browser answered 404 ")) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLineStarting("Page browser loaded qm")) << console.Diagnostics();
    ASSERT_TRUE(console.Sync());
    Shot("first-sight-knowledgebase.png");
    // A menu opened over it and closed again.
    guitest::Xdotool("key alt+f");
    ASSERT_TRUE(console.Sync());
    Shot("first-sight-menu-open.png");
    guitest::Xdotool("key Escape");
    ASSERT_TRUE(console.Sync());
    Shot("first-sight-menu-closed.png");

    // A visitor with a long name asks for a chat: the list, the request and the popup.
    ASSERT_TRUE(console.Send("hold-popups"));
    ASSERT_EQ(m_agents.server->Ask(
                  "VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa&title=Kites"),
              "VTU_R 2 2\r\n");
    ASSERT_FALSE(m_agents.server
                     ->Ask("TXP 2 K1 DN=Maximiliane%20Oberndorfer-Wittgenstein&gid=demo&sid=K1"
                           "&qmsuid=U1")
                     .empty());
    ASSERT_TRUE(console.WaitForLineStarting("Popup ")) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("Visitor row K1")) << console.Diagnostics();
    ASSERT_TRUE(console.Sync());
    Shot("first-sight-chat-request.png");
    // The visitor selected: the list's tasks and details beside the row.
    ASSERT_TRUE(console.Send("panes-select K1"));
    ASSERT_TRUE(console.Sync());
    Shot("first-sight-visitor-tasks.png");
}

}  // namespace
