// The visitor panes on screen: the three tabs with their counted captions and task panels over
// the live visitor list, the incoming calls and the agents; the column widths kept across a
// restart; a sort by a clicked column; a visitor's script shown as text.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/ProtocolMessage.h"
#include "console/core/Settings.h"
#include "console/ui/BlockVisitorDlg.h"
#include "console/ui/ModalHost.h"
#include "console/ui/VisitorsFrameWnd.h"
#include "console/ui/guitests/ChatPageFakes.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiWait.h"
#include "tests/support/ServerFixtures.h"

namespace {

using console::ui::CVisitorsFrameWnd;

class VisitorPanesFrame : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = servertest::MakeTempDir();
        m_settings = std::make_unique<CSettings>(m_dir + "/registry.ini", m_dir + "/secret.key");
    }
    void Open() {
        m_window =
            new wxFrame(nullptr, wxID_ANY, "visitor panes", wxDefaultPosition, wxSize(1000, 320));
        console::ui::VisitorPaneActions actions;
        actions.acceptCall = [this](const std::string& chatId, const console::AcceptCallOptions&) {
            accepted.push_back(chatId);
            // The acceptance takes the request off the tab.
            m_panes->Calls().RemoveRequest(chatId);
        };
        m_panes = new CVisitorsFrameWnd(m_window, m_model, *m_settings, actions);
        m_window->Show();
        ASSERT_TRUE(guitest::RunUntil([&] { return m_panes->IsShownOnScreen(); }));
    }
    void Close() {
        m_window->Destroy();
        wxTheApp->Yield(true);
        m_window = nullptr;
    }
    void TearDown() override {
        if (m_window != nullptr) {
            Close();
        }
    }
    void Visitor(const std::string& key, const std::string& state, const std::string& pageMap,
                 const std::string& chatKey = "") {
        CProtocolMessage info;
        info.SetHeader("Key", key);
        info.SetHeader("State", state);
        info.SetHeader("CurrentPageMap", pageMap);
        if (!chatKey.empty()) {
            info.SetHeader("Chat-Key", chatKey);
        }
        m_model->OnVisitorInfo(info);
    }
    std::string Caption(size_t page) {
        return m_panes->Tabs().GetPageText(page).ToStdString(wxConvUTF8);
    }
    static std::string FirstItem(const console::ui::CTaskPanel& panel) {
        const auto& groups = panel.GetContent();
        return groups.empty() || groups[0].items.empty() ? "" : groups[0].items[0].text;
    }
    std::string Cell(console::ui::CReportList& list, long row, int column) {
        return list.GetItemText(row, column).ToStdString(wxConvUTF8);
    }

    std::string m_dir;
    std::unique_ptr<CSettings> m_settings;
    chatpagetest::QuietVisitorServices m_services;
    std::shared_ptr<chat::CSiteVisitorsModel> m_model =
        std::make_shared<chat::CSiteVisitorsModel>(m_services);
    wxFrame* m_window = nullptr;
    CVisitorsFrameWnd* m_panes = nullptr;
    std::vector<std::string> accepted;
};

