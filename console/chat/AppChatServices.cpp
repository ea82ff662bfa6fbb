/*
 * Connects the chat logic and the console core in both directions. CAppChatServices answers what
 * the chat pages ask by passing it to the application, the visitor list, the frame or its message
 * boxes, turning UTF-8 into UTF-16 where the core wants wide text. CCallsViewPort carries the
 * core's calls to the open-chats logic and parses the ring's address text on the way. Neither
 * keeps chat state of its own. The settings, the frame and its panes may be null, so the methods
 * that use them have a fallback or do nothing.
 */
#include "console/chat/AppChatServices.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "common/StringUtil.h"
#include "console/chat/SiteVisitorsModel.h"
#include "console/core/ConsoleUi.h"
#include "console/core/MainFrameServices.h"
#include "console/core/QuillmereApp.h"
#include "console/core/ServerConnections.h"
#include "console/core/Settings.h"

namespace chat {

// The application and the visitor list are held by reference and must outlive this object. The
// function is kept rather than its result, and is called anew for each box.
CAppChatServices::CAppChatServices(CQuillmereApp& app, CSiteVisitorsModel& visitors,
                                   std::function<console::IConsoleUi&()> ui)
    : m_app(app), m_visitors(visitors), m_ui(std::move(ui)) {}

CVisitor* CAppChatServices::FindVisitorByChatId(const std::string& chatId) {
    return m_visitors.FindVisitorByChatId(chatId);
}

// Both the frame and its requests pane can be absent; then there is no entry to take out and the
// call does nothing.
void CAppChatServices::RemoveRequest(const std::string& chatId) {
    if (console::IMainFrame* frame = m_app.GetMainFrame()) {
        if (console::ISiteCallsDlg* requests = frame->GetSiteCallsDlg()) {
            requests->RemoveRequest(chatId);
        }
    }
}

void CAppChatServices::SetWaitStart(const std::string& chatId) {
    m_visitors.SetWaitStart(chatId);
}

void CAppChatServices::SelectVisitorRow(const std::string& visitorKey) {
    m_visitors.SelectVisitorRow(qm::FromUtf8(visitorKey));
}

// The name must equal a whole entry of the agent's department list, case included. With an empty
// list no department counts as the agent's own.
bool CAppChatServices::IsOwnDepartment(const std::string& department) {
    const std::u16string wide = qm::FromUtf8(department);
    const auto& list = m_app.GetDepartments();
    return std::find(list.begin(), list.end(), wide) != list.end();
}

std::string CAppChatServices::GetAgentId() {
    return m_app.GetAgentId();
}

std::string CAppChatServices::GetOwnDisplayName() {
    return m_app.GetOwnDisplayName();
}

std::string CAppChatServices::GetDisplayNameForUid(const std::string& uid) {
    return m_app.GetDisplayNameForUid(uid.c_str());
}

std::string CAppChatServices::GetVisitorDisplayName(const std::string& uid) {
    return m_app.GetVisitorDisplayName(uid);
}

std::string CAppChatServices::GetServerAddress() {
    return m_app.GetServerAddress();
}

void CAppChatServices::NotifyUser(NotifyKind kind, const std::string& first,
                                  const std::string& second) {
    // The kind crosses between two enums by its number, so both must give the same notice the same
    // value. Adding or moving an entry in one of them alone would raise the wrong alert without a
    // compile error.
    m_app.NotifyUser(static_cast<console::NoticeKind>(static_cast<int>(kind)), qm::FromUtf8(first),
                     qm::FromUtf8(second));
}

void CAppChatServices::ShowMessageBox(const std::string& text, BoxIcon icon) {
    // Information is the one icon carried over; every other kind shows a box without an icon.
    m_ui().MessageBox(text, "Quillmere",
                      icon == BoxIcon::kInformation ? console::MessageBoxIcon::kInformation
                                                    : console::MessageBoxIcon::kNone,
                      console::MessageBoxButtons::kOk);
}

// Any result other than yes counts as no.
bool CAppChatServices::AskYesNo(const std::string& text) {
    return m_ui().MessageBox(text, "Quillmere", console::MessageBoxIcon::kQuestion,
                             console::MessageBoxButtons::kYesNo) == console::MessageBoxResult::kYes;
}

// The queue is handed a bare pointer, so a page that closes while it waits has to be withdrawn
// with ForgetQueuedPage.
void CAppChatServices::QueueForSessionAddress(IChatPage& page) {
    m_app.GetSessionViewQueue().Push(&page);
}

void CAppChatServices::ForgetQueuedPage(IChatPage& page) {
    m_app.GetSessionViewQueue().Forget(&page);
}

void CAppChatServices::RequestSessionAddress() {
    // The command says nothing about the page that wants the address; the waiting page is recorded
    // separately, through QueueForSessionAddress.
    m_app.GetRequests().SendCommand({"XFR", "RS"});
}

std::string CAppChatServices::GetAgentGroupUrl() {
    CSettings* settings = m_app.GetSettings();
    return settings != nullptr ? settings->GetAgentGroupUrl() : std::string();
}

std::string CAppChatServices::GetAgentReportsUrl() {
    CSettings* settings = m_app.GetSettings();
    return settings != nullptr ? settings->GetAgentReportsUrl() : std::string();
}

std::string CAppChatServices::GetSwitchboardHost() {
    // Sessions go to the server the console signed in to, as the session address does.
    std::string host;
    int port = 0;
    // The port is split off because the helper returns both, but the caller gets just the host.
    // When no host comes out, the switchboard from the settings is used, and without settings the
    // result is empty.
    console::CServerConnections::SplitAddress(m_app.GetServerAddress(), host, port);
    if (!host.empty()) {
        return host;
    }
    CSettings* settings = m_app.GetSettings();
    return settings != nullptr ? settings->GetSwitchboard() : std::string();
}

// The rows of the agents pane are counted when the pane exists, otherwise the application's own
// list. The group chat refuses to send when this is below 1.
int CAppChatServices::GetOnlineAgentCount() {
    console::IMainFrame* frame = m_app.GetMainFrame();
    console::ISiteAgents* agents = frame != nullptr ? frame->GetSiteAgents() : nullptr;
    return agents != nullptr ? agents->GetRowCount()
                             : static_cast<int>(m_app.GetOnlineAgents().size());
}

void CAppChatServices::SendTransferRequest(const std::string& agentId,
                                           const std::string& visitorUid,
                                           const std::string& visitorKey) {
    // The application takes the agent last, while this method takes it first. All three are
    // strings, so the compiler would not notice a mix-up.
    m_app.SendTransferRequest(visitorUid, visitorKey, agentId);
}

bool CAppChatServices::IsSignedIn() {
    // Signed out (-1) and never signed in (0) are the statuses below 1.
    return static_cast<int>(m_app.GetOwnStatus()) > 0;
}

void CAppChatServices::SendAgentsGroupMessage(const std::string& rtf) {
    ::SendAgentsGroupMessage(m_app, qm::FromUtf8(rtf));
}

bool CAppChatServices::HasGivenUpServer() {
    return !m_app.GetRequests().IsConnected();
}

bool CAppChatServices::IsSigningOut() {
    return m_app.IsSignedOut();
}

bool CAppChatServices::GetTimeStamps() {
    CSettings* settings = m_app.GetSettings();
    // Any value but 0 switches the times on; without settings they are off.
    return settings != nullptr && settings->GetTimeStamps() != 0;
}

std::string CAppChatServices::GetTimeFormat() {
    CSettings* settings = m_app.GetSettings();
    return settings != nullptr ? settings->GetTimeFormat() : std::string();
}

bool CAppChatServices::GetSendHTMLMode() {
    CSettings* settings = m_app.GetSettings();
    return settings != nullptr && settings->GetSendHTMLMode() != 0;
}

void CAppChatServices::NoteVisitorMessage(const std::string& chatKey, time_t now) {
    m_visitors.NoteVisitorMessage(chatKey, now);
}

void CAppChatServices::NoteAgentAnswered(const std::string& chatKey) {
    // An answer has the same effect as ClearAwaitingResponse below: the chat stops waiting for the
    // agent.
    m_visitors.ClearAwaitingResponse(chatKey);
}

void CAppChatServices::ClearAwaitingResponse(const std::string& chatKey) {
    m_visitors.ClearAwaitingResponse(chatKey);
}

time_t CAppChatServices::Now() {
    return time(nullptr);
}

// --- CCallsViewPort.

RingDetails CCallsViewPort::ReadRing(const std::string& sessionKey,
                                     const std::string& addressData) {
    // Splits the text at blanks into port, mode and digest. "443 1 ab12" gives port 443, mode 1
    // and digest ab12; words that are not there leave the later fields unfilled.
    RingDetails ring;
    ring.sessionKey = sessionKey;
    std::istringstream words(addressData);
    std::string port;
    words >> port >> ring.mode >> ring.digest;
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 10);
    // The whole word must be a number from 1 to 65535. "443x" fails because parsing stops at the
    // x, an empty word because no digit was read, and 70000 by the range, as does a number too
    // large for a long.
    if (end != port.c_str() && *end == '\0' && value > 0 && value <= 65535) {
        ring.port = static_cast<int>(value);
    }
    return ring;
}

