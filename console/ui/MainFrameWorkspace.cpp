/*
 * Opens three dialogs for the main frame, writing each one's name to the trace first. The property
 * grid and feedback dialogs run through the modal host, while the external tools helper is given a
 * callback.
 */
#include "console/core/QuillmereApp.h"
#include "console/ui/ExternalToolsDlg.h"
#include "console/ui/FrameMenus.h"
#include "console/ui/MainFrame.h"
#include "console/ui/ModalHost.h"
#include "console/ui/PropertyGridDlg.h"
#include "console/ui/SendFeedbackDlg.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

void CMainFrame::RunPropertyGridDlg() {
    Trace("PropertyGridDlg");
    CPropertyGridDlg dialog(this, m_settings, m_navigateAgentsGroup);
    // The dialog is a local that dies when this method returns, so nothing may keep a pointer to
    // it.
    ModalHost().ShowModal(dialog);
}

void CMainFrame::RunSendFeedbackDlg() {
    Trace("SendFeedbackDlg");
    CSendFeedbackDlg dialog(this, m_settings, m_app.GetSiteId());
    ModalHost().ShowModal(dialog);
}

void CMainFrame::RunExternalToolsDlg() {
    Trace("ExternalToolsDlg");
    RunExternalToolsDialog(this, m_menus->Tools(), m_logic->GetDataFolder() + "et.dat", [this] {
        // The tools' command lines as the application runs them, then the menus that list them.
        m_app.SetExternalTools(m_menus->ToolCommandLines());
        RebuildQuickTextMenu();
    });
}

}  // namespace console::ui
