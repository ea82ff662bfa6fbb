#pragma once

// The quick-text library's application side on the console's application object.

#include <functional>
#include <string>

#include "console/chat/ShortcutPaneFolders.h"

class CQuillmereApp;

namespace chat {

class CAppQuickTextHost : public IQuickTextHost {
public:
    // rebuildMenu: the main frame's menu and hot keys; showError: a message box of the frame.
    CAppQuickTextHost(CQuillmereApp& app, std::function<void()> rebuildMenu,
                      std::function<void(const std::string&)> showError);

    bool IsSignedIn() override;
    std::string GetAgentId() override;
    void SendToServer(const CProtocolMessage& message) override;
    std::string ExpandTextVariables(const std::string& text) override;
    void RebuildQuickTextMenu() override;
    void InsertTextIntoInput(const std::string& text) override;
    void ShowError(const std::string& text) override;

private:
    CQuillmereApp& m_app;
    std::function<void()> m_rebuildMenu;
    std::function<void(const std::string&)> m_showError;
};

}  // namespace chat
