/*
 * Carries out what agents do to a site's visitors (invite, push a page, type, answer, send text)
 * and builds the replies about a visitor's state. Most actions follow one path: look the visitor
 * up by key and site, change its record while VisitorMapMutex is held, then let the lock go before
 * setting the visit or chat state or notifying the applet. Record pointers are used only inside
 * such a hold. Invitation and answer depend on each other through InvitationText, which decides
 * whether answering writes an opening line.
 */
#include "switchboard/connections/VisitorActions.h"

#include <cstdio>
#include <ctime>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/ParamMap.h"
#include "common/ProtocolMessage.h"
#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/registry/AppletRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

namespace {

// False for a visitor that is not in the map as well as for one of the same site, so it is not the
// opposite of IsSiteVisitor. Callers that return on true therefore still go on to their state
// change or notification for an unknown key.
bool IsOtherSiteVisitor(const std::string& visitorKey, const std::string& site) {
    CMutexLock lock(&VisitorMapMutex);
    lock.Lock();
    auto found = VisitorMap().find(visitorKey);
    return found != VisitorMap().end() && found->second && !SameSite(found->second->SiteName, site);
}

bool IsSiteVisitor(const std::string& visitorKey, const std::string& site) {
    CMutexLock lock(&VisitorMapMutex);
    lock.Lock();
    return FindSiteVisitorLocked(visitorKey, site) != nullptr;
}

// Prints whole seconds with no decimals, so 90.0 becomes "90".
std::string Seconds(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void SendOffline(CQMClientSocket& connection, const std::string& visitorKey) {
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-qmvtoffline");
    reply.SetHeader("Key", visitorKey);
    reply.Send(connection);
}

// The page's own address parameters win; the record's fill in what is missing or empty.
void AddAddressParameters(std::string& page, const VisitorRecord& record) {
    // Parsed once before anything is appended, so both tests look at the page's own parameters
    // alone.
    CParamMap parameters(page);
    if (parameters.Get("REMOTE_ADDR") == nullptr) {
        page += "&REMOTE_ADDR=" + record.IpAddress;
    }
    if (parameters.Get("REMOTE_HOST") == nullptr) {
        page += "&REMOTE_HOST=" + record.HostName;
    }
}

}  // namespace

void RecordInvitation(const std::string& visitorKey, const std::string& site,
                      const std::string& agentId, const std::u16string& html) {
    if (IsOtherSiteVisitor(visitorKey, site)) {
        return;
    }
    {
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        // Looked up again by site, because the lock was released after the check above and the
        // record may have gone since.
        if (VisitorRecord* record = FindSiteVisitorLocked(visitorKey, site)) {
            record->InvitationTime = time(nullptr);
            record->InvitingAgent = agentId;
            // A text that is not empty makes AnswerVisitorChat leave out its "call accepted" line.
            record->InvitationText = html;
        }
    }
    SetVisitState(visitorKey, site, "3");
}

// Sends something only when the visitor is not found on the site; for one that is there, nothing
// is written to the connection.
void AnswerVisitorOnline(CQMClientSocket& connection, const std::string& visitorKey,
                         const std::string& site) {
    if (!IsSiteVisitor(visitorKey, site)) {
        SendOffline(connection, visitorKey);
    }
}

// Works on a local record, so no map lock is taken here while the reply is built and sent. A
// visitor of another site gets the same offline reply as a missing one, which does not reveal that
// the key exists elsewhere.
void SendVisitorInfo(CQMClientSocket& connection, const std::string& visitorKey,
                     const std::string& site, bool compressed, bool allPages, bool withAddress) {
    VisitorRecord record;
    if (!GetVisitorRecord(visitorKey, record, false, true) || !SameSite(record.SiteName, site)) {
        SendOffline(connection, visitorKey);
        return;
    }
    const time_t now = time(nullptr);
    CProtocolMessage info;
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
    // allPages has an effect only together with compressed; the plain reply never carries the page
    // history.
    if (compressed && allPages && !record.VisitedPages.empty()) {
        std::string pages;
        for (const auto& [when, address] : record.VisitedPages) {
            if (!pages.empty()) {
                pages += "&";
            }
            // Each visit becomes time=address, joined by "&". Encoding the address keeps its own
            // "&" and "=" from being taken for separators.
            pages += std::to_string(when) + "=" + qm::UrlEncode(address);
        }
        info.SetHeader("VisitedPages", pages);
    }
    info.SetHeader("Chat-Key", record.ChatKey);
    // A visit that began 90 s ago on a page entered 30 s ago gives "90" and "30". Without a page
    // time both are "90", and without a start time the site value is "0".
    const std::string siteSeconds =
        record.VisitStartTime == 0 ? "0" : Seconds(difftime(now, record.VisitStartTime));
    info.SetHeader("Site-Seconds", siteSeconds);
    info.SetHeader("Page-Seconds", record.PageEnteredTime == 0
                                       ? siteSeconds
                                       : Seconds(difftime(now, record.PageEnteredTime)));
    std::string page = record.CurrentPage;
    // A plain substring test: the name anywhere in the page's text is enough to keep a second
    // LastChat from being added.
    if (record.LastChatTime != 0 && page.find("LastChat") == std::string::npos) {
        page += "&LastChat=" + std::to_string(record.LastChatTime);
    }
    if (withAddress) {
        AddAddressParameters(page, record);
    }
    info.SetHeader("CurrentPageMap", page);
    info.SetHeader("StateKey", record.StateKey);
    if (!compressed) {
        info.Send(connection);
        return;
    }
    const std::string text = info.Serialize();
    const std::string body = qm::CompressBase64(text);
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-qmvtinfo-cmp");
    // The hash covers the compressed Base64 body, while DataLen below is the size of the
    // serialized text before compression.
    reply.SetHeader("Hash", qm::SaltedMd5Hex(body));
    reply.SetHeader("DataLen", std::to_string(text.size()));
    reply.SetHeader("Key", visitorKey);
    reply.SetBody(body);
    reply.Send(connection);
}

void PushUrl(const std::string& visitorKey, const std::string& site, const std::string& url) {
    if (IsOtherSiteVisitor(visitorKey, site)) {
        return;
    }
    // The line is built before the lock is taken, as the setting may have to be read from the
    // database.
    const std::u16string line = SystemMessageLine(
        FillPlaceholder(GetSiteSetting(site, kSettingUrlPushText), u"%URL%", qm::FromUtf8(url)));
    {
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        if (VisitorRecord* record = FindSiteVisitorLocked(visitorKey, site)) {
            // The same line goes to the visitor and into the transcript to keep the two in step,
            // whereas PushedUrl holds just the latest address.
            record->ToVisitorText += line;
            record->Transcript += line;
            record->PushedUrl = url;
        }
    }
    SetChatState(visitorKey, kChatNewText);
}

void MarkAgentTyping(const std::string& visitorKey, const std::string& site,
                     const std::string& displayName) {
    if (IsOtherSiteVisitor(visitorKey, site)) {
        return;
    }
    {
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        VisitorRecord* record = FindSiteVisitorLocked(visitorKey, site);
        // Typing must not overwrite new text, an agent's joining or the chat's end, or the record
        // would lose that state. The notification below goes out even when the record was left as
        // it was.
        if (record != nullptr && record->ChatState != kChatNewText &&
            record->ChatState != kChatAgentJoined && record->ChatState != kChatEnded) {
            record->AgentDisplayName = displayName;
            record->ChatState = kChatAgentTyping;
        }
    }
    NotifyApplet(visitorKey, kChatAgentTyping);
}

AnswerResult AnswerVisitorChat(const std::string& visitorKey, const std::string& site,
                               const std::string& agentId, const std::string& base64DisplayName) {
    // Read before the hold: the settings may come from the database.
    const std::u16string joined =
        SystemMessageLine(NameInto(GetSiteSetting(site, kSettingCallAccepted), base64DisplayName));
    // Stays Gone unless the update below finds a record of this site whose chat page is still
    // fresh.
    AnswerResult result = AnswerResult::Gone;
    // Checked and taken in one hold, so that of two agents answering at once one gets the chat.
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        if (!SameSite(record.SiteName, site) || !IsChatPageFresh(record)) {
            return;
        }
        // A time other than zero marks the chat as taken. If two agents answer together, the first
        // update sets it and the second sees it and gets AlreadyAnswered, leaving the first
        // agent's name in place.
        if (record.ChatAnsweredTime != 0) {
            result = AnswerResult::AlreadyAnswered;
            return;
        }
        record.ChatAgents = {agentId};
        record.ChatAnsweredTime = time(nullptr);
        record.AnsweringAgent = AgentUser(agentId);
        // After an invitation the invitation text opens the chat instead.
        if (record.InvitationText.empty()) {
            // The transcript starts over with this line, while text already in ToVisitorText is
            // kept and added to.
            record.Transcript = joined;
            record.ToVisitorText += joined;
        }
        record.AgentDisplayName = base64DisplayName;
        record.ChatState = kChatAgentJoined;
        result = AnswerResult::Answered;
    });
    if (result != AnswerResult::Answered) {
        return result;
    }
    // Reached by the winning agent alone and after the update has ended, so a losing answer
    // changes no state and sends no notification.
    NotifyApplet(visitorKey, kChatAgentJoined);
    SetVisitState(visitorKey, site, "6");
    return AnswerResult::Answered;
}

// Returns false, with no state changed, when the visitor is not found on the site. The text is
// added before the state is set, so whoever sees kChatNewText finds it already in the record.
bool AppendAgentText(const std::string& visitorKey, const std::string& site,
                     const std::u16string& html) {
    {
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        VisitorRecord* record = FindSiteVisitorLocked(visitorKey, site);
        if (record == nullptr) {
            return false;
        }
        record->ToVisitorText += html;
        record->Transcript += html;
    }
    SetChatState(visitorKey, kChatNewText);
    return true;
}

// Needs no visitor record, since it sends only the given id and state "0". The header is spelled
// ChatKey here but Chat-Key in SendVisitorInfo, so the two are not interchangeable.
void SendChatGone(CQMClientSocket& connection, const std::string& chatterId) {
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-visitor_chat_state");
    reply.SetHeader("ChatKey", chatterId);
    reply.SetHeader("State", "0");
    reply.Send(connection);
}

}  // namespace switchboard
