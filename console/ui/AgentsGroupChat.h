#pragma once

// The agents' group chat pane (CAgentsGroupChat), the "All Online Agents" tab of the open-chats
// view, over its logic (console/chat/AgentsGroupChatLogic.h): the transcript, the input with its
// formatting bar and Send, and beside them the site's agents' group page. Its message port is
// the agent connection's message window: other agents' group lines, and the visitor chats'
// lines, leaving and typing notices, which the logic hands on to their chat pages.

#include <wx/button.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <map>
#include <memory>
#include <string>

#include "console/chat/AgentsGroupChatLogic.h"
#include "console/chat/ChatWindow.h"
#include "console/core/MessagePort.h"
#include "console/ui/ChatFormatBar.h"
#include "console/ui/ChatPageHost.h"
#include "console/ui/ChatRTFCtrl.h"
#include "console/ui/InputRichEditCtrl.h"
#include "console/ui/WindowTimers.h"

namespace console::ui {

class CChatInfoBrowser;

class CAgentsGroupChat : public wxWindow,
                         public CQMChatWindow,
                         public chat::IAgentsGroupChatView,
                         public chat::IChatTimers {
public:
    enum : int {
        kSendId = 124,
        kInputId = 125,
        kTranscriptId = 128,
        kGroupPageId = 141,
        kPaneId = 174,
    };
    static constexpr const char* kNoGroupPageHtml =
        "<HTML><BODY><font face='Arial,Verdana' size='-1'><center>The URL to display has not "
        "been specified.  Choose <A HREF=\"#\" "
        "onclick=\"javascript:window.external.QMShowSettings();return false;\">'Settings'</a> "
        "from the 'Tools' menu to specify the URL to display.</center></font></BODY></HTML>";

    // calls: the open-chats view that holds the pane; groupUrl reads the AgentGrpURL setting
    // (at the first showing).
    CAgentsGroupChat(wxWindow* parent, IChatPageHost& host, chat::CCallsViewLogic& calls,
                     console::IUiThread& ui, std::function<std::string()> groupUrl);
    ~CAgentsGroupChat() override;

    chat::CAgentsGroupChatLogic& Logic() { return m_logic; }
    // The agent connection's message window.
    std::shared_ptr<console::CMessagePort> GetPort() { return m_port; }

    // The pane was shown as the selected tab.
    void OnShown();
    // The group page shows that address (once the browser exists).
    void NavigateGroupPage(const std::string& address);

    void OnSend();
    void OnFormatCommand(int id);
    CChatRTFCtrl& Transcript() { return *m_wndTranscript; }
    CInputRichEditCtrl& Input() { return *m_wndInput; }
    const std::string& GetStatus() const { return m_strStatus; }
    // Lays the controls out for the client size.
    void LayoutControls(int cx, int cy);
    int GetLeftColumnWidth() const { return m_nLeftWidth; }

    // CQMChatWindow.
    std::string GetChatKey() override { return m_strChatKey; }
    void AddMessage(const std::string& sender, const std::string& text) override;
    void AddSystemMessage(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SetChatKey(const std::string& key) override { m_strChatKey = key; }
    void EndChat(bool) override {}

    // chat::IAgentsGroupChatView.
    void AppendRtf(const std::string& timeText, const std::string& sender,
                   const std::string& rtf) override;
    void ShowMessageBox(const std::string& text, chat::BoxIcon icon) override;

    // chat::IChatTimers.
    void StartTimer(int id, int milliseconds) override;
    void KillTimer(int id) override;

private:
    int OnEvent(console::Event& event);
    void OnPaint(wxPaintEvent& event);
    void OnLink(const std::string& address);

    IChatPageHost& m_host;
    chat::CCallsViewLogic& m_calls;
    std::function<std::string()> m_groupUrl;
    chat::CAgentsGroupChatLogic m_logic;
    std::shared_ptr<console::CMessagePort> m_port;
    std::string m_strChatKey;
    std::string m_strStatus;
    int m_nLeftWidth = 150;
    bool m_bGroupPageLoaded = false;
    bool m_bSending = false;

    CChatRTFCtrl* m_wndTranscript = nullptr;
    CInputRichEditCtrl* m_wndInput = nullptr;
    wxButton* m_btnSend = nullptr;
    CChatFormatBar m_formatBar;
    std::unique_ptr<CChatInfoBrowser> m_pGroupPage;
    wxFont m_fontArial;
    wxFont m_fontSmall;
    wxFont m_fontStatus;
    wxBitmap m_bmpMargin;
    CWindowTimers m_timers{this};
};

}  // namespace console::ui
