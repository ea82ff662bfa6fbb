#pragma once

// Called on the user-interface thread; texts are UTF-8.

#include <ctime>
#include <string>

namespace chat {

// Notification kinds of the application's alerts.
enum class NotifyKind {
    kIncomingChat = 1,
    kNewMessage = 2,
    kNewVisitor = 3,
    kTransfer = 6,
    kSystem = 7
};

class IChatApplication {
public:
    virtual ~IChatApplication() = default;

    // The agent id the console signed in with (user@site): the "UID" of what it sends.
    virtual std::string GetAgentId() = 0;
    virtual std::string GetOwnDisplayName() = 0;
    // The name to show for an agent or visitor uid; may be empty.
    virtual std::string GetDisplayNameForUid(const std::string& uid) = 0;
    // The visitor list's name for a visitor uid; empty when unknown.
    virtual std::string GetVisitorDisplayName(const std::string& uid) = 0;
    virtual void NotifyUser(NotifyKind kind, const std::string& first,
                            const std::string& second) = 0;
    // The server host of the settings (Switchboard), where sessions connect.
    virtual std::string GetSwitchboardHost() = 0;
    // The rows of the agents tab: the other agents online.
    virtual int GetOnlineAgentCount() = 0;
    // The console's own presence is a signed-in one (not signed out, never signed in).
    virtual bool IsSignedIn() = 0;
    // A line of the agents' group chat (RTF, UTF-8) to every other agent of the site, on the
    // agent connection.
    virtual void SendAgentsGroupMessage(const std::string& rtf) = 0;
    // "application/x-transferrequest" to that agent on the agent connection; nothing without one.
    virtual void SendTransferRequest(const std::string& agentId, const std::string& visitorUid,
                                     const std::string& visitorKey) = 0;
    // The application gave up its server connection (signed out, signed in elsewhere, ...).
    virtual bool HasGivenUpServer() = 0;
    virtual bool IsSigningOut() = 0;

    // Settings, read at every use.
    virtual bool GetTimeStamps() = 0;
    virtual std::string GetTimeFormat() = 0;
    virtual bool GetSendHTMLMode() = 0;

    // The visitor list, for the visitor whose chat id is the key (nothing when none has it):
    // a message of the visitor arrived (its wait starts now and it awaits a response), the agent
    // answered it, and this agent no longer owes it a response because its chat ended here.
    virtual void NoteVisitorMessage(const std::string& chatKey, time_t now) = 0;
    virtual void NoteAgentAnswered(const std::string& chatKey) = 0;
    virtual void ClearAwaitingResponse(const std::string& chatKey) = 0;
};

}  // namespace chat
