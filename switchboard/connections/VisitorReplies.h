#pragma once

#include <string>

class CProtocolMessage;
class CQMClientSocket;

// What an agent's connection is told about one of its site's visitors. Another site's visitor is
// treated as unknown.
namespace switchboard {

// What a visitor-information reply holds.
struct VisitorInfoForm {
    // As "application/x-qmvtinfo-cmp" rather than "application/x-qmvtinfo".
    bool compressed = false;
    // With the visit's pages (compressed replies only).
    bool allPages = false;
    // The current page map gains the visitor's address and host name where its own parameters
    // lack them.
    bool withAddress = false;
};

// "application/x-qmvtoffline" on the connection unless the visitor is known.
void AnswerVisitorOnline(CQMClientSocket& connection, const std::string& visitorKey,
                         const std::string& site);
// "application/x-qmvtinfo" (or its compressed form), or "application/x-qmvtoffline".
void SendVisitorInfo(CQMClientSocket& connection, const std::string& visitorKey,
                     const std::string& site, const VisitorInfoForm& form);
// Tells the connection that the chat is gone.
void SendChatGone(CQMClientSocket& connection, const std::string& chatterId);
// The agent's line ("text/html64") into the visitor's chat when the agent is one of the chat's;
// false, after telling the connection, when the site's visitor is gone.
bool WriteAgentLine(CQMClientSocket& connection, const std::string& site,
                    const std::string& agentId, CProtocolMessage& message);

}  // namespace switchboard
