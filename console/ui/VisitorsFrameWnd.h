#pragma once

// The visitor panes (CVisitorsFrameWnd): the upper row of the main window, a splitter of the
// shortcut bar (quick texts and the calendar; its width kept as VColHeight, hidden below 50
// pixels) and a tab control with the pages "Visitors", "Agents" and "Incoming Calls". It also
// holds the offline-message panes and the knowledge-base search pane, never created as windows.

#include <wx/panel.h>
#include <wx/splitter.h>

#include <memory>

#include "console/ui/KBSearchDlg.h"
#include "console/ui/MailQueuePanes.h"
#include "console/ui/ShortcutBar.h"
#include "console/ui/TabNotify.h"
#include "console/ui/VisitorPaneTabs.h"

namespace console::ui {

class CVisitorsFrameWnd : public wxPanel {
public:
    static constexpr const char* kWidthSetting = "VColHeight";
    static constexpr int kQuickTextItem = 121;
    static constexpr int kCalendarItem = 107;
    // The registry key of the shortcut bar's own state, beside "Settings".
    static constexpr char kShortcutBarKey[] = "Software\\Quillmere\\Quillmere\\ShortcutBar";

    // server: what the mail panes' tasks send through; none: nothing goes out.
    CVisitorsFrameWnd(wxWindow* parent, std::shared_ptr<chat::CSiteVisitorsModel> model,
                      CSettings& settings, VisitorPaneActions actions,
                      const CServerRequests* server = nullptr);
    ~CVisitorsFrameWnd() override;

    CSiteVisitorsDlg& Visitors() { return *m_pVisitors; }
    CSiteAgents& Agents() { return *m_pAgents; }
    CSiteCallsDlg& Calls() { return *m_pCalls; }
    CTabNotify& Tabs() { return *m_pTabs; }
    CShortcutBar& Shortcuts() { return *m_pShortcuts; }
    // Held without windows.
    CMailQueueDlg& MailQueue() { return m_wndMailQueue; }
    CMailQueueDlg& MyMail() { return m_wndMyMail; }
    CKBSearchDlg& KBSearch() { return m_wndKBSearch; }
    // The quick-text pane, made for the shortcut bar (Shortcuts().GetClientParent()).
    void SetQuickTextPane(wxWindow* pane);

    bool IsQuickTextVisible() const;
    void ToggleQuickText();
    // The shortcut bar's column width; 0 while hidden.
    int ShortcutWidth() const;

private:
    void SetCaption(const std::string& word, const std::string& caption);
    void ShowShortcutColumn(int width);

    CSettings& m_settings;
    CMailQueueDlg m_wndMailQueue;
    CMailQueueDlg m_wndMyMail;
    CKBSearchDlg m_wndKBSearch;
    wxSplitterWindow* m_pSplitter = nullptr;
    CShortcutBar* m_pShortcuts = nullptr;
    CTabNotify* m_pTabs = nullptr;
    CSiteVisitorsDlg* m_pVisitors = nullptr;
    CSiteAgents* m_pAgents = nullptr;
    CSiteCallsDlg* m_pCalls = nullptr;
};

}  // namespace console::ui
