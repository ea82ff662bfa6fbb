// The application's commands on the selected visitor, chat or agent, the handlers of agent
// lines, and the notifications.
#include <algorithm>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "console/core/ExternalTool.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"

using console::MessageBoxButtons;
using console::MessageBoxIcon;
using console::MessageBoxResult;

namespace {

// Replaces the variable in every argument; true when it occurred in any.
bool ReplaceInArguments(std::vector<std::string>& arguments, const std::string& variable,
                        const std::string& value) {
    bool occurred = false;
    for (std::string& argument : arguments) {
        if (argument.find(variable) != std::string::npos) {
            occurred = true;
            qm::ReplaceAll(variable, argument, value);
        }
    }
    return occurred;
}

}  // namespace

void CQuillmereApp::OnExternalTool(unsigned commandId) {
    if (commandId >= 33000 && commandId <= 33500) {
        RunExternalTool(commandId - 33000);
    }
}

void CQuillmereApp::RunExternalTool(uint32_t toolId) {
    auto tool = m_tools.find(toolId);
    if (tool == m_tools.end() || tool->second.empty()) {
        return;
    }
    console::ISiteVisitorsDlg* visitors =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteVisitorsDlg() : nullptr;
    const std::string host = visitors != nullptr ? visitors->GetSelectedHostName() : "";
    const std::string address = visitors != nullptr ? visitors->GetSelectedIPAddress() : "";
    const std::string referrer = visitors != nullptr ? visitors->GetSelectedReferrer() : "";
    // Split first, then substitute inside each argument: a visitor's value never becomes more
    // than the one argument it stands in.
    std::vector<std::string> arguments = console::SplitCommandLine(tool->second);
    bool answeredYes = false;
    auto ask = [&](const std::string& text) {
        if (answeredYes) {
            return true;
        }
        if (m_pUi == nullptr ||
            m_pUi->MessageBox(text, "Quillmere", MessageBoxIcon::kQuestion,
                              MessageBoxButtons::kYesNo) != MessageBoxResult::kYes) {
            return false;
        }
        answeredYes = true;
        return true;
    };
    if (ReplaceInArguments(arguments, "%VISITOR_HOSTNAME%", host) && host.empty() &&
        !ask("The visitor's host name could not be retrieved.\n\nBe sure a visitor is "
             "selected.\n\nDo you want to run the application?")) {
        return;
    }
    if (ReplaceInArguments(arguments, "%VISITOR_IP%", address) && address.empty() &&
        !ask("The visitor's IP address could not be retrieved.\nBe sure a visitor is "
             "selected.\n\nDo you want to run the application?")) {
        return;
    }
    if (ReplaceInArguments(arguments, "%VISITOR_REFERRER%", referrer) && referrer.empty() &&
        !ask("The visitor's referrer could not be retrieved.\n\nDo you want to run the "
             "application?")) {
        return;
    }
    console::IProcessSpawner& spawner =
        m_pSpawner != nullptr ? *m_pSpawner : console::SystemProcessSpawner();
    // Not waited for, and a failure to start is not reported to the user.
    spawner.Spawn(arguments);
}

void CQuillmereApp::InviteVisitorToChat() {
    const std::string key = GetSelectedVisitorKey();
    if (key.empty() || m_pChatDialogs == nullptr) {
        return;
    }
    const std::optional<std::string> opening = m_pChatDialogs->RunEngageDlg();
    if (!opening || !GetServerSocket()) {
        return;
    }
    m_invitations[key] = *opening;
    CProtocolMessage message = NewRequest("application/x-visitorengage");
    message.SetHeader("VisitorKey", key);
    message.SetBody(console::Base64EncodeText("<font class='Agent'>" + GetOwnDisplayName() +
                                              ": </font><font class='AgentMsg'>" + *opening +
                                              "</font><BR>"));
    SendToServer(&message);
}

void CQuillmereApp::SendVisitorChatState(console::VisitorState state) {
    console::ISiteVisitorsDlg* visitors =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteVisitorsDlg() : nullptr;
    const std::string key = visitors != nullptr ? visitors->GetSelectedVisitorKey() : "";
    if (key.empty()) {
        return;
    }
    visitors->SetVisitorState(state, qm::FromUtf8(key), std::nullopt);
    CSwitchboardSocket::Ptr socket = GetServerSocket();
    if (socket) {
        socket->SendCommand({"VSC", key, std::to_string(static_cast<int32_t>(state))});
    }
}

