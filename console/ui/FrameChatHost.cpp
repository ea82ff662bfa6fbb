/*
 * Gives chat pages what they need from the surrounding console, mostly by passing calls on.
 * Message boxes and questions go to the chat services, links and file saving to the desktop, and
 * the emoticon bar to a callback of the frame. The dialogs run through the modal host and return
 * an empty optional unless they end with OK. The object keeps references to the application,
 * settings, desktop and visitors, so these must outlive it.
 */
#include "console/ui/FrameChatHost.h"

#include <wx/filedlg.h>

#include "console/core/ConsoleUi.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/ShellHelpers.h"
#include "console/ui/DesktopServices.h"
#include "console/ui/ModalHost.h"
#include "console/ui/TransferDlg.h"
#include "console/ui/VisitorDetailsView.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

// m_services is built from m_frame.ui because the parameter has been moved from by then; m_frame
// must stay declared before m_services.
CFrameChatHost::CFrameChatHost(CQuillmereApp& app, CSettings& settings, CDesktopServices& desktop,
                               console::IUiThread& ui, chat::CSiteVisitorsModel& visitors,
                               Frame frame)
    : m_app(app),
      m_settings(settings),
      m_desktop(desktop),
      m_visitors(visitors),
      m_frame(std::move(frame)),
      m_services(app, visitors, m_frame.ui),
      m_sessions(ui) {}

void CFrameChatHost::BuildVisitorInfoHtml(const std::string& chatId,
                                          std::function<void(const std::string&)> done) {
    chat::BuildVisitorInfoHtml(m_visitors, chatId, false, CaptionInfoColours(),
                               m_frame.geolocationTable, std::move(done));
}

std::string CFrameChatHost::GatewayBaseUrl() {
    return m_settings.GetGatewayBaseUrl();
}

void CFrameChatHost::ToggleEmoticonBar(const wxPoint& screenPoint) {
    if (m_frame.toggleEmoticonBar) {
        m_frame.toggleEmoticonBar(screenPoint);
    }
}

// A refused address is only traced; the user sees no message.
void CFrameChatHost::OpenLink(const std::string& address) {
    // Chat text comes from peers: only the schemes a browser may open safely leave the console.
    if (!console::IsOpenableLink(address)) {
        Trace("Link refused " + address);
        return;
    }
    m_desktop.ShellOpen(address);
}

void CFrameChatHost::ShowMessageBox(const std::string& text, chat::BoxIcon icon) {
    m_services.ShowMessageBox(text, icon);
}

bool CFrameChatHost::AskYesNo(const std::string& text) {
    return m_services.AskYesNo(text);
}

// An agent without a display name is listed by id, so agent "17" with an empty name gives the row
// "17", "17" and not a blank line.
std::vector<std::pair<std::string, std::string>> CFrameChatHost::TransferRows() {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& uid : m_app.GetOnlineAgents()) {
        std::string name = m_app.GetDisplayNameForUid(uid.c_str());
        rows.emplace_back(name.empty() ? uid : name, uid);
    }
    return rows;
}

std::optional<std::string> CFrameChatHost::RunTransferDialog(wxWindow* parent) {
    // The dialog reports its messages through this callback, so they appear in the same boxes as
    // those of the chat pages.
    CTransferDlg dialog(parent, TransferRows(), [this](const std::string& text) {
        ShowMessageBox(text, chat::BoxIcon::kInformation);
    });
    if (ModalHost().ShowModal(dialog) != wxID_OK) {
        return std::nullopt;
    }
    return dialog.GetSelectedAgent();
}

std::optional<std::string> CFrameChatHost::AskNotesPath(wxWindow* parent) {
    // The toolkit asks before an existing file is chosen, so a returned path may be one to
    // overwrite.
    wxFileDialog dialog(parent, "Save Notes", wxEmptyString, "*.rtf",
                        "RTF Files (*.rtf)|*.rtf|All Files (*.*)|*.*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (ModalHost().ShowModal(dialog) != wxID_OK) {
        return std::nullopt;
    }
    return dialog.GetPath().ToStdString(wxConvUTF8);
}

bool CFrameChatHost::SaveRichText(const std::string& path, const std::string& rtf) {
    return m_desktop.SaveRichEditToFile(path, rtf);
}

// Clears the pointer only if it still names this transcript. If page A is shown and then page B,
// A's closing must not forget B's transcript.
void CFrameChatHost::ForgetTranscript(CChatRTFCtrl* transcript) {
    if (m_pTranscript == transcript) {
        m_pTranscript = nullptr;
    }
}

}  // namespace console::ui
