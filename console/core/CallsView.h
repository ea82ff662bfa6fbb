#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/core/VisitorCallView.h"

namespace console {

// How a visitor chat is accepted or joined: the Accept command sets nothing; the answer to an
// invitation skips the department check and shows the invitation's text as the agent's first.
struct AcceptCallOptions {
    bool join = false;
    bool supervisor = false;
    bool transfer = false;
    bool skipDepartmentCheck = false;
    std::optional<std::string> visitorKey;
    // The agent who handed the chat over (a transfer).
    std::optional<std::string> transferringAgent;
    // Shown as written by this agent; empty for none.
    std::string firstMessage;
};

// The view of open chats.
class ICallsView {
public:
    virtual ~ICallsView() = default;
    virtual void AcceptAgentChat(const std::string& callerName, const std::string& caller,
                                 const std::string& sessionKey, const std::string& addressData) = 0;
    virtual void AcceptCall(const std::string& chatId, const AcceptCallOptions& options) = 0;
    virtual bool ActivateAgentChat(const std::string& user) = 0;
    virtual void EndOpenChats() = 0;
    virtual bool FindAgentChat(const std::string& caller, const std::string& sessionKey,
                               const std::string& addressData) = 0;
    virtual IVisitorCallView* GetActiveCallView() = 0;
    virtual void OnTransferRequest(const std::string& visitorUid, const std::string& agentUid,
                                   const std::string& visitorKey) = 0;
    virtual void OnVisitorChatEnded(const std::string& chatId) = 0;
    virtual void OpenAgentChat(const std::string& user, const std::string& chatName) = 0;
    virtual void ShowKBArticle(int32_t articleId) = 0;
    virtual void ShowVisitorHistory(const std::optional<std::string>& visitorKey) = 0;
    // Transferred chat ids not accepted yet.
    virtual std::vector<std::string> GetTransferredChats() const = 0;
};

}  // namespace console
