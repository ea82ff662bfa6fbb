/*
 * Serves the visitor list with what it needs from the console: the connection, names, alerts,
 * today's visitor count, the requests pane and the open chats. Requests are reached in two ways:
 * adding, wait times and removal by visitor use m_pRequests, while removal by chat id and clearing
 * go through the frame's pane. Chat calls go through m_pCalls. Each of these may be null, and the
 * call then has no effect.
 */
#include "console/chat/AppVisitorListServices.h"

#include "common/StringUtil.h"
#include "console/chat/CallsViewLogic.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/MainFrameServices.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"

namespace chat {

CAppVisitorListServices::CAppVisitorListServices(
    CQuillmereApp& app, CMainFrameLogic& logic, console::IMainFrame& frame,
    std::function<void(const std::string&)> showInformation)
    : m_app(app), m_logic(logic), m_frame(frame), m_showInformation(std::move(showInformation)) {}

time_t CAppVisitorListServices::Now() {
    return time(nullptr);
}

void CAppVisitorListServices::RequestVisitorInfo(const std::u16string& visitorKey, bool allPages) {
    m_app.RequestVisitorInfo(visitorKey, allPages);
}

bool CAppVisitorListServices::SendToServer(CProtocolMessage& message) {
    // Tells the caller whether the message was handed on: without a connection it is dropped here,
    // not kept for later, and the result is false.
    if (!m_app.GetRequests().IsConnected()) {
        return false;
    }
    m_app.SendToServer(&message);
    return true;
}

std::string CAppVisitorListServices::GetAgentId() {
    return m_app.GetAgentId();
}

std::string CAppVisitorListServices::GetDisplayNameForUid(const std::string& uid) {
    return m_app.GetDisplayNameForUid(uid.c_str());
}

void CAppVisitorListServices::NotifyUser(NotifyKind kind, const std::string& first,
                                         const std::string& second) {
    // As the kind is converted by number, the two enums must stay in step value for value.
    m_app.NotifyUser(static_cast<console::NoticeKind>(static_cast<int>(kind)), qm::FromUtf8(first),
                     qm::FromUtf8(second));
}

int CAppVisitorListServices::GetVisitorTimeout() {
    CSettings* settings = m_app.GetSettings();
    // 45 stands in when there are no settings; a value from the settings is passed on without a
    // range check.
    return settings != nullptr ? settings->GetVisitorTimeout() : 45;
}

int CAppVisitorListServices::GetVisitorCountToday() {
    // The count lives in the main frame's logic, so reading and setting it here work on the number
    // the frame itself uses.
    return m_logic.GetNewVisitorCount();
}

void CAppVisitorListServices::SetVisitorCountToday(int count) {
    m_logic.SetNewVisitorCount(count);
}

void CAppVisitorListServices::ForgetOfferedChat(const std::string&) {
    // The core keeps no map of offered chats: a chat request lives in the requests tab only.
}

void CAppVisitorListServices::AddRequest(const std::u16string& visitorKey, bool highlight) {
    if (m_pRequests != nullptr) {
        m_pRequests->AddRequest(visitorKey, highlight);
    }
}

void CAppVisitorListServices::RemoveRequest(const std::string& chatId) {
    if (console::ISiteCallsDlg* requests = m_frame.GetSiteCallsDlg()) {
        requests->RemoveRequest(chatId);
    }
}

void CAppVisitorListServices::RemoveRequestsOfVisitor(const std::u16string& visitorKey) {
    if (m_pRequests != nullptr) {
        m_pRequests->RemoveRequestsOfVisitor(visitorKey);
    }
}

void CAppVisitorListServices::SetRequestWaitTime(const std::u16string& visitorKey,
                                                 const std::string& text) {
    if (m_pRequests != nullptr) {
        m_pRequests->SetWaitTime(visitorKey, text);
    }
}

void CAppVisitorListServices::ClearRequests() {
    if (console::ISiteCallsDlg* requests = m_frame.GetSiteCallsDlg()) {
        requests->ClearAll();
    }
}

bool CAppVisitorListServices::HasOpenChat(const std::string& chatKey) {
    // Without an open-chats view the answer is false, as for a chat that is not open.
    return m_pCalls != nullptr && m_pCalls->HasOpenChat(chatKey);
}

void CAppVisitorListServices::EndChatsWithKey(const std::string& chatKey) {
    if (m_pCalls != nullptr) {
        m_pCalls->EndChatsWithKey(chatKey);
    }
}

void CAppVisitorListServices::RefreshVisitorPanes() {
    if (m_pCalls != nullptr) {
        m_pCalls->RefreshVisitorPanes();
    }
}

void CAppVisitorListServices::SelectChatByKey(const std::string& chatId) {
    if (m_pCalls != nullptr) {
        m_pCalls->SelectChatByKey(chatId);
    }
}

void CAppVisitorListServices::AcceptCall(const std::string& chatId) {
    if (m_pCalls != nullptr) {
        // A call accepted from the visitor list carries default options.
        m_pCalls->AcceptCall(chatId, AcceptOptions{});
    }
}

void CAppVisitorListServices::ShowInformation(const std::string& text) {
    if (m_showInformation) {
        m_showInformation(text);
    }
}

}  // namespace chat
