#pragma once

namespace console {

// The workspace's modal dialogs and windows.
class IWorkspaceDialogs {
public:
    virtual ~IWorkspaceDialogs() = default;
    virtual void RunExternalToolsDlg() = 0;
    virtual void RunPropertyGridDlg() = 0;
    virtual void RunSendFeedbackDlg() = 0;
    virtual void ShowSplashScreen() = 0;
};

}  // namespace console
