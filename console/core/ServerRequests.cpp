/*
 * Builds the console's outgoing requests as protocol messages and sends them on the agent
 * connection. Most methods start from NewRequest, which addresses the server and names this agent,
 * then add their own headers or body and pass the result to Send. Messages to another target are
 * put together from an empty one. Nothing is queued and no method returns a result, so a caller
 * does not learn whether a request went out.
 */
#include "console/core/ServerRequests.h"

#include "common/Encoding.h"
#include "console/core/TextHelpers.h"

namespace console {

// Needs an identity to be set. The agent id is read anew for each request, so a change of identity
// shows in the next one.
CProtocolMessage CServerRequests::NewRequest(const std::string& type) const {
    CProtocolMessage message;
    message.SetFlag("N");
    message.SetTarget("SVR");
    message.SetHeader("Content-Type", type);
    message.SetHeader("UID", m_identity->GetAgentId());
    return message;
}

void CServerRequests::Send(const CProtocolMessage& message) const {
    // The connection is asked for at each send, so a replaced one is picked up without telling
    // this class. With none, the message is dropped silently.
    if (CSwitchboardSocket::Ptr socket = m_connection()) {
        socket->SendMessage(message);
    }
}

void CServerRequests::SendCommand(const std::vector<std::string>& tokens) const {
    if (CSwitchboardSocket::Ptr socket = m_connection()) {
        socket->SendCommand(tokens);
    }
}

void CServerRequests::RequestVisitorHistory(const std::string& visitorKey) const {
    CProtocolMessage message = NewRequest("application/x-get-visitor-history");
    message.SetHeader("VisitorKey", visitorKey);
    Send(message);
}

void CServerRequests::SendPasswordChange(const std::u16string& password) const {
    CProtocolMessage message = NewRequest("application/x-change-pwd");
    // Base64 turns the wide text into plain ASCII without line breaks of its own meaning, so any
    // character of the password can travel in a header.
    message.SetHeader("PWD", qm::Base64EncodeWide(password));
    Send(message);
}

void CServerRequests::RequestVisitorInfo(const std::string& visitorKey, bool allPages,
                                         int timeout) const {
    CProtocolMessage message = NewRequest("application/x-visitorinforequest-cmp");
    message.SetHeader("Timeout", std::to_string(timeout));
    // The header is left out when not all pages are wanted; it is never sent as "0".
    if (allPages) {
        message.SetHeader("AllPages", "1");
    }
    message.SetHeader("Visitor-Key", visitorKey);
    Send(message);
}

// Goes to the other agent and not to "SVR", so NewRequest does not fit. "Agent-UID" carries the
// sender's id, while the receiver's is only the target. The type is one that MayComeRelayed
// accepts at the other end.
void CServerRequests::SendTransferRequest(const std::string& visitorUid,
                                          const std::string& visitorKey,
                                          const std::string& agentUid) const {
    CProtocolMessage message;
    message.SetFlag("N");
    message.SetTarget(agentUid);
    message.SetHeader("Content-Type", "application/x-transferrequest");
    message.SetHeader("Visitor-UID", visitorUid);
    message.SetHeader("VisitorKey", visitorKey);
    message.SetHeader("Agent-UID", m_identity->GetAgentId());
    Send(message);
}

void CServerRequests::BlockVisitor(const std::string& visitorKey, int type,
                                   const std::string& address) const {
    CProtocolMessage message = NewRequest("application/x-block-visitor");
    message.SetHeader("VisitorKey", visitorKey);
    message.SetHeader("Type", std::to_string(type));
    message.SetHeader("IP", address);
    Send(message);
}

void CServerRequests::EngageVisitor(const std::string& visitorKey, const std::string& html) const {
    CProtocolMessage message = NewRequest("application/x-visitorengage");
    message.SetHeader("VisitorKey", visitorKey);
    message.SetBody(Base64EncodeText(html));
    Send(message);
}

void CServerRequests::RequestQuickTexts(const std::string& dataType) const {
    // Types other than "3" and "4" send nothing. "3" goes out with the data type alone, "4" also
    // with the agent's id as "SecondID".
    if (dataType != "3" && dataType != "4") {
        return;
    }
    CProtocolMessage request = NewRequest("application/x-getdata");
    if (dataType == "4") {
        // The same text as the upload's "SubType": the agent id.
        request.SetHeader("SecondID", m_identity->GetAgentId());
    }
    request.SetHeader("DataType", dataType);
    Send(request);
}

void CServerRequests::RequestSevenDayCount() const {
    // Built without NewRequest, so this request carries no "UID" header.
    CProtocolMessage request;
    request.SetFlag("N");
    request.SetTarget("SVR");
    request.SetHeader("Content-Type", "application/get-svn-day-count");
    Send(request);
}

void CServerRequests::SendAgentsGroupMessage(const std::u16string& rtf) const {
    CProtocolMessage message;
    message.SetFlag("N");
    // The target "ALL" stands where other messages name one receiver. The text goes in the body as
    // Base64 of its wide characters.
    message.SetTarget("ALL");
    message.SetHeader("Content-Type", "text/rtf64");
    message.SetBody(qm::Base64EncodeWide(rtf));
    Send(message);
}

// Carries exactly one header besides the content type and no "UID"; the caller picks the receiver,
// so it can answer an agent as well as the server.
void CServerRequests::Reply(const std::string& to, const std::string& type,
                            const std::string& header, const std::string& value) const {
    CProtocolMessage reply;
    reply.SetFlag("N");
    reply.SetTarget(to);
    reply.SetHeader("Content-Type", type);
    reply.SetHeader(header, value);
    Send(reply);
}

}  // namespace console
