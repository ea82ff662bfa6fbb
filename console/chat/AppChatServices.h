#pragma once

#include <functional>
#include <string>

#include "console/chat/CallsViewLogic.h"
#include "console/chat/ChatPageServices.h"
#include "console/core/ChatServices.h"

class CQuillmereApp;

namespace console {
class IConsoleUi;
}

namespace chat {

class CSiteVisitorsModel;

// The open-chats view's and the chat pages' console: the application's connection, names,
// settings and alerts, the frame's visitor list and its boxes. Everything on the user-interface
// thread.
class CAppChatServices : public ICallsServices, public IChatApplication, public IChatClock {
public:
    // ui: the frame's visible side as it stands at each call (the test hooks may wrap it).
    CAppChatServices(CQuillmereApp& app, CSiteVisitorsModel& visitors,
                     std::function<console::IConsoleUi&()> ui);

    // ICallsServices.
    bool HasMainWindow() override { return true; }
    CVisitor* FindVisitorByChatId(const std::string& chatId) override;
    void RemoveRequest(const std::string& chatId) override;
    void SetWaitStart(const std::string& chatId) override;
    void SelectVisitorRow(const std::string& visitorKey) override;
    bool IsOwnDepartment(const std::string& department) override;
    std::string GetAgentId() override;
    std::string GetOwnDisplayName() override;
    std::string GetDisplayNameForUid(const std::string& uid) override;
    std::string GetVisitorDisplayName(const std::string& uid) override;
    std::string GetServerAddress() override;
    void NotifyUser(NotifyKind kind, const std::string& first, const std::string& second) override;
    void ShowMessageBox(const std::string& text, BoxIcon icon) override;
    bool AskYesNo(const std::string& text) override;
    void QueueForSessionAddress(IChatPage& page) override;
    void ForgetQueuedPage(IChatPage& page) override;
    void RequestSessionAddress() override;
    // The sign-in machine decides reconnecting and ends the open chats only when it gives up.
    bool IsAutoReconnecting() override { return false; }
    std::string GetAgentGroupUrl() override;
    std::string GetAgentReportsUrl() override;

    // IChatApplication (the names and alerts above serve it too).
    std::string GetSwitchboardHost() override;
    int GetOnlineAgentCount() override;
    bool IsSignedIn() override;
    void SendAgentsGroupMessage(const std::string& rtf) override;
    void SendTransferRequest(const std::string& agentId, const std::string& visitorUid,
                             const std::string& visitorKey) override;
    bool HasGivenUpServer() override;
    bool IsSigningOut() override;
    bool GetTimeStamps() override;
    std::string GetTimeFormat() override;
    bool GetSendHTMLMode() override;
    void NoteVisitorMessage(const std::string& chatKey, time_t now) override;
    void NoteAgentAnswered(const std::string& chatKey) override;
    void ClearAwaitingResponse(const std::string& chatKey) override;

    // IChatClock.
    time_t Now() override;

private:
    CQuillmereApp& m_app;
    CSiteVisitorsModel& m_visitors;
    std::function<console::IConsoleUi&()> m_ui;
};

// The core's view of the open chats (console::ICallsView) on the view's logic.
class CCallsViewPort : public console::ICallsView {
public:
    explicit CCallsViewPort(CCallsViewLogic& logic) : m_logic(logic) {}

    // "port version digest", as the ring's notice gave them; a port that does not read is 0.
    static RingDetails ReadRing(const std::string& sessionKey, const std::string& addressData);

    void AcceptAgentChat(const std::string& callerName, const std::string& caller,
                         const std::string& sessionKey, const std::string& addressData) override;
    void AcceptCall(const std::string& chatId, const console::AcceptCallOptions& options) override;
    bool ActivateAgentChat(const std::string& user) override;
    void EndOpenChats() override;
    bool FindAgentChat(const std::string& caller, const std::string& sessionKey,
                       const std::string& addressData) override;
    console::IVisitorCallView* GetActiveCallView() override;
    void OnTransferRequest(const std::string& visitorUid, const std::string& agentUid,
                           const std::string& visitorKey) override;
    void OnVisitorChatEnded(const std::string& chatId) override;
    void OpenAgentChat(const std::string& user, const std::string& chatName) override;
    void ShowKBArticle(int32_t articleId) override;
    void ShowVisitorHistory(const std::optional<std::string>& visitorKey) override;
    std::vector<std::string> GetTransferredChats() const override;

private:
    CCallsViewLogic& m_logic;
};

}  // namespace chat
