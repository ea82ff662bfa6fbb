#pragma once

// "Open a Chat Window": the first message of a chat the agent opens with a visitor.

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "console/ui/DialogHeader.h"

namespace console::ui {

class CEngageDlg : public wxDialog {
public:
    // info shows a refusal (the information box).
    CEngageDlg(wxWindow* parent, std::function<void(const std::string&)> info);

    // After OK: the message as typed.
    const std::string& GetMessage() const { return m_strMessage; }
    wxTextCtrl& Edit() { return *m_pEdit; }
    void OnOK();

private:
    wxTextCtrl* m_pEdit = nullptr;
    CDialogHeader* m_pHeader = nullptr;
    std::string m_strMessage;
    std::function<void(const std::string&)> m_info;
};

}  // namespace console::ui
