// The application's commands on the selected visitor, chat or agent, the handlers of agent
// lines, and the notifications.
#include <algorithm>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/ProtocolMessage.h"
#include "common/QMSocketConn.h"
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
    // The scan does not stop at the first hit, since one variable may stand in several arguments
    // and each occurrence has to be replaced.
    bool occurred = false;
    for (std::string& argument : arguments) {
        if (argument.find(variable) != std::string::npos) {
            occurred = true;
            // The text being changed is the middle parameter, the replacement the last. An empty
            // value simply removes the variable from the argument.
            qm::ReplaceAll(variable, argument, value);
        }
    }
    return occurred;
}

}  // namespace

// Command ids 33000 to 33500 stand for tool ids 0 to 500, so 33007 runs tool 7. Ids outside the
// range are ignored.
void CQuillmereApp::OnExternalTool(unsigned commandId) {
    if (commandId >= 33000 && commandId <= 33500) {
        RunExternalTool(commandId - 33000);
    }
}

// Fills the tool's command line with values of the selected visitor and starts it. Without a main
// frame or visitors pane the values are empty, and the agent is asked only about those that the
// command line really uses.
void CQuillmereApp::RunExternalTool(uint32_t toolId) {
    auto tool = m_tools.find(toolId);
    if (tool == m_tools.end() || tool->second.empty()) {
        return;
    }
    console::ISiteVisitorsDlg* visitors =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteVisitorsDlg() : nullptr;
    // A value that is not what its name says counts as missing, so the agent is asked.
    auto checked = [](std::string value, bool (*valid)(const std::string&)) {
        return valid(value) ? value : std::string();
    };
    const std::string host =
        visitors != nullptr ? checked(visitors->GetSelectedHostName(), console::IsToolHostNameValue)
                            : "";
    const std::string address =
        visitors != nullptr ? checked(visitors->GetSelectedIPAddress(), console::IsToolAddressValue)
                            : "";
    const std::string referrer =
        visitors != nullptr ? checked(visitors->GetSelectedReferrer(), console::IsToolReferrerValue)
                            : "";
    // Split first, then substitute inside each argument: a visitor's value never becomes more
    // than the one argument it stands in.
    std::vector<std::string> arguments = console::SplitCommandLine(tool->second);
    // One Yes covers the rest of this run: with both host name and address missing, the agent sees
    // the first question only. A No at any question ends the run.
    bool answeredYes = false;
    auto ask = [&](const std::string& text) {
        if (answeredYes) {
            return true;
        }
        // Without a user interface nobody can agree, so a tool that needs a missing value is not
        // started.
        if (m_pUi == nullptr ||
            m_pUi->MessageBox(text, "Quillmere", MessageBoxIcon::kQuestion,
                              MessageBoxButtons::kYesNo) != MessageBoxResult::kYes) {
            return false;
        }
        answeredYes = true;
        return true;
    };
    // The order of the conditions matters: the replacement is done first in any case, and its
    // result tells whether the value was needed at all. After a Yes the tool therefore runs with
    // the variable replaced by nothing, not with its literal name.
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

// Asks for an opening message, remembers it under the visitor's key and sends the invitation.
// CMainFrameLogic::OnEngageInvite later looks the message up by that key, passes it on as the
// agent's first message of the chat and erases the entry.
void CQuillmereApp::InviteVisitorToChat() {
    // Read before the modal dialog runs, so that a selection that changes meanwhile does not send
    // the invitation to another visitor.
    const std::string key = GetSelectedVisitorKey();
    if (key.empty() || m_pChatDialogs == nullptr) {
        return;
    }
    const std::optional<std::string> opening = m_pChatDialogs->RunEngageDlg();
    // A cancelled dialog gives nullopt, while an empty message still goes out. The connection is
    // checked after the dialog because it may have gone while the dialog was open.
    if (!opening || !GetServerSocket()) {
        return;
    }
    // Kept as typed, without the escaping that the copy sent below gets. A second invitation to
    // the same visitor replaces the first one's text.
    m_invitations[key] = *opening;
    // Name and text are text on the visitor's page, escaped as a chat line's are.
    const auto text = [](const std::string& raw) {
        return qm::HtmlEscape(raw, qm::Apostrophe::Keep);
    };
    m_requests.EngageVisitor(key, "<font class='Agent'>" + text(GetOwnDisplayName()) +
                                      ": </font><font class='AgentMsg'>" + text(*opening) +
                                      "</font><BR>");
}

// Shows the new state in the visitors pane at once, without waiting for an answer, then sends it
// to the server as the number of the enum value. Does nothing when no visitor is selected.
void CQuillmereApp::SendVisitorChatState(console::VisitorState state) {
    console::ISiteVisitorsDlg* visitors =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteVisitorsDlg() : nullptr;
    const std::string key = visitors != nullptr ? visitors->GetSelectedVisitorKey() : "";
    if (key.empty()) {
        return;
    }
    // A key that is not empty can only have come from the pane, so the pointer is not null here.
    visitors->SetVisitorState(state, qm::FromUtf8(key), std::nullopt);
    m_requests.SendCommand({"VSC", key, std::to_string(static_cast<int32_t>(state))});
}

// Accepts the selected visitor's chat with the default options, so the department check stays on,
// unlike for the answer to an invitation. A selection without a chat id does nothing.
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
    // A chat between agents cannot be transferred. Such a tab, no tab and no calls view all lead
    // to the same message.
    if (view != nullptr && !view->IsAgentChat()) {
        view->OnTransfer();
    } else if (m_pUi != nullptr) {
        m_pUi->MessageBox("You must select the tab of the visitor you want to transfer",
                          "Quillmere", MessageBoxIcon::kInformation, MessageBoxButtons::kOk);
    }
}

