#include "console/core/QuillmereApp.h"
#include "console/ui/MainFrame.h"
#include "console/ui/ModalHost.h"
#include "console/ui/PropertyGridDlg.h"
#include "console/ui/SendFeedbackDlg.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

void CMainFrame::RunPropertyGridDlg() {
    Trace("PropertyGridDlg");
    CPropertyGridDlg dialog(this, m_settings, m_navigateAgentsGroup);
    ModalHost().ShowModal(dialog);
}

void CMainFrame::RunSendFeedbackDlg() {
    Trace("SendFeedbackDlg");
    CSendFeedbackDlg dialog(this, m_settings, m_app.GetSiteId());
    ModalHost().ShowModal(dialog);
}

}  // namespace console::ui
