#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/core/AgentIdentity.h"
#include "console/core/SwitchboardSocket.h"

namespace console {

// The requests and replies the console sends the server on its signed-in connection, each built
// in one place: the header names and values the server reads, "UID" the agent id. Without a
// signed-in connection nothing goes out. On the user-interface thread.
class CServerRequests {
public:
    using Connection = std::function<CSwitchboardSocket::Ptr()>;

    CServerRequests(std::shared_ptr<const CAgentIdentity> identity, Connection connection)
        : m_identity(std::move(identity)), m_connection(std::move(connection)) {}

    bool IsConnected() const { return m_connection() != nullptr; }
    // A request to the server itself: its type, "UID" and the flag "N".
    CProtocolMessage NewRequest(const std::string& type) const;
    // The message as it is, on the connection; the caller keeps it.
    void Send(const CProtocolMessage& message) const;
    // A command line ("CHG", "VSC", "XFR", ...), the transaction id inserted.
    void SendCommand(const std::vector<std::string>& tokens) const;

    void RequestVisitorHistory(const std::string& visitorKey) const;
    void SendPasswordChange(const std::u16string& password) const;
    // The visitor's details, kept by the server for the timeout (seconds).
    void RequestVisitorInfo(const std::string& visitorKey, bool allPages, int timeout) const;
    // To the other agent: the chat of the visitor is handed over.
    void SendTransferRequest(const std::string& visitorUid, const std::string& visitorKey,
                             const std::string& agentUid) const;
    // Type 1 blocks chatting, 2 visitor monitoring.
    void BlockVisitor(const std::string& visitorKey, int type, const std::string& address) const;
    // The invitation into a chat with its opening message as the chat shows it.
    void EngageVisitor(const std::string& visitorKey, const std::string& html) const;
    // The quick texts of a data type ("3" shared, "4" personal; nothing for another).
    void RequestQuickTexts(const std::string& dataType) const;
    void RequestSevenDayCount() const;
    // A line of the agents' group chat: the RTF's UTF-16LE bytes, to every other agent.
    void SendAgentsGroupMessage(const std::u16string& rtf) const;
    // A reply to a message another agent's console sent ("From-UID").
    void Reply(const std::string& to, const std::string& type, const std::string& header,
               const std::string& value) const;

private:
    std::shared_ptr<const CAgentIdentity> m_identity;
    Connection m_connection;
};

}  // namespace console