TEST_F(VisitorPanesFrame, VisitorsCallsAndAgentsWithTheirCaptionsAndTasks) {
    Open();
    EXPECT_EQ(Caption(0), "Visitors");
    EXPECT_EQ(Caption(1), "Agents");
    EXPECT_EQ(Caption(2), "Incoming Calls");
    EXPECT_FALSE(m_panes->IsQuickTextVisible());  // a first start hides the shortcut bar
    EXPECT_EQ(FirstItem(m_panes->Visitors().Tasks()), "A visitor is not currently selected");
    EXPECT_EQ(FirstItem(m_panes->Calls().Tasks()), "There are no incoming calls");
    EXPECT_EQ(FirstItem(m_panes->Agents().Tasks()), "There are no other agents online");

    Visitor("K1", "8", "URL=http%3A%2F%2Fshop%2Fb&TITLE=Boots", "~K1@DEMO");
    Visitor("K2", "8", "URL=http%3A%2F%2Fshop%2Fa&TITLE=%3Cscript%3Ex()%3C%2Fscript%3E",
            "~K2@DEMO");
    Visitor("K3", "8", "URL=http%3A%2F%2Fshop%2Fc&TITLE=apples", "~K3@DEMO");
    EXPECT_EQ(Caption(0), "Visitors (3)");
    auto& list = m_panes->Visitors().List();
    // The script in a title is the title's text.
    EXPECT_EQ(Cell(list, 1, chat::kColPageTitle), "<script>x()</script>");
    // A click on "Page Title" sorts by it, case not minded; a second one turns the order.
    wxListEvent click(wxEVT_LIST_COL_CLICK, list.GetId());
    click.SetEventObject(&list);
    click.m_col = chat::kColPageTitle;
    list.GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(Cell(list, 0, chat::kColPageTitle), "<script>x()</script>");
    EXPECT_EQ(Cell(list, 1, chat::kColPageTitle), "apples");
    EXPECT_EQ(Cell(list, 2, chat::kColPageTitle), "Boots");
    list.GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(Cell(list, 0, chat::kColPageTitle), "Boots");
    // Selecting a row shows its tasks.
    list.SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(m_model->GetSelectedVisitorKey(), "K1");
    EXPECT_EQ(FirstItem(m_panes->Visitors().Tasks()), "Accept chat request");

    // Three chat requests; accepting each empties the tab and shows its notice.
    for (const char* key : {"K1", "K2", "K3"}) {
        m_panes->Calls().AddRequest(qm::FromUtf8(key), false);
    }
    EXPECT_EQ(Caption(2), "Incoming Calls (3)");
    EXPECT_EQ(FirstItem(m_panes->Calls().Tasks()), "Please select an incoming call");
    for (int i = 0; i < 2; ++i) {
        m_panes->Calls().List().SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        EXPECT_EQ(FirstItem(m_panes->Calls().Tasks()), "Accept call");
        m_panes->Calls().Tasks().ClickItem(chat::kCallsAccept);
    }
    EXPECT_EQ(accepted.size(), 2u);
    EXPECT_EQ(Caption(2), "Incoming Calls (1)");
    // The last visitor leaves while waiting: nothing of it stays.
    m_model->RemoveVisitor(u"K3");
    m_panes->Calls().RemoveRequestsOfVisitor(u"K3");
    EXPECT_EQ(Caption(2), "Incoming Calls");
    EXPECT_EQ(FirstItem(m_panes->Calls().Tasks()), "There are no incoming calls");
    EXPECT_EQ(m_panes->Calls().List().GetItemCount(), 0);

    // Agents, their presence matched without case.
    m_panes->Agents().AddAgent("bob@demo", "Bob", console::EOnlineStatus::kAvailable);
    EXPECT_EQ(Caption(1), "Agents (1)");
    m_panes->Agents().SetAgentStatus("BOB@DEMO", console::EOnlineStatus::kAway);
    EXPECT_EQ(Cell(m_panes->Agents().List(), 0, 1), "Away");
    m_panes->Agents().RemoveAgent("Bob@Demo");
    EXPECT_EQ(Caption(1), "Agents");

    m_panes->ToggleQuickText();
    EXPECT_TRUE(m_panes->IsQuickTextVisible());
    ASSERT_TRUE(guitest::RunUntil([&] { return m_panes->ShortcutWidth() == 200; }));
    m_window->Refresh();
    m_window->Update();
    wxTheApp->Yield(true);
    const std::string path = guitest::OutputFolder() + "/visitor-panes.png";
    EXPECT_TRUE(guitest::Screenshot(path)) << path;
}

TEST_F(VisitorPanesFrame, TheColumnWidthsAndTheShortcutBarSurviveARestart) {
    Open();
    Close();
    // A first close keeps the default widths in their exact form.
    EXPECT_EQ(m_settings->GetText("VisitorListCtrl", ""), "23,20,90,90,105,85,140,140,80,80,100,");
    EXPECT_EQ(m_settings->GetText("CallersListCtrl", ""), "23,20,90,80,105,140,");
    EXPECT_EQ(m_settings->GetInt("VColHeight", -1), 0);
    m_settings->SetText("VisitorListCtrl", "23,20,150,");
    m_settings->SetInt("VColHeight", 260);
    Open();
    EXPECT_EQ(m_panes->Visitors().List().GetColumnWidth(2), 150);
    EXPECT_EQ(m_panes->Visitors().List().GetColumnWidth(3), 90);
    EXPECT_TRUE(m_panes->IsQuickTextVisible());
    EXPECT_EQ(m_panes->ShortcutWidth(), 260);
    m_panes->ToggleQuickText();
    EXPECT_FALSE(m_panes->IsQuickTextVisible());
    Close();
    EXPECT_EQ(m_settings->GetText("VisitorListCtrl", ""), "23,20,150,90,105,85,140,140,80,80,100,");
    EXPECT_EQ(m_settings->GetInt("VColHeight", -1), 0);
}

// Runs the dialog for real and presses one of its buttons once its loop runs.
class PressingModalHost : public console::ui::IModalHost {
public:
    explicit PressingModalHost(int button) : m_button(button) {}
    int ShowModal(wxDialog& dialog) override {
        defaultButton = dialog.GetDefaultItem() != nullptr ? dialog.GetDefaultItem()->GetId() : 0;
        escapeId = dialog.GetEscapeId();
        dialog.CallAfter([&dialog, this] {
            wxWindow* button = dialog.FindWindow(m_button);
            if (button == nullptr) {
                dialog.EndModal(wxID_ABORT);
                return;
            }
            wxCommandEvent event(wxEVT_BUTTON, m_button);
            event.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(event);
        });
        return dialog.ShowModal();
    }
    int defaultButton = 0;
    int escapeId = 0;

private:
    int m_button;
};

TEST(BlockVisitorDialog, EachButtonGivesItsBlockAndCancelGivesNone) {
    struct Case {
        int button;
        std::optional<int> type;
    };
    for (const Case& c : {Case{wxID_OK, 1}, Case{3, 2}, Case{wxID_CANCEL, std::nullopt}}) {
        PressingModalHost host(c.button);
        console::ui::SetModalHost(&host);
        const std::optional<int> type = console::ui::RunBlockVisitorDialog(nullptr);
        console::ui::SetModalHost(nullptr);
        EXPECT_EQ(type, c.type) << c.button;
        // Enter takes "Chatting"; Escape and the close box cancel.
        EXPECT_EQ(host.defaultButton, wxID_OK);
        EXPECT_EQ(host.escapeId, wxID_CANCEL);
    }
}

}  // namespace
