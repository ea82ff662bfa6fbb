#pragma once

// The open-chats view (CCallsView): the lower half of the main window, a tab control whose pages
// are the agent's chats, over the view's logic (console/chat/CallsViewLogic.h), which decides
// every tab. The close button of the tab row acts on the selected tab; a tab that goes leaves its
// page to the logic, which destroys chat pages itself.
//
// Until the agents' group chat pane exists, the "All Online Agents" page is a stand-in whose
// message port takes what the agent connection carries for visitor chats (their lines, leaving
// and typing) and hands it to the chat pages.

#include <wx/aui/auibook.h>
#include <wx/panel.h>

#include <functional>
#include <memory>
#include <vector>

#include "console/chat/CallsViewLogic.h"
#include "console/core/MessagePort.h"
#include "console/ui/ChatPageHost.h"

namespace console::ui {

class CChatInfoBrowser;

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
    // The port the agent connection hands visitor chats' lines, leaving and typing to.
    std::shared_ptr<console::CMessagePort> GetGroupChatPort() { return m_groupChatPort; }
    // The knowledge base's address, for its tabs.
    void SetKnowledgeBaseUrl(const std::string& address) { m_strKnowledgeBaseUrl = address; }

    // chat::ICallsTabsView.
    void InsertTab(size_t index, const chat::CallsTabItem& tab) override;
    void RemoveTab(size_t index) override;
    void SetTabCaption(size_t index, const std::string& caption) override;
    void SetTabImage(size_t index, int image) override;
    void SelectTab(size_t index) override;
    void NavigateKnowledgebase(size_t index) override;
    void NavigateGroupPage() override {}
    void RefreshDetails() override {}
    void RefreshDetailsHistory() override {}

    // chat::IChatPageFactory.
    chat::IChatPage* NewPage(bool agentChat) override;

private:
    int OnGroupChatEvent(console::Event& event);
    // The browser of a knowledge-base tab's page.
    CChatInfoBrowser* KnowledgeBrowserOf(wxWindow* page);

    IChatPageHost& m_host;
    std::function<wxWindow*(wxWindow* parent)> m_detailsPage;
    wxAuiNotebook* m_pTabs = nullptr;
    chat::CCallsViewLogic m_logic;
    std::shared_ptr<console::CMessagePort> m_groupChatPort;
    std::string m_strKnowledgeBaseUrl;
    std::vector<std::pair<wxWindow*, std::unique_ptr<CChatInfoBrowser>>> m_knowledgeBrowsers;
    bool m_bSelecting = false;
};

}  // namespace console::ui
