#pragma once

// What the console core calls on its workspace: the agents' group chat, the offline-message
// lists, the knowledge base, the tools and options dialogs, the splash and the shell. The
// workspace subsystem implements these; the recording fakes of console/core/fakes stand in until
// then.

#include <string>

namespace console {

// The agents' group chat pane: the message window of the agent connection.
class IAgentsGroupChat {
public:
    virtual ~IAgentsGroupChat() = default;
    virtual void OnSend() = 0;
};

// An offline-message list.
class IMailQueueListCtrl {
public:
    virtual ~IMailQueueListCtrl() = default;
    // The row of the e-mail id, or -1.
    virtual int FindEmailItem(const std::u16string& emailId) = 0;
    // The row of the id, existing or newly inserted, or -1.
    virtual int InsertEmailItem(const std::u16string& emailId) = 0;
    virtual void DeleteItem(int row) = 0;
    virtual void SetItemText(int row, int column, const std::u16string& text) = 0;
    virtual void SetItemImage(int row, int image) = 0;
};

class IKBView {
public:
    virtual ~IKBView() = default;
    virtual void NavigateToKB() = 0;
};

// The workspace's modal dialogs and windows.
class IWorkspaceDialogs {
public:
    virtual ~IWorkspaceDialogs() = default;
    virtual void RunExternalToolsDlg() = 0;
    virtual void RunPropertyGridDlg() = 0;
    virtual void RunSendFeedbackDlg() = 0;
    virtual void ShowSplashScreen() = 0;
};

// The shell: opening addresses and files, saving a chat.
class IShell {
public:
    virtual ~IShell() = default;
    // Opens it with the desktop's default program, without waiting and without a report.
    virtual void ShellOpen(const std::string& addressOrFile) = 0;
    // Writes the rich text of the window as RTF; false when the file cannot be created.
    virtual bool SaveRichEditToFile(const std::string& path, const std::string& rtf) = 0;
};

// The text URL-escaped as the credentials line carries it: every byte of its UTF-8 form but
// ASCII letters, digits and the safe marks "-_.!~*'()" becomes "%XX" (upper-case hex). The
// server decodes every "%XX" of the line; no blank ever reaches the line. Pure, so the core
// has it itself.
std::string EscapeUrlText(const std::string& text);

}  // namespace console
