/*
 * Answers the console's questions about identity, names and text, and passes its requests on to
 * the objects that hold the identity, the connections, the agent roster and the request building.
 * What it adds itself is the context those objects lack: the selected visitor, the settings'
 * timeout, the active input and the local hour. The main frame, settings and dialogs are set from
 * outside and may be null, so the operations that use them check first and then do nothing or give
 * an empty or default value. Quick texts run through several of these parts: looked up in the
 * pane, expanded with the agent's name and the time of day, then put into the input.
 */
#include "console/core/QuillmereApp.h"

#include <algorithm>
#include <cstring>

#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "console/core/Settings.h"
#include "console/core/SignInSteps.h"
#include "console/core/TextHelpers.h"
#include "console/core/WorkspaceServices.h"

// The sign-in machine takes a reference to the steps, so they must exist first; the order of the
// members in the class ensures that, not the order of this list. The steps receive this object
// while it is still being built.
CQuillmereApp::CQuillmereApp()
    : m_clock([] { return time(nullptr); }),
      m_signInSteps(std::make_unique<console::CSignInSteps>(*this)),
      m_signIn(*m_signInSteps) {}

// Defined here because the header only declares CSignInSteps, and the unique_ptr needs the
// complete type to destroy it.
CQuillmereApp::~CQuillmereApp() = default;

void CQuillmereApp::SetSettings(CSettings* settings) {
    m_pSettings = settings;
    if (m_pSettings != nullptr) {
        // Either may outlive the other: the identity is asked only while it exists.
        m_pSettings->SetSiteIdSource([identity = std::weak_ptr(m_identity)] {
            const std::shared_ptr<console::CAgentIdentity> held = identity.lock();
            // Once the identity is gone the settings get an empty site id.
            return held ? held->GetSiteId() : std::string();
        });
    }
    UpdateNotificationPorts();
}

// --- Identity.

void CQuillmereApp::SetCredentials(const std::string& agentId, const std::string& password) {
    m_identity->SetCredentials(agentId, password);
}

std::string CQuillmereApp::GetAgentId() const {
    return m_identity->GetAgentId();
}

std::string CQuillmereApp::GetLogin() const {
    return GetAgentId();
}

std::string CQuillmereApp::GetSiteId() const {
    return m_identity->GetSiteId();
}

std::string CQuillmereApp::GetPassword() const {
    return m_identity->GetPassword();
}

std::string CQuillmereApp::GetEscapedPassword() const {
    return m_identity->GetEscapedPassword();
}

void CQuillmereApp::SetServerAddress(const std::string& address) {
    m_identity->SetServerAddress(address);
}

std::string CQuillmereApp::GetServerAddress() const {
    return m_identity->GetServerAddress();
}

// --- The server connections.

void CQuillmereApp::SetServerSocket(CSwitchboardSocket::Ptr socket) {
    if (socket) {
        m_connections.Hold(std::move(socket));
    } else if (CSwitchboardSocket::Ptr held = m_connections.Held()) {
        // Letting go works by the held connection's id; with none held, a null socket changes
        // nothing.
        m_connections.Retire(held->GetId());
    }
}

void CQuillmereApp::SendToServer(const CProtocolMessage* message) {
    if (message != nullptr) {
        m_requests.Send(*message);
    }
}

void CQuillmereApp::UpdateNotificationPorts() {
    // All four pointers are handed over together, null ones too. Every setter that changes one of
    // them has to call this again, or the notifications keep working with the earlier one.
    m_notifications.SetPorts({m_pUi, m_pSettings, m_pSound, m_pMonotonic});
}

// --- Names and agents.

void CQuillmereApp::SetDisplayName(const std::string& name) {
    m_identity->SetDisplayName(name);
}

std::string CQuillmereApp::GetOwnDisplayName() const {
    const std::string name = m_identity->GetDisplayName();
    // Until a display name is set, the user part of the login stands in for it.
    return !name.empty() ? name : console::TextBeforeAt(GetLogin());
}

