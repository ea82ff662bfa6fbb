#pragma once

// The one-time notice that the console went on running in the tray; its check box stops it
// for good ("DontWarnMin").

#include <wx/checkbox.h>
#include <wx/dialog.h>

class CSettings;

namespace console::ui {

class CMinTrayNoticeDlg : public wxDialog {
public:
    static constexpr int kCheckBoxId = 1002;
    static constexpr char kText[] =
        "Quillmere will run in the task bar (near the clock) when you are signed in.  \n\nTo "
        "quit Quillmere, choose 'Exit' from the 'File' menu.";

    CMinTrayNoticeDlg(wxWindow* parent, CSettings& settings);
    wxCheckBox& GetCheckBox() { return *m_pDontShow; }

private:
    void OnOK(wxCommandEvent& event);

    CSettings& m_settings;
    wxCheckBox* m_pDontShow = nullptr;
};

}  // namespace console::ui
