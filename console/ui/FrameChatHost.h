#pragma once

// The console around the chat pages as the main window gives it (IChatPageHost): the
// application's chat services, sessions on the signed-in server, the frame's visitor list,
// spell checker and emoticon bar, the desktop and the chat dialogs. The open-chats view of the
// frame hands it to every page.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/chat/AppChatServices.h"
#include "console/chat/VisitorPanes.h"
#include "console/chat/switchboard/SwitchboardSession.h"
#include "console/core/CallsFrameWnd.h"
#include "console/ui/ChatPageHost.h"

class CQuillmereApp;
class CSettings;

namespace console {
class IConsoleUi;
class IUiThread;
}  // namespace console

namespace console::ui {

class CDesktopServices;

class CFrameChatHost : public IChatPageHost {
public:
    struct Frame {
        std::function<console::IConsoleUi&()> ui;
        std::function<void(const wxPoint&)> toggleEmoticonBar;
        // The frame's geolocation table of a visitor's address.
        chat::GeolocationTableSource geolocationTable;
        std::weak_ptr<CFrameSpellChecker> spelling;
        CWBHostDispImpl* external = nullptr;
    };

    CFrameChatHost(CQuillmereApp& app, CSettings& settings, CDesktopServices& desktop,
                   console::IUiThread& ui, chat::CSiteVisitorsModel& visitors, Frame frame);

    chat::CAppChatServices& Services() { return m_services; }
    // The open-chats view's logic, once the view is there.
    void SetCalls(chat::CCallsViewLogic* calls) { m_pCalls = calls; }
    // The calls frame, whose address box the pages push; null while it is not there.
    void SetCallsFrame(console::ICallsFrameWnd* frame) { m_pCallsFrame = frame; }
    // The transcript of the chat page shown last; null when none (or it went).
    CChatRTFCtrl* GetCurrentTranscript() const { return m_pTranscript; }

    // The site's online agents as the transfer list shows them: the name and its agent id.
    std::vector<std::pair<std::string, std::string>> TransferRows();

    chat::IChatApplication& App() override { return m_services; }
    chat::IChatClock& Clock() override { return m_services; }
    chat::ISessionFactory& Sessions() override { return m_sessions; }
    chat::CCallsViewLogic& Calls() override { return *m_pCalls; }
    chat::CSiteVisitorsModel* Visitors() override { return &m_visitors; }
    CSettings* Settings() override { return &m_settings; }
    void BuildVisitorInfoHtml(const std::string& chatId,
                              std::function<void(const std::string& html)> done) override;
    std::weak_ptr<CFrameSpellChecker> SpellChecker() override { return m_frame.spelling; }
    CWBHostDispImpl* External() override { return m_frame.external; }
    std::string GatewayBaseUrl() override;
    void ToggleEmoticonBar(const wxPoint& screenPoint) override;
    void OpenLink(const std::string& address) override;
    void ShowMessageBox(const std::string& text, chat::BoxIcon icon) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> RunTransferDialog(wxWindow* parent) override;
    std::string GetAddressText() override {
        return m_pCallsFrame != nullptr ? m_pCallsFrame->GetAddressText() : std::string();
    }
    std::optional<std::string> AskNotesPath(wxWindow* parent) override;
    bool SaveRichText(const std::string& path, const std::string& rtf) override;
    void SetCurrentTranscript(CChatRTFCtrl* transcript) override { m_pTranscript = transcript; }
    void ForgetTranscript(CChatRTFCtrl* transcript) override;

private:
    CQuillmereApp& m_app;
    CSettings& m_settings;
    CDesktopServices& m_desktop;
    chat::CSiteVisitorsModel& m_visitors;
    Frame m_frame;
    chat::CAppChatServices m_services;
    chat::CSwitchboardSessionFactory m_sessions;
    chat::CCallsViewLogic* m_pCalls = nullptr;
    console::ICallsFrameWnd* m_pCallsFrame = nullptr;
    CChatRTFCtrl* m_pTranscript = nullptr;
};

}  // namespace console::ui
