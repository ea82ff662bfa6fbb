#pragma once

// The open-chats view (CCallsView): the lower half of the main window, a tab control whose pages
// are the agent's chats, over the view's logic (console/chat/CallsViewLogic.h), which decides
// every tab. The close button of the tab row acts on the selected tab; a tab that goes leaves its
// page to the logic, which destroys chat pages itself.
//
// The "All Online Agents" page is the agents' group chat pane, whose message port is the agent
// connection's message window (it hands the visitor chats' lines, leaving and typing to their
// pages); the "Knowledgebase" page and the shared articles' pages are knowledge-base views.

#include <wx/aui/auibook.h>
#include <wx/panel.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "console/chat/CallsViewLogic.h"
#include "console/core/MessagePort.h"
#include "console/ui/ChatPageHost.h"

namespace console::ui {

class CAgentsGroupChat;
class CKBView;

class CCallsView : public wxPanel, public chat::ICallsTabsView, public chat::IChatPageFactory {
public:
    static constexpr int kTabsId = 101;

    // detailsPage makes the window of the "Selected Visitor Details" tab (null: a blank page).
    CCallsView(wxWindow* parent, chat::ICallsServices& services, IChatPageHost& host,
               console::IUiThread& ui,
               std::function<wxWindow*(wxWindow* parent)> detailsPage = nullptr);
    ~CCallsView() override;

    chat::CCallsViewLogic& Logic() { return m_logic; }
    wxAuiNotebook& Tabs() { return *m_pTabs; }
    // The agents' group chat pane and its port, the agent connection's message window.
    CAgentsGroupChat* GroupChat() { return m_pGroupChat; }
    std::shared_ptr<console::CMessagePort> GetGroupChatPort();
    // The fixed "Knowledgebase" tab's view.
    CKBView* KnowledgebaseView();
    // Where the knowledge base is, asked at each navigation of its tabs.
    void SetKnowledgeBaseAddress(std::function<std::string()> address) {
        m_knowledgeBaseAddress = std::move(address);
    }
    // What brings the details page up to date: its pages, and its history once a reply came.
    void SetDetailsRefresh(std::function<void()> pages, std::function<void()> history) {
        m_refreshDetails = std::move(pages);
        m_refreshHistory = std::move(history);
    }

    // chat::ICallsTabsView.
    void InsertTab(size_t index, const chat::CallsTabItem& tab) override;
    void RemoveTab(size_t index) override;
    void SetTabCaption(size_t index, const std::string& caption) override;
    void SetTabImage(size_t index, int image) override;
    void SelectTab(size_t index) override;
    void NavigateKnowledgebase(size_t index) override;
    void NavigateGroupPage() override;
    void OnGroupChatShown() override;
    void RefreshDetails() override {
        if (m_refreshDetails) {
            m_refreshDetails();
        }
    }
    void RefreshDetailsHistory() override {
        if (m_refreshHistory) {
            m_refreshHistory();
        }
    }

    // chat::IChatPageFactory.
    chat::IChatPage* NewPage(bool agentChat) override;

private:
    // The tab pictures, each drawn once.
    const wxBitmap& TabPicture(int image);
    void ApplyTabImages();

    IChatPageHost& m_host;
    chat::ICallsServices& m_services;
    console::IUiThread& m_ui;
    std::function<wxWindow*(wxWindow* parent)> m_detailsPage;
    std::function<void()> m_refreshDetails;
    std::function<void()> m_refreshHistory;
    wxAuiNotebook* m_pTabs = nullptr;
    chat::CCallsViewLogic m_logic;
    CAgentsGroupChat* m_pGroupChat = nullptr;
    std::function<std::string()> m_knowledgeBaseAddress;
    bool m_bSelecting = false;
    std::map<int, wxBitmap> m_tabPictures;
    // The pictures given to tabs since the last turn of the loop, and those the tabs show, by
    // page.
    std::map<wxWindow*, int> m_pendingImages;
    std::map<wxWindow*, int> m_shownImages;
};

}  // namespace console::ui
