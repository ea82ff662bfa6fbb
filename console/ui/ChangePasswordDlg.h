#pragma once

// "Change Password": the new password twice under the dialog's header band. "Submit" hands both
// entries to the submit function, which answers whether they were taken (it shows its own
// refusal); the dialog stays open until they are, or until "Close".

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "console/core/ConsoleUi.h"
#include "console/ui/DialogHeader.h"

namespace console::ui {

class CChangePasswordDlg : public wxDialog {
public:
    CChangePasswordDlg(wxWindow* parent, IConsoleUi::PasswordSubmit submit);

    wxTextCtrl& NewPassword() { return *m_pNewPassword; }
    wxTextCtrl& RetypedPassword() { return *m_pRetyped; }
    const CDialogHeader& Header() const { return *m_pHeader; }
    // The "Submit" button.
    void OnOK();

private:
    IConsoleUi::PasswordSubmit m_submit;
    wxTextCtrl* m_pNewPassword = nullptr;
    wxTextCtrl* m_pRetyped = nullptr;
    CDialogHeader* m_pHeader = nullptr;
};

}  // namespace console::ui
