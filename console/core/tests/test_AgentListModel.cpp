// The agent list's rows: text and picture per presence, keys kept for returning agents, names
// kept per id rather than read back from the row.
#include <gtest/gtest.h>

#include "console/core/AgentListModel.h"

namespace {

using console::CAgentListModel;
using console::EOnlineStatus;

std::vector<std::string> Texts(const CAgentListModel& list) {
    std::vector<std::string> texts;
    for (const auto& row : list.Rows()) {
        texts.push_back(row.text + "/" + std::to_string(row.image));
    }
    return texts;
}

TEST(AgentListModel, RowsShowNameAndStatusAndFollowPresence) {
    CAgentListModel list;
    list.AddAgent("bob@DEMO", "Bob (Sales)", EOnlineStatus::kAvailable);
    list.AddAgent("cy@DEMO", "Cy", static_cast<EOnlineStatus>(9));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"Bob (Sales) (Available)/0", "Cy ()/1"}));
    // The name stays whole through every change (not "Bob (Away)").
    for (const auto& [status, text] : std::vector<std::pair<EOnlineStatus, std::string>>{
             {EOnlineStatus::kAway, "Bob (Sales) (Away)/1"},
             {EOnlineStatus::kBusy, "Bob (Sales) (Busy)/1"},
             {EOnlineStatus::kBeRightBack, "Bob (Sales) (Be right back)/1"},
             {EOnlineStatus::kAvailable, "Bob (Sales) (Available)/0"}}) {
        list.SetAgentStatus("bob@DEMO", status);
        EXPECT_EQ(Texts(list)[0], text);
    }
    EXPECT_EQ(list.GetStatusWord("BOB@demo"), "Available");
    EXPECT_EQ(list.GetDisplayNameAt(0), "Bob (Sales)");
    EXPECT_EQ(list.GetAgentIdAt(1), "cy@DEMO");
    EXPECT_EQ(list.GetAgentIdAt(2), "");
    EXPECT_EQ(list.GetAgentIdAt(-1), "");
    EXPECT_EQ(list.FindAgentItem("cy@DEMO"), 1);
    EXPECT_EQ(list.FindAgentItem("nobody@DEMO"), -1);
    // An agent without a row is not added by a status.
    list.SetAgentStatus("nobody@DEMO", EOnlineStatus::kAway);
    EXPECT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(CAgentListModel::GetPlainName("Bob (Sales) (Away)"), "Bob");
    EXPECT_EQ(CAgentListModel::GetPlainName("Cy"), "Cy");
}

TEST(AgentListModel, AReturningAgentKeepsItsKeyAndComesLast) {
    CAgentListModel list;
    list.AddAgent("a@S", "A", EOnlineStatus::kAvailable);
    list.AddAgent("b@S", "B", EOnlineStatus::kAway);
    const uint32_t keyOfA = list.Rows()[0].key;
    list.RemoveAgent("a@S");
    EXPECT_EQ(list.FindAgentItem("a@S"), -1);
    EXPECT_EQ(list.GetStatusWord("a@S"), "");
    list.AddAgent("a@S", "A", EOnlineStatus::kBusy);
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(list.Rows()[1].key, keyOfA);
    EXPECT_EQ(list.Rows()[1].text, "A (Busy)");
    // Added again while it has a row: one row, its name kept, its status shown.
    list.AddAgent("a@S", "Other", EOnlineStatus::kAvailable);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"B (Away)/1", "A (Available)/0"}));
    list.Clear();
    EXPECT_TRUE(list.Rows().empty());
    list.AddAgent("b@S", "B", EOnlineStatus::kAway);
    EXPECT_EQ(list.Rows()[0].key, 2u);
}

TEST(AgentListModel, KeysRunToTwentyThousandThenStartAtZero) {
    CAgentListModel list;
    for (int i = 0; i < 20000; ++i) {
        list.AddAgent("agent" + std::to_string(i) + "@S", "n", EOnlineStatus::kAvailable);
        list.RemoveAgent("agent" + std::to_string(i) + "@S");
    }
    // Keys 1 to 20000 are given; the next two are 0 and 1 again.
    list.AddAgent("zero@S", "n", EOnlineStatus::kAvailable);
    list.AddAgent("one@S", "n", EOnlineStatus::kAvailable);
    EXPECT_EQ(list.Rows()[0].key, 0u);
    EXPECT_EQ(list.Rows()[1].key, 1u);
    // Two agents share key 1; each row still answers its own agent.
    EXPECT_EQ(list.GetAgentIdAt(1), "one@S");
    EXPECT_EQ(list.FindAgentItem("agent0@S"), -1);
}

}  // namespace
