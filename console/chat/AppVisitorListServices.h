#pragma once

#include <functional>
#include <string>

#include "console/chat/SiteVisitorsModel.h"

class CQuillmereApp;
class CMainFrameLogic;

namespace console {
class IMainFrame;
}

namespace chat {

class CCallsViewLogic;

// The incoming-calls tab as the visitor list tells it of requests.
class IRequestsTab {
public:
    virtual ~IRequestsTab() = default;
    virtual void AddRequest(const std::u16string& visitorKey, bool highlight) = 0;
    virtual void RemoveRequestsOfVisitor(const std::u16string& visitorKey) = 0;
    virtual void SetWaitTime(const std::u16string& visitorKey, const std::string& text) = 0;
};

// The visitor list's console: the application's connection, settings and alerts, the frame's
// incoming-requests tab and the open-chats view once the frame has them.
class CAppVisitorListServices : public IVisitorListServices {
public:
    CAppVisitorListServices(CQuillmereApp& app, CMainFrameLogic& logic, console::IMainFrame& frame,
                            std::function<void(const std::string&)> showInformation);

    // The open-chats view, or none while the frame has none.
    void SetCallsView(CCallsViewLogic* calls) { m_pCalls = calls; }
    // The incoming-calls tab, or none while the frame has none.
    void SetRequestsTab(IRequestsTab* requests) { m_pRequests = requests; }

    time_t Now() override;
    void RequestVisitorInfo(const std::u16string& visitorKey, bool allPages) override;
    bool SendToServer(CProtocolMessage& message) override;
    std::string GetAgentId() override;
    std::string GetDisplayNameForUid(const std::string& uid) override;
    void NotifyUser(NotifyKind kind, const std::string& first, const std::string& second) override;
    int GetVisitorTimeout() override;
    int GetVisitorCountToday() override;
    void SetVisitorCountToday(int count) override;
    void ForgetOfferedChat(const std::string& chatId) override;
    void AddRequest(const std::u16string& visitorKey, bool highlight) override;
    void RemoveRequest(const std::string& chatId) override;
    void RemoveRequestsOfVisitor(const std::u16string& visitorKey) override;
    void SetRequestWaitTime(const std::u16string& visitorKey, const std::string& text) override;
    void ClearRequests() override;
    bool HasOpenChat(const std::string& chatKey) override;
    void EndChatsWithKey(const std::string& chatKey) override;
    void RefreshVisitorPanes() override;
    void SelectChatByKey(const std::string& chatId) override;
    void ShowInformation(const std::string& text) override;
    void AcceptCall(const std::string& chatId) override;

private:
    CQuillmereApp& m_app;
    CMainFrameLogic& m_logic;
    console::IMainFrame& m_frame;
    std::function<void(const std::string&)> m_showInformation;
    CCallsViewLogic* m_pCalls = nullptr;
    IRequestsTab* m_pRequests = nullptr;
};

}  // namespace chat