std::string CQuillmereApp::GetDisplayNameForUid(const char* uid) {
    if (uid == nullptr) {
        return std::string();
    }
    const std::string id = uid;
    // Only the given id is put into upper case, so the match relies on the login being upper case
    // already.
    const std::string login = GetLogin();
    // The own id in either form: the agent id or its bare user.
    if (qm::ToUpper(id) == login || qm::ToUpper(id) == console::TextBeforeAt(login)) {
        return GetOwnDisplayName();
    }
    std::string name;
    // The roster is asked first, for agents and visitors alike. Only an id that is not an agent's
    // goes on to the visitor list, and only an agent's id falls back to its user part, so an
    // unknown visitor gives an empty name.
    if (!m_roster.DisplayNames().Lookup(id, name) && !console::IsAgentUid(id)) {
        name = GetVisitorDisplayName(id);
    }
    if (name.empty() && console::IsAgentUid(id)) {
        name = console::TextBeforeAt(id);
    }
    return name;
}

std::string CQuillmereApp::GetVisitorDisplayName(const std::string& uid) {
    console::ISiteVisitorsDlg* visitors =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteVisitorsDlg() : nullptr;
    if (visitors == nullptr) {
        return std::string();
    }
    console::IVisitor* visitor = visitors->FindVisitorByChatId(uid);
    return visitor != nullptr ? visitor->GetDisplayName() : std::string();
}

std::string CQuillmereApp::GetSelectedVisitorKey() {
    console::ISiteVisitorsDlg* visitors =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteVisitorsDlg() : nullptr;
    return visitors != nullptr ? visitors->GetSelectedVisitorKey() : std::string();
}

int GetOnlineAgentCount(CQuillmereApp& app) {
    console::IMainFrame* frame = app.GetMainFrame();
    console::ISiteAgents* agents = frame != nullptr ? frame->GetSiteAgents() : nullptr;
    return agents != nullptr ? agents->GetRowCount() : 0;
}

// --- Requests.

void CQuillmereApp::RequestVisitorHistory() {
    const std::string key = GetSelectedVisitorKey();
    // An empty key means that no visitor is selected or there is no visitor list, and nothing is
    // sent.
    if (!key.empty()) {
        m_requests.RequestVisitorHistory(key);
    }
}

void CQuillmereApp::SendPasswordChange(const std::u16string& password) {
    m_requests.SendPasswordChange(password);
}

void CQuillmereApp::RequestVisitorInfo(const std::string& visitorKey, bool allPages) {
    // Without settings the request still goes out, with 45 as the timeout.
    const int timeout = m_pSettings != nullptr ? m_pSettings->GetVisitorTimeout() : 45;
    m_requests.RequestVisitorInfo(visitorKey, allPages, timeout);
}

void CQuillmereApp::RequestVisitorInfo(const std::u16string& visitorKey, bool allPages) {
    RequestVisitorInfo(qm::ToUtf8(visitorKey), allPages);
}

void CQuillmereApp::SendTransferRequest(const std::string& visitorUid,
                                        const std::string& visitorKey,
                                        const std::string& agentUid) {
    m_requests.SendTransferRequest(visitorUid, visitorKey, agentUid);
}

void CQuillmereApp::OnBlockVisitor() {
    if (m_pChatDialogs == nullptr) {
        return;
    }
    // The dialog runs before the visitor is looked up, so the block applies to the visitor
    // selected when it closes. Cancelling, or a type other than 1 or 2, ends the command.
    const std::optional<int> type = m_pChatDialogs->RunBlockVisitorDlg();
    if (!type || (*type != 1 && *type != 2)) {
        return;
    }
    console::ISiteVisitorsDlg* visitors =
        m_pMainFrame != nullptr ? m_pMainFrame->GetSiteVisitorsDlg() : nullptr;
    if (visitors == nullptr) {
        return;
    }
    const std::string key = visitors->GetSelectedVisitorKey();
    if (key.empty()) {
        return;
    }
    console::IVisitor* visitor = visitors->FindVisitor(qm::FromUtf8(key));
    const std::string address = visitor != nullptr ? visitor->GetIPAddress() : std::string();
    // The request needs the visitor's address, so a visitor who has left the list or has no known
    // address is not blocked.
    if (!address.empty()) {
        m_requests.BlockVisitor(key, *type, address);
    }
}

