// What an agent console asks the server about visitors and their chats: invitations, visitor
// information, answering a chat, pushed pages and typing notices.
#include <cstdio>
#include <ctime>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "switchboard/AppletRegistry.h"
#include "switchboard/CSRAgent.h"
#include "switchboard/LiveRegistry.h"
#include "switchboard/SiteData.h"
#include "switchboard/VisitorActions.h"
#include "switchboard/VisitorChat.h"

using namespace switchboard;

namespace switchboard {

// Site names compare without regard to case as far as qm::ToUpper folds it: "Shop" and "SHOP" are
// one site.
bool SameSite(const std::string& a, const std::string& b) {
    return qm::ToUpper(a) == qm::ToUpper(b);
}

// The caller holds VisitorMapMutex and uses the result only within that hold, because the bare
// pointer carries no ownership of the record. Null stands alike for an unknown key, an empty entry
// and a visitor of another site.
VisitorRecord* FindSiteVisitorLocked(const std::string& visitorKey, const std::string& site) {
    auto found = VisitorMap().find(visitorKey);
    if (found == VisitorMap().end() || !found->second || !SameSite(found->second->SiteName, site)) {
        return nullptr;
    }
    return found->second.get();
}

}  // namespace switchboard

namespace {

// Answers a request about a chat that was not found for the agent's site. The reply names the chat
// by the ChatterID the console sent, not by the visitor key, and gives its state as 0.
void SendChatGone(CCSRAgent& connection, const std::string& chatterId) {
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-visitor_chat_state");
    reply.SetHeader("ChatKey", chatterId);
    reply.SetHeader("State", "0");
    reply.Send(connection);
}

}  // namespace

bool CCSRAgent::IsOwnSiteVisitor(const std::string& visitorKey) {
    CMutexLock lock(&VisitorMapMutex);
    lock.Lock();
    return FindSiteVisitorLocked(visitorKey, GetSiteName()) != nullptr;
}

// Not the negation of IsOwnSiteVisitor: for a key that is not in the map both return false.
bool CCSRAgent::IsOtherSiteVisitor(const std::string& visitorKey) {
    CMutexLock lock(&VisitorMapMutex);
    lock.Lock();
    auto found = VisitorMap().find(visitorKey);
    return found != VisitorMap().end() && found->second &&
           !SameSite(found->second->SiteName, GetSiteName());
}

bool CCSRAgent::OnChatText(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    const std::u16string html = qm::Base64DecodeWide(message.GetBody());
    bool existed = false;
    {
        // Lookup and both appends share one hold, so the text waiting for the visitor and the
        // transcript get the same piece in the same order. The block ends before SetChatState or
        // the reply, which therefore run without this lock.
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        if (VisitorRecord* record = FindSiteVisitorLocked(visitorKey, GetSiteName())) {
            record->ToVisitorText += html;
            record->Transcript += html;
            existed = true;
        }
    }
    if (existed) {
        SetChatState(visitorKey, kChatNewText);
        return true;
    }
    SendChatGone(*this, message.GetHeader("ChatterID"));
    return false;
}

void CCSRAgent::OnVisitorOnline(CProtocolMessage& message) {
    AnswerVisitorOnline(*this, message.GetHeader("VisitorKey"), GetSiteName());
}

void CCSRAgent::OnInvitation(CProtocolMessage& message) {
    RecordInvitation(message.GetHeader("VisitorKey"), GetSiteName(), message.GetHeader("UID"),
                     qm::Base64DecodeWide(message.GetBody()));
}

// The key comes from "Visitor-Key", with a hyphen, while the other handlers here read
// "VisitorKey".
void CCSRAgent::OnVisitorInfo(CProtocolMessage& message, bool compressed) {
    SendVisitorInfo(*this, message.GetHeader("Visitor-Key"), GetSiteName(), compressed,
                    message.GetHeader("AllPages") == "1", false);
}

bool CCSRAgent::OnCallAnswer(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    const std::string uid = message.GetHeader("UID");
    const std::string site = GetSiteName();
    const std::string displayName = GetDisplayName();
    const std::u16string agentName = qm::Base64DecodeWide(message.GetHeader("DisplayName"));
    VisitorRecord record;
    // From here on the handler works on its own copy of the record; changes to it reach the map
    // only through PutVisitorRecord or a fresh lookup.
    if (!GetVisitorRecord(visitorKey, record, true, true) || !SameSite(record.SiteName, site)) {
        SendChatGone(*this, message.GetHeader("ChatterID"));
        return false;
    }
    // Zero means that nobody has answered yet. With any other value the agent gets
    // text/x-alreadyanswered, addressed to its UID, and the record stays as it is.
    if (record.ChatAnsweredTime != 0) {
        CProtocolMessage reply;
        reply.SetHeader("Content-Type", "text/x-alreadyanswered");
        reply.SetTarget(uid);
        reply.Send(*this);
        return false;
    }
    record.ChatAgents = {uid};
    record.ChatAnsweredTime = time(nullptr);
    record.SiteName = site;
    record.AnsweringAgent = AgentUser(uid);
    // The acceptance line is written only for a chat without an invitation text; a chat that began
    // with an invitation keeps its transcript.
    if (record.InvitationText.empty()) {
        std::u16string text = GetSiteSetting(site, kSettingCallAccepted);
        // The name is put into text in place. It is the one sent in the message's DisplayName
        // header, whereas the record keeps the connection's own display name.
        qm::ReplaceAllW(u"%NAME%", text, agentName);
        const std::u16string line = SystemMessageLine(text);
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        // Looked up again, since the visitor may have left the map after the copy was made; the
        // line is then dropped.
        if (VisitorRecord* stored = FindSiteVisitorLocked(visitorKey, site)) {
            // The transcript starts anew with this line, but ToVisitorText is appended to, so text
            // still waiting for the visitor is kept.
            stored->Transcript = line;
            stored->ToVisitorText += line;
            stored->AgentDisplayName = displayName;
        }
    }
    record.AgentDisplayName = displayName;
    record.ChatState = kChatAgentJoined;
    // Comes before NotifyApplet, so that a page which reacts at once to the state line does not
    // run ahead of the record.
    PutVisitorRecord(record, visitorKey);
    NotifyApplet(visitorKey, kChatAgentJoined);
    SetVisitState(visitorKey, site, "6");
    return true;
}

void CCSRAgent::OnUrlPush(CProtocolMessage& message) {
    PushUrl(message.GetHeader("VisitorKey"), GetSiteName(), message.GetHeader("URL"));
}

void CCSRAgent::OnTyping(CProtocolMessage& message) {
    MarkAgentTyping(message.GetHeader("SID"), GetSiteName(), GetDisplayName());
}