// The address is only tested here for being empty, which means that nothing has been navigated to.
// It is not handed to the chat view, which gets nullopt in its place.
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

// Opens a chat with another agent from this side; OnRing handles the opposite direction. The user
// id is the key under which the roster keeps the display name.
void CQuillmereApp::StartAgentChat(const std::string& user) {
    console::ICallsView* calls = m_pMainFrame != nullptr ? m_pMainFrame->GetCallsView() : nullptr;
    // ActivateAgentChat answers true when it has dealt with the request through a chat already
    // open, so no second view and no second server request are made.
    if (calls == nullptr || calls->ActivateAgentChat(user)) {
        return;
    }
    std::string name;
    CMapNoCaseStrings& names = m_roster.DisplayNames();
    const bool known = names.Lookup(user, name);
    // An agent without a name gets a generated unique one. It is stored only if the roster has no
    // entry, so that later lookups find the same name; an entry that exists with an empty name is
    // left as it is.
    if (name.empty()) {
        name = "~a" + qm::NewGuidString();
        if (!known) {
            names.SetAt(user, name);
        }
    }
    calls->OpenAgentChat(user, name);
    // Sent after the view is opened, so that the view is already there when the server answers.
    m_requests.SendCommand({"XFR", "RS"});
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

// Command ids 32792 to 32795 become status values 1 to 4: 32794 gives 3. A range change must keep
// the offset in step with the values of EOnlineStatus.
void CQuillmereApp::OnStatusCommand(unsigned commandId) {
    if (commandId >= 32792 && commandId <= 32795) {
        NotePresenceChosen();
        SetStatus(static_cast<EOnlineStatus>(commandId - 32791));
    }
}

// Tells the three panes that a chat is over; each may be missing without keeping the others from
// being told. The calls may change the visitor records, which is why
// CMainFrameLogic::EndVisitorChats looks its visitor up again after each call.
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

// Takes an incoming chat from another agent: unless the calls view already has it, the chat is
// accepted without asking and the user is notified.
void CQuillmereApp::OnRing(const std::string& caller, const std::string& sessionKey, int port,
                           const std::string& version, const std::string& digest) {
    console::ICallsView* calls = m_pMainFrame != nullptr ? m_pMainFrame->GetCallsView() : nullptr;
    if (calls == nullptr) {
        return;
    }
    // Port, version and digest joined by blanks, such as "5000 1 abc". The search and the
    // acceptance below must get the same string, or a repeated ring would not be recognised.
    const std::string addressData = std::to_string(port) + " " + version + " " + digest;
    if (calls->FindAgentChat(caller, sessionKey, addressData)) {
        return;
    }
    std::string name;
    CMapNoCaseStrings& names = m_roster.DisplayNames();
    // An unknown caller, or one with an empty name, is shown by its id. Storing the result below
    // means that StartAgentChat finds a name for this agent later and generates none.
    if (!names.Lookup(caller, name) || name.empty()) {
        name = caller;
    }
    names.SetAt(caller, name);
    calls->AcceptAgentChat(name, caller, sessionKey, addressData);
    NotifyUser(console::NoticeKind::kAgentCall, std::u16string(u"Incoming Chat Request"),
               qm::FromUtf8(name));
}

// --- Notifications (CNotificationRules).

void CQuillmereApp::NotifyUser(console::NoticeKind kind, const std::optional<std::u16string>& first,
                               const std::u16string& second) {
    // Notices that come while there is no main frame are dropped, not kept for later.
    if (m_pMainFrame != nullptr) {
        m_notifications.Notify(kind, first, second);
    }
}
