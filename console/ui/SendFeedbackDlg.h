#pragma once

// "Send Feedback": the agent's comment posted to the web gateway. Send posts it off the
// user-interface thread; the gateway's "ok" closes the dialog, any other answer shows the
// failure box and keeps the dialog open with its text, so nothing typed is lost.

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>

#include "console/core/HttpWorker.h"
#include "console/core/MessagePort.h"
#include "console/wxport/WxUiThread.h"

class CSettings;

namespace console::ui {

class CDialogHeader;

class CSendFeedbackDlg : public wxDialog {
public:
    CSendFeedbackDlg(wxWindow* parent, CSettings& settings, std::string siteId);
    ~CSendFeedbackDlg() override;

    wxTextCtrl* GetSubjectEdit() { return m_pSubject; }
    wxTextCtrl* GetAddressEdit() { return m_pAddress; }
    wxTextCtrl* GetFeedbackEdit() { return m_pFeedback; }
    // True while a post is under way.
    bool IsSending() const { return m_bSending; }

private:
    void OnSend(wxCommandEvent& event);
    void OnAnswer(const std::optional<std::string>& response);
    void ShowBox(const std::string& text, long icon);

    CSettings& m_settings;
    std::string m_strSiteId;
    CDialogHeader* m_pHeader = nullptr;
    wxTextCtrl* m_pSubject = nullptr;
    wxTextCtrl* m_pAddress = nullptr;
    wxTextCtrl* m_pFeedback = nullptr;
    bool m_bSending = false;
    // The answers come back on the dialog's own port; the worker goes first.
    CWxUiThread m_ui;
    std::shared_ptr<CMessagePort> m_port;
    CHttpWorker m_http;
};

}  // namespace console::ui
