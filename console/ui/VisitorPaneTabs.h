#pragma once

// The three pages of the visitor panes' tab control, each a list on the left and a task panel
// 210 pixels wide on the right (the list keeps at least 50): the visitor list (CSiteVisitorsDlg),
// the agents (CSiteAgents) and the incoming calls (CSiteCallsDlg). Each is a view of its model
// in console/chat/VisitorPanes.h; what its actions do outside the pane is the owner's.

#include <wx/panel.h>

#include <functional>
#include <memory>
#include <string>

#include "console/chat/AppVisitorListServices.h"
#include "console/chat/VisitorPanes.h"
#include "console/core/ChatServices.h"
#include "console/ui/AgentListView.h"
#include "console/ui/ReportList.h"
#include "console/ui/TaskPanel.h"
#include "console/ui/VisitorListCtrl.h"

class CQuillmereApp;

namespace console::ui {

// What the pages need of the console around them.
struct VisitorPaneActions {
    // Accepts or joins a visitor's chat (the open-chats view's AcceptCall).
    std::function<void(const std::string& chatId, const AcceptCallOptions& options)> acceptCall;
    // Sets the caption of every tab that belongs to the word.
    std::function<void(const std::string& word, const std::string& caption)> setCaption;
    // Whether the agent's status is Available.
    std::function<bool()> available;
    std::function<bool(const std::string& chatId)> hasOpenChat;
    // The visitor list's invitation (state 2) and its "Open a chat window".
    std::function<void()> invite;
    std::function<void()> openChatWindow;
    std::function<void(const std::string& agentId)> chatWithAgent;
    std::function<void(const std::string& address)> openAddress;
};

// Lays a list and a task panel side by side.
class CListWithTasks : public wxPanel {
public:
    explicit CListWithTasks(wxWindow* parent);
    void SetParts(wxWindow* list, CTaskPanel* tasks);

private:
    void OnSize(wxSizeEvent& event);
    wxWindow* m_pList = nullptr;
    CTaskPanel* m_pTasks = nullptr;
};

class CSiteVisitorsDlg : public CListWithTasks {
public:
    CSiteVisitorsDlg(wxWindow* parent, std::shared_ptr<chat::CSiteVisitorsModel> model,
                     CSettings* settings, VisitorPaneActions actions);

    CVisitorListCtrl& List() { return *m_pList; }
    CTaskPanel& Tasks() { return *m_pTasks; }
    void UpdateTaskPanel();
    // Builds the panel again only when the selection's kind of tasks changed (a computed 8 never
    // replaces a shown 5: the chat open here still counts).
    void RefreshTaskPanelIfKindChanged();
    void UpdateTabCaption();

private:
    void OnTask(int id);
    void OnSelectedVisitorPage(const chat::tagVISITORTRACKING& page, std::optional<size_t> dropped);
    void OnSelectedVisitorState(int state);

    chat::CSiteVisitorsModel& m_model;
    VisitorPaneActions m_actions;
    CVisitorListCtrl* m_pList = nullptr;
    CTaskPanel* m_pTasks = nullptr;
    int m_nSelectionKind = 0;
    std::string m_strReferrerSite;
};

class CSiteCallsDlg : public CListWithTasks, public ISiteCallsDlg, public chat::IRequestsTab {
public:
    CSiteCallsDlg(wxWindow* parent, chat::CSiteVisitorsModel& visitors, CSettings* settings,
                  VisitorPaneActions actions);

    chat::CSiteCallsModel& Model() { return m_model; }
    CReportList& List() { return *m_pList; }
    CTaskPanel& Tasks() { return *m_pTasks; }
    void AcceptSelected();

    // ISiteCallsDlg.
    void ClearAll() override { m_model.ClearAll(); }
    void RemoveRequest(const std::string& chatId) override { m_model.RemoveRequest(chatId); }
    void UpdateCaption() override;
    // chat::IRequestsTab.
    void AddRequest(const std::u16string& visitorKey, bool highlight) override {
        m_model.AddRequest(visitorKey, highlight);
    }
    void RemoveRequestsOfVisitor(const std::u16string& visitorKey) override {
        m_model.RemoveRequestsOfVisitor(visitorKey);
    }
    void SetWaitTime(const std::u16string& visitorKey, const std::string& text) override {
        m_model.SetWaitTime(visitorKey, text);
    }

private:
    void Changed();

    chat::CSiteCallsModel m_model;
    VisitorPaneActions m_actions;
    CReportList* m_pList = nullptr;
    CTaskPanel* m_pTasks = nullptr;
};

class CSiteAgents : public CListWithTasks, public ISiteAgents {
public:
    CSiteAgents(wxWindow* parent, VisitorPaneActions actions);

    chat::CSiteAgentsModel& Model() { return m_model; }
    CAgentListView& List() { return *m_pList; }
    CTaskPanel& Tasks() { return *m_pTasks; }
    bool HasSelection() const { return m_model.Selected().has_value(); }
    // Another view of the same agents (the agents' pane), shown again at every change.
    void SetMirror(CAgentListView* mirror) { m_pMirror = mirror; }
    // The agents tree: constructed with the tab, never given a window.
    CAgentsTreeCtrl& Tree() { return m_tree; }

    // ISiteAgents: ids are upper-cased on their way to the list.
    int GetRowCount() const override { return static_cast<int>(m_model.RowCount()); }
    void AddAgent(const std::string& userId, const std::string& displayName,
                  EOnlineStatus status) override;
    void RemoveAgent(const std::string& userId) override;
    void SetAgentStatus(const std::string& userId, EOnlineStatus status) override;
    void ClearAll() override;
    void UpdateCaption() override;
    void ChatWithSelected() override;
    void UpdateTaskPanel();

private:
    void Changed();

    chat::CSiteAgentsModel m_model;
    VisitorPaneActions m_actions;
    CAgentListView* m_pList = nullptr;
    CTaskPanel* m_pTasks = nullptr;
    CAgentListView* m_pMirror = nullptr;
    CAgentsTreeCtrl m_tree;
};

}  // namespace console::ui
