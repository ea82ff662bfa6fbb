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
#include "switchboard/VisitorChat.h"

using namespace switchboard;

namespace switchboard {

bool SameSite(const std::string& a, const std::string& b) {
    return qm::ToUpper(a) == qm::ToUpper(b);
}

VisitorRecord* FindSiteVisitorLocked(const std::string& visitorKey, const std::string& site) {
    auto found = VisitorMap().find(visitorKey);
    if (found == VisitorMap().end() || !found->second || !SameSite(found->second->SiteName, site)) {
        return nullptr;
    }
    return found->second.get();
}

}  // namespace switchboard

namespace {

std::string Seconds(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.0f", value);
    return text;
}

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
    const std::string visitorKey = message.GetHeader("VisitorKey");
    if (IsOwnSiteVisitor(visitorKey)) {
        return;
    }
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-qmvtoffline");
    reply.SetHeader("Key", visitorKey);
    reply.Send(*this);
}

void CCSRAgent::OnInvitation(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    const std::u16string html = qm::Base64DecodeWide(message.GetBody());
    if (IsOtherSiteVisitor(visitorKey)) {
        return;
    }
    {
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        if (VisitorRecord* record = FindSiteVisitorLocked(visitorKey, GetSiteName())) {
            record->InvitationTime = time(nullptr);
            record->InvitingAgent = message.GetHeader("UID");
            record->InvitationText = html;
        }
    }
    SetVisitState(visitorKey, GetSiteName(), "3");
}

void CCSRAgent::OnVisitorInfo(CProtocolMessage& message, bool compressed) {
    const std::string visitorKey = message.GetHeader("Visitor-Key");
    VisitorRecord record;
    const bool known = GetVisitorRecord(visitorKey, record, false, true) &&
                       SameSite(record.SiteName, GetSiteName());
    CProtocolMessage info;
    if (!known) {
        info.SetHeader("Content-Type", "application/x-qmvtoffline");
        info.SetHeader("Key", visitorKey);
        info.Send(*this);
        return;
    }
    const time_t now = time(nullptr);
    info.SetHeader("Content-Type", "application/x-qmvtinfo");
    info.SetHeader("Key", visitorKey);
    info.SetHeader("State", std::to_string(record.VisitState));
    info.SetHeader("DisplayName", record.DisplayName);
    info.SetHeader("PCSurvey", record.PreChatSurvey);
    if (!record.ChatAgents.empty()) {
        std::string agents;
        for (const std::string& agent : record.ChatAgents) {
            agents += (agents.empty() ? "" : ",") + agent;
        }
        info.SetHeader("Agents", agents);
    }
    if (compressed && message.GetHeader("AllPages") == "1" && !record.VisitedPages.empty()) {
        std::string pages;
        for (const auto& [when, address] : record.VisitedPages) {
            if (!pages.empty()) {
                pages += "&";
            }
            pages += std::to_string(when) + "=" + qm::UrlEncode(address);
        }
        info.SetHeader("VisitedPages", pages);
    }
    info.SetHeader("Chat-Key", record.ChatKey);
    const std::string siteSeconds =
        record.VisitStartTime == 0 ? "0" : Seconds(difftime(now, record.VisitStartTime));
    info.SetHeader("Site-Seconds", siteSeconds);
    info.SetHeader("Page-Seconds", record.PageEnteredTime == 0
                                       ? siteSeconds
                                       : Seconds(difftime(now, record.PageEnteredTime)));
    std::string page = record.CurrentPage;
    if (record.LastChatTime != 0 && page.find("LastChat") == std::string::npos) {
        page += "&LastChat=" + std::to_string(record.LastChatTime);
    }
    info.SetHeader("CurrentPageMap", page);
    info.SetHeader("StateKey", record.StateKey);
    if (!compressed) {
        info.Send(*this);
        return;
    }
    const std::string text = info.Serialize();
    const std::string body = qm::CompressBase64(text);
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-qmvtinfo-cmp");
    reply.SetHeader("Hash", qm::SaltedMd5Hex(body));
    reply.SetHeader("DataLen", std::to_string(text.size()));
    reply.SetHeader("Key", visitorKey);
    reply.SetBody(body);
    reply.Send(*this);
}

bool CCSRAgent::OnCallAnswer(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    const std::string uid = message.GetHeader("UID");
    const std::string site = GetSiteName();
    const std::string displayName = GetDisplayName();
    const std::u16string agentName = qm::Base64DecodeWide(message.GetHeader("DisplayName"));
    VisitorRecord record;
    if (!GetVisitorRecord(visitorKey, record, true, true) || !SameSite(record.SiteName, site)) {
        SendChatGone(*this, message.GetHeader("ChatterID"));
        return false;
    }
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
    if (record.InvitationText.empty()) {
        std::u16string text = GetSiteSetting(site, kSettingCallAccepted);
        qm::ReplaceAllW(u"%NAME%", text, agentName);
        const std::u16string line = SystemMessageLine(text);
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        if (VisitorRecord* stored = FindSiteVisitorLocked(visitorKey, site)) {
            stored->Transcript = line;
            stored->ToVisitorText += line;
            stored->AgentDisplayName = displayName;
        }
    }
    record.AgentDisplayName = displayName;
    record.ChatState = kChatAgentJoined;
    PutVisitorRecord(record, visitorKey);
    NotifyApplet(visitorKey, kChatAgentJoined);
    SetVisitState(visitorKey, site, "6");
    return true;
}

void CCSRAgent::OnUrlPush(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    const std::string url = message.GetHeader("URL");
    if (IsOtherSiteVisitor(visitorKey)) {
        return;
    }
    std::u16string text = GetSiteSetting(GetSiteName(), kSettingUrlPushText);
    qm::ReplaceAllW(u"%URL%", text, qm::FromUtf8(url));
    const std::u16string line = SystemMessageLine(text);
    {
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        if (VisitorRecord* record = FindSiteVisitorLocked(visitorKey, GetSiteName())) {
            record->ToVisitorText += line;
            record->Transcript += line;
            record->PushedUrl = url;
        }
    }
    SetChatState(visitorKey, kChatNewText);
}

void CCSRAgent::OnTyping(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("SID");
    if (IsOtherSiteVisitor(visitorKey)) {
        return;
    }
    {
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        VisitorRecord* record = FindSiteVisitorLocked(visitorKey, GetSiteName());
        if (record != nullptr && record->ChatState != kChatNewText &&
            record->ChatState != kChatAgentJoined && record->ChatState != kChatEnded) {
            record->AgentDisplayName = GetDisplayName();
            record->ChatState = kChatAgentTyping;
        }
    }
    NotifyApplet(visitorKey, kChatAgentTyping);
}