void CQuillmereApp::OnAcceptCall() {
    console::ISiteVisitorsDlg* visitors =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteVisitorsDlg() : nullptr;
    console::ICallsView* calls = m_pMainFrame != nullptr ? m_pMainFrame->GetCallsView() : nullptr;
    if (visitors == nullptr || calls == nullptr) {
        return;
    }
    const std::string chatId = visitors->GetSelectedChatId();
    if (!chatId.empty()) {
        calls->AcceptCall(chatId, console::AcceptCallOptions{});
    }
}

void CQuillmereApp::OnTransfer() {
    console::ICallsView* calls = m_pMainFrame != nullptr ? m_pMainFrame->GetCallsView() : nullptr;
    console::IVisitorCallView* view = calls != nullptr ? calls->GetActiveCallView() : nullptr;
    if (view != nullptr && !view->IsAgentChat()) {
        view->OnTransfer();
    } else if (m_pUi != nullptr) {
        m_pUi->MessageBox("You must select the tab of the visitor you want to transfer",
                          "Quillmere", MessageBoxIcon::kInformation, MessageBoxButtons::kOk);
    }
}

void CQuillmereApp::OnPushCurrentPage(console::ICallsFrameWnd* callsFrame) {
    const std::string address = callsFrame != nullptr ? callsFrame->GetAddressText() : "";
    if (address.empty()) {
        if (m_pUi != nullptr) {
            m_pUi->MessageBox(
                "To push a page, first navigate to the page in the integrated browser.",
                "Quillmere", MessageBoxIcon::kInformation, MessageBoxButtons::kOk);
        }
        return;
    }
    console::ICallsView* calls = m_pMainFrame != nullptr ? m_pMainFrame->GetCallsView() : nullptr;
    console::IVisitorCallView* view = calls != nullptr ? calls->GetActiveCallView() : nullptr;
    if (view != nullptr) {
        view->PushPage(std::nullopt);
    }
}

void CQuillmereApp::OnChatWithAgent() {
    console::ISiteAgents* agents =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteAgents() : nullptr;
    if (agents != nullptr) {
        agents->ChatWithSelected();
    }
}

void CQuillmereApp::StartAgentChat(const std::string& user) {
    console::ICallsView* calls = m_pMainFrame != nullptr ? m_pMainFrame->GetCallsView() : nullptr;
    if (calls == nullptr || calls->ActivateAgentChat(user)) {
        return;
    }
    std::string name;
    const bool known = m_agentDisplayNames.Lookup(user, name);
    if (name.empty()) {
        name = "~a" + qm::NewGuidString();
        if (!known) {
            m_agentDisplayNames.SetAt(user, name);
        }
    }
    calls->OpenAgentChat(user, name);
    CSwitchboardSocket::Ptr socket = GetServerSocket();
    if (socket) {
        socket->SendCommand({"XFR", "RS"});
    }
}

void CQuillmereApp::OpenSignUpPage() {
    if (m_pUi == nullptr || m_pSettings == nullptr) {
        return;
    }
    m_pUi->RunHtmlDialog(m_pSettings->GetGatewayBaseUrl() + "?t=rd&rq=esgnup&v=" +
                             qm::UrlEncode(console::GetProgramFileVersion()) +
                             "&gid=" + GetSiteId(),
                         console::PictureId::kHeaderSignUp);
}

void CQuillmereApp::OnStatusCommand(unsigned commandId) {
    if (commandId >= 32792 && commandId <= 32795) {
        SetStatus(static_cast<EOnlineStatus>(commandId - 32791));
    }
}

void CQuillmereApp::OnAgentOnline(const std::string& user, const std::string& word,
                                  const std::string& base64Name) {
    const std::string name = console::Base64DecodeToCString(base64Name);
    m_agentDisplayNames.SetAt(user, name);
    m_agentPresence[user] = StatusFromWord(word);
    AddOnlineAgent(user, name, word);
}

void CQuillmereApp::OnChatPartyGone(const std::string& chatId) {
    if (m_pMainFrame == nullptr) {
        return;
    }
    if (console::ICallsView* calls = m_pMainFrame->GetCallsView()) {
        calls->OnVisitorChatEnded(chatId);
    }
    if (console::ISiteVisitorsDlg* visitors = m_pMainFrame->GetSiteVisitorsDlg()) {
        visitors->OnChatEnded(chatId);
    }
    if (console::ISiteCallsDlg* requests = m_pMainFrame->GetSiteCallsDlg()) {
        requests->RemoveRequest(chatId);
    }
}

