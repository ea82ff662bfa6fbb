// What an agent console asks the server about visitors and their chats: invitations, visitor
// information, answering a chat, pushed pages and typing notices.
#include <cstdio>
#include <ctime>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/connections/RelayConnection.h"
#include "switchboard/connections/VisitorReplies.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/registry/AppletRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/AgentChatActions.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

// The site and the user come from this connection, not from the message, so a console writes under
// its own name. The result of WriteAgentLine is passed on unchanged.
bool CCSRAgent::OnChatText(CProtocolMessage& message) {
    return WriteAgentLine(*this, GetSiteName(), GetUserName(), message);
}

void CCSRAgent::OnVisitorOnline(CProtocolMessage& message) {
    AnswerVisitorOnline(*this, message.GetHeader("VisitorKey"), GetSiteName());
}

// The body carries the invitation's text as Base64 and is decoded to wide text before it is
// recorded.
void CCSRAgent::OnInvitation(CProtocolMessage& message) {
    RecordInvitation(message.GetHeader("VisitorKey"), GetSiteName(), message.GetHeader("UID"),
                     qm::Base64DecodeWide(message.GetBody()));
}

// The form is taken by value, so setting allPages here leaves the caller's copy as it was. Only
// the exact value "1" turns it on; a missing header or "true" does not. The key's header is
// spelled with a hyphen here, unlike in the other handlers.
void CCSRAgent::OnVisitorInfo(CProtocolMessage& message, VisitorInfoForm form) {
    form.allPages = message.GetHeader("AllPages") == "1";
    SendVisitorInfo(*this, message.GetHeader("Visitor-Key"), GetSiteName(), form);
}

// Returns true only when this agent got the chat. In the other two cases the console is told why,
// by SendChatGone or by the reply at the end.
bool CCSRAgent::OnCallAnswer(CProtocolMessage& message) {
    // The answering agent is this connection's own, whatever the message names.
    std::string chatKey;
    switch (AnswerVisitorChat(message.GetHeader("VisitorKey"), GetSiteName(), GetUserName(),
                              GetDisplayName(), &chatKey)) {
        case AnswerResult::Answered:
            CloseUnannouncedSessions(chatKey, GetUserName());
            return true;
        case AnswerResult::Gone:
            SendChatGone(*this, message.GetHeader("ChatterID"));
            return false;
        case AnswerResult::AlreadyAnswered:
            break;
    }
    // Only AlreadyAnswered gets here, as the other cases return inside the switch. The reply is
    // targeted at the UID the request named.
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "text/x-alreadyanswered");
    reply.SetTarget(message.GetHeader("UID"));
    SendFrame(reply);
    return false;
}

void CCSRAgent::OnUrlPush(CProtocolMessage& message) {
    PushUrl(message.GetHeader("VisitorKey"), GetSiteName(), GetUserName(),
            message.GetHeader("URL"));
}

// The chat is named by the SID header here, not by a VisitorKey as in OnUrlPush.
void CCSRAgent::OnTyping(CProtocolMessage& message) {
    MarkAgentTyping(message.GetHeader("SID"), GetSiteName(), GetUserName(), GetDisplayName());
}

}  // namespace switchboard
