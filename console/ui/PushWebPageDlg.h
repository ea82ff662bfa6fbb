#pragma once

// "Push Web Page": the address of a web page to push to the visitor, to send as a link, or to
// look at first in the default browser.

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

namespace console::ui {

class CPushWebPageDlg : public wxDialog {
public:
    // What the buttons reach: a refusal shown (the information box), the address opened in the
    // default browser, put into the active chat's input at its caret, and pushed to the active
    // chat's visitor (false when no chat page is active).
    struct Actions {
        std::function<void(const std::string&)> info;
        std::function<void(const std::string&)> openInBrowser;
        std::function<void(const std::string&)> insertIntoInput;
        std::function<bool(const std::string&)> pushToActiveChat;
    };

    CPushWebPageDlg(wxWindow* parent, Actions actions, const std::string& address = "");

    std::string GetUrl() const;
    wxTextCtrl& Edit() { return *m_pEdit; }
    void OnSendAsLink();
    void OnOpenNewWindow();
    void OnVerify();

private:
    wxTextCtrl* m_pEdit = nullptr;
    Actions m_actions;
};

}  // namespace console::ui