void SendAgentsGroupMessage(CQuillmereApp& app, const std::u16string& rtf) {
    app.GetRequests().SendAgentsGroupMessage(rtf);
}

// --- Text helpers.

int CQuillmereApp::LocalHour() const {
    // The time comes from the replaceable clock. localtime_r fills the local structure instead of
    // the shared static one of localtime; -1 says that the conversion failed, and the caller
    // passes it on to TimeOfDayWord.
    const time_t now = m_clock();
    std::tm local{};
    return localtime_r(&now, &local) != nullptr ? local.tm_hour : -1;
}

std::string CQuillmereApp::ExpandTextVariables(const std::string& text) const {
    std::string out = text;
    // Both name variables get the same name. The time of day is replaced last, so that variable
    // would also be expanded inside a display name.
    const std::string name = GetOwnDisplayName();
    qm::ReplaceAll("%USER_NAME%", out, name);
    qm::ReplaceAll("%DISPLAY_NAME%", out, name);
    qm::ReplaceAll("%TIME_OF_DAY%", out, console::TimeOfDayWord(LocalHour()));
    return out;
}

std::string CQuillmereApp::ExpandTimeOfDay(const std::string& text) const {
    std::string out = text;
    // The name variables are removed, not filled in, and the characters around them stay: "Hello
    // %USER_NAME%!" becomes "Hello !".
    qm::ReplaceAll("%USER_NAME%", out, "");
    qm::ReplaceAll("%DISPLAY_NAME%", out, "");
    qm::ReplaceAll("%TIME_OF_DAY%", out, console::TimeOfDayWord(LocalHour()));
    return out;
}

void CQuillmereApp::InsertTextIntoInput(const std::u16string* text) {
    console::IChatInput* input =
        m_pMainFrame != nullptr ? m_pMainFrame->GetActiveInputWnd() : nullptr;
    if (input == nullptr) {
        return;
    }
    // A null text still replaces the selection, with nothing, and so deletes it. The focus then
    // goes to the input, where the agent can go on typing.
    input->ReplaceSelection(text != nullptr ? *text : std::u16string());
    input->SetFocus();
}

void CQuillmereApp::OnQuickText(unsigned commandId) {
    console::IShortcutPaneFolders* pane =
        m_pMainFrame != nullptr ? m_pMainFrame->GetQuickTextPane() : nullptr;
    // The quick text's id is the command less 32300, so 32307 means id 7. Smaller commands must be
    // turned away first, because the unsigned subtraction would wrap to a huge id.
    if (pane == nullptr || commandId < 32300) {
        return;
    }
    const auto& items = pane->GetQuickTexts();
    auto it = items.find(commandId - 32300);
    if (it == items.end()) {
        return;
    }
    // Expanded at each use, so the name and the time of day are those of this moment and the
    // stored text keeps its variables.
    const std::u16string text = qm::FromUtf8(ExpandTextVariables(it->second.Text));
    InsertTextIntoInput(&text);
}

// --- EscapeUrlText, of the workspace's helpers: the credentials line needs it.

std::string console::EscapeUrlText(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "é" gives
    // "%C3%A9". The unsigned type matters, as a negative char would index outside kHex after the
    // shift.
    for (unsigned char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::strchr("-_.!~*'()", c) != nullptr;
        // strchr also finds the terminating zero of its list, so a zero byte would pass the test
        // above; this check sends it to the other branch, where it becomes "%00".
        if (safe && c != '\0') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
