/*
 * Links the quick-text library to the console: most calls go to the application object, while
 * rebuilding the menu and showing errors go to callbacks given at construction. Either callback
 * may be empty, and its call then does nothing.
 */
#include "console/chat/AppQuickTextHost.h"

#include <utility>

#include "common/StringUtil.h"
#include "console/core/QuillmereApp.h"

namespace chat {

CAppQuickTextHost::CAppQuickTextHost(CQuillmereApp& app, std::function<void()> rebuildMenu,
                                     std::function<void(const std::string&)> showError)
    : m_app(app), m_rebuildMenu(std::move(rebuildMenu)), m_showError(std::move(showError)) {}

bool CAppQuickTextHost::IsSignedIn() {
    // Being signed in is judged by whether the application has a server socket.
    return m_app.GetServerSocket() != nullptr;
}

std::string CAppQuickTextHost::GetAgentId() {
    return m_app.GetAgentId();
}

void CAppQuickTextHost::SendToServer(const CProtocolMessage& message) {
    m_app.SendToServer(&message);
}

std::string CAppQuickTextHost::ExpandTextVariables(const std::string& text) {
    return m_app.ExpandTextVariables(text);
}

void CAppQuickTextHost::RebuildQuickTextMenu() {
    if (m_rebuildMenu) {
        m_rebuildMenu();
    }
}

void CAppQuickTextHost::InsertTextIntoInput(const std::string& text) {
    // The application takes a pointer, so the converted text is held in a local that lasts through
    // the call.
    const std::u16string wide = qm::FromUtf8(text);
    m_app.InsertTextIntoInput(&wide);
}

void CAppQuickTextHost::ShowError(const std::string& text) {
    if (m_showError) {
        m_showError(text);
    }
}

}  // namespace chat