void CQuillmereApp::OnRing(const std::string& caller, const std::string& sessionKey, int port,
                           const std::string& version, const std::string& digest) {
    console::ICallsView* calls = m_pMainFrame != nullptr ? m_pMainFrame->GetCallsView() : nullptr;
    if (calls == nullptr) {
        return;
    }
    const std::string addressData = std::to_string(port) + " " + version + " " + digest;
    if (calls->FindAgentChat(caller, sessionKey, addressData)) {
        return;
    }
    std::string name;
    if (!m_agentDisplayNames.Lookup(caller, name) || name.empty()) {
        name = caller;
    }
    m_agentDisplayNames.SetAt(caller, name);
    calls->AcceptAgentChat(name, caller, sessionKey, addressData);
    NotifyUser(console::NoticeKind::kAgentCall, std::u16string(u"Incoming Chat Request"),
               qm::FromUtf8(name));
}

// --- Notifications. The quiet periods are measured on a monotonic clock, so that a clock set
// back does not silence the console.

void CQuillmereApp::NotifyUser(console::NoticeKind kind, const std::optional<std::u16string>& first,
                               const std::u16string& second) {
    if (m_pMainFrame == nullptr || m_pUi == nullptr || m_pSettings == nullptr) {
        return;
    }
    console::IClock& clock = m_pMonotonic != nullptr ? *m_pMonotonic : console::SystemClock();
    const int64_t now = clock.MonotonicMs();
    CSettings& s = *m_pSettings;
    auto play = [this](const std::string& file) {
        if (m_pSound != nullptr) {
            m_pSound->PlayAsync(file);
        }
    };
    auto signals = [this](bool toFront, bool flash, bool tray) {
        if (toFront) {
            m_pUi->RaiseWindow();
        }
        if (flash) {
            m_pUi->FlashWindow();
        }
        if (tray) {
            m_pUi->FlashTrayIcon();
        }
    };
    if (kind == console::NoticeKind::kChatRequest || kind == console::NoticeKind::kAgentCall) {
        if (m_lastChatRequestSignal &&
            (now - *m_lastChatRequestSignal < 1000 || now - m_signInMs < 10000)) {
            return;
        }
        m_lastChatRequestSignal = now;
        if (s.GetNotifyWhenActive() == 0 && m_pUi->IsActive()) {
            return;
        }
        if (s.GetShowNotifyWnd() != 0 && first) {
            m_pUi->ShowNotificationPopup(qm::ToUtf8(*first), "New caller", qm::ToUtf8(second));
        }
        if (s.GetPlayNotifySound() != 0) {
            play(s.GetSoundFile());
        }
        signals(s.GetWndToTop() != 0, s.GetFlashWnd() != 0, s.GetFlashIcon() != 0);
    } else if (kind == console::NoticeKind::kNewMessage) {
        if (s.GetNotifyWhenActiveNewMsg() == 0 && m_pUi->IsActive()) {
            return;
        }
        if (s.GetPopupWindowNewMsg() != 0 && first) {
            m_pUi->ShowNotificationPopup("New message", qm::ToUtf8(second), qm::ToUtf8(*first));
        }
        if (s.GetPlaySoundNewMsg() != 0) {
            play(s.GetSoundFileNewMsg());
        }
        signals(s.GetWndToTopNewMsg() != 0, s.GetFlashWndNewMsg() != 0,
                s.GetFlashTrayIconNewMsg() != 0);
    } else if (kind == console::NoticeKind::kNewVisitor) {
        if (m_lastNewVisitorSignal &&
            (now - *m_lastNewVisitorSignal < 3000 || now - m_signInMs < 10000)) {
            return;
        }
        m_lastNewVisitorSignal = now;
        if (s.GetNotifyWhenActiveVisitor() == 0 && m_pUi->IsActive()) {
            return;
        }
        if (s.GetPopupWindowVisitor() != 0 && first) {
            m_pUi->ShowNotificationPopup("New visitor", qm::ToUtf8(second), qm::ToUtf8(*first));
        }
        if (s.GetPlaySoundNewVisitor() != 0) {
            if (!m_lastNewVisitorSoundMs || now - *m_lastNewVisitorSoundMs > 20000) {
                m_lastNewVisitorSoundMs = now;
                play(s.GetSoundFileNewVisitor());
            }
        }
        signals(s.GetWndToTopVisitor() != 0, s.GetFlashWndVisitor() != 0,
                s.GetFlashTrayIconVisitor() != 0);
    }
}
