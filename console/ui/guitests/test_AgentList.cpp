// The agent list in two real Quillmere programs signed in to the real server as two agents of
// one site: A's agents tab shows B (online before A) with B's display name and presence as B
// changes it (Away, Busy) and drops B's row when B signs out; a double click on B's row (given as
// the pointer gives it) opens a one-to-one chat with B. A screenshot of A with the chat goes to the
// output folder.
#include <gtest/gtest.h>

#include <string>

#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

using guitest::ConsoleProcess;

namespace {

constexpr const char* kSignOut = "32772";
constexpr const char* kAway = "32793";
constexpr const char* kBusy = "32795";
constexpr const char* kExit = "57665";

class AgentList : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::AgentServer agents;
        // A name with parentheses of its own, which a status must not cut.
        agents.Start("pw 1", {{"bert", u"Bert (Sales)"}});
        if (HasFatalFailure()) {
            return;
        }
        m_server = std::move(agents.server);
        agents.SignInAtStart(m_folder.Path() + "/anna", "pw 1");
        agents.SignInAtStart(m_folder.Path() + "/bert", "pw 1", "bert");
    }

    // Waits until the agent list's last report of B's row is the text with the picture.
    static bool ShowsBert(ConsoleProcess& console, const std::string& text) {
        return qmtest::WaitUntil(
            [&] {
                return console.LastLineStarting("Agent row BERT@DEMO ") ==
                       "Agent row BERT@DEMO " + text;
            },
            guitest::kWaitMs);
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
};

TEST_F(AgentList, ShowsAnotherAgentsPresenceAndOpensAChatWithIt) {
    guitest::GiveLongDoubleClicks(m_folder.Path() + "/anna");
    ConsoleProcess anna(m_folder.Path() + "/anna", "anna");
    ConsoleProcess bert(m_folder.Path() + "/bert", "bert");
    // B first, out of the way in a corner, so that A's window is the one the pointer meets.
    ASSERT_TRUE(bert.Start()) << bert.Diagnostics();
    ASSERT_TRUE(bert.WaitForLine("StatusButton 200")) << bert.Diagnostics() << m_server->Log();
    ASSERT_TRUE(bert.Send("move 1000 560 260 220"));
    ASSERT_TRUE(bert.Sync());
    ASSERT_TRUE(anna.Start()) << anna.Diagnostics();
    ASSERT_TRUE(anna.WaitForLine("StatusButton 200")) << anna.Diagnostics() << m_server->Log();

    ASSERT_TRUE(ShowsBert(anna, "Bert (Sales) (Available) image 0")) << anna.Diagnostics();
    ASSERT_TRUE(bert.Send(std::string("command ") + kAway));
    ASSERT_TRUE(ShowsBert(anna, "Bert (Sales) (Away) image 1")) << anna.Diagnostics();
    ASSERT_TRUE(bert.Send(std::string("command ") + kBusy));
    ASSERT_TRUE(ShowsBert(anna, "Bert (Sales) (Busy) image 1")) << anna.Diagnostics();
    EXPECT_EQ(anna.LastLineStarting("Agent rows "), "Agent rows 1");

    // A double click on B's row, once the agents tab shows it.
    ASSERT_TRUE(
        guitest::DoubleClickWhereTold(anna, "agent-item BERT@DEMO", "Agent item BERT@DEMO "))
        << anna.Diagnostics();
    const bool opened = anna.WaitForLineStarting("Chat tab Bert (Sales)");
    if (!opened) {
        guitest::Screenshot(guitest::OutputFolder() + "/agent-list-no-chat.png");
    }
    ASSERT_TRUE(opened) << anna.Diagnostics() << m_server->Log();
    ASSERT_TRUE(anna.Sync());
    const std::string shot = guitest::OutputFolder() + "/agent-list-chat.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;

    ASSERT_TRUE(bert.Send(std::string("command ") + kSignOut));
    ASSERT_TRUE(qmtest::WaitUntil(
        [&] { return anna.LastLineStarting("Agent rows ") == "Agent rows 0"; }, guitest::kWaitMs))
        << anna.Diagnostics() << bert.Diagnostics();

    ASSERT_TRUE(bert.Send(std::string("command ") + kExit));
    EXPECT_EQ(bert.WaitForExit(), 0) << bert.Diagnostics();
    ASSERT_TRUE(anna.Send(std::string("command ") + kExit));
    EXPECT_EQ(anna.WaitForExit(), 0) << anna.Diagnostics();
}

}  // namespace