void CCallsViewPort::AcceptAgentChat(const std::string&, const std::string& caller,
                                     const std::string& sessionKey,
                                     const std::string& addressData) {
    // The tab's caption is the caller's display name, as the view looks it up; the ring's
    // session key is the chat's key.
    m_logic.AcceptAgentChat(caller, sessionKey, ReadRing(sessionKey, addressData));
}

void CCallsViewPort::AcceptCall(const std::string& chatId,
                                const console::AcceptCallOptions& options) {
    m_logic.AcceptCall(chatId, options);
}

bool CCallsViewPort::ActivateAgentChat(const std::string& user) {
    return m_logic.ActivateAgentChat(user);
}

void CCallsViewPort::EndOpenChats() {
    m_logic.EndOpenChats();
}

bool CCallsViewPort::FindAgentChat(const std::string& caller, const std::string& sessionKey,
                                   const std::string& addressData) {
    // Not a mere lookup: the ring's details go along so that the logic can resume the chat it
    // finds.
    return m_logic.ResumeAgentChat(caller, sessionKey, ReadRing(sessionKey, addressData));
}

console::IVisitorCallView* CCallsViewPort::GetActiveCallView() {
    return m_logic.GetActiveCallView();
}

void CCallsViewPort::OnTransferRequest(const std::string& visitorUid, const std::string& agentUid,
                                       const std::string& visitorKey) {
    m_logic.OnTransferRequest(visitorUid, agentUid, visitorKey);
}

void CCallsViewPort::OnVisitorChatEnded(const std::string& chatId) {
    m_logic.OnVisitorChatEnded(chatId);
}

void CCallsViewPort::OpenAgentChat(const std::string& user, const std::string& chatName) {
    m_logic.OpenAgentChat(user, chatName);
}

void CCallsViewPort::ShowKBArticle(int32_t articleId) {
    m_logic.ShowKBArticle(articleId);
}

void CCallsViewPort::ShowVisitorHistory(const std::optional<std::string>& visitorKey) {
    // Without a visitor key there is nobody to show a history for, so the view is left as it is.
    if (visitorKey) {
        m_logic.ShowVisitorHistory(*visitorKey);
    }
}

std::vector<std::string> CCallsViewPort::GetTransferredChats() const {
    return m_logic.GetTransferKeys();
}

}  // namespace chat
