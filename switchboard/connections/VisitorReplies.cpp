/*
 * Tells an agent's connection about a visitor of its site and passes the agent's chat lines on.
 * Key and site are checked together, so an unknown visitor and one of another site lead to the
 * same offline frame. Visitor data is read into one local record, turned into the headers of an
 * information frame and, when asked for, packed into a second, compressed frame. Reporting a chat
 * also grants the connection's user that chat's key, so asking for information has a lasting
 * effect.
 */
#include "switchboard/connections/VisitorReplies.h"

#include <cstdio>
#include <ctime>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/ParamMap.h"
#include "common/ProtocolMessage.h"
#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "switchboard/connections/SessionGrants.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/AgentChatActions.h"

namespace switchboard {

namespace {

// The format leaves no decimals, so a difference of 75.0 comes out as "75".
std::string Seconds(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void SendOffline(CQMClientSocket& connection, const std::string& visitorKey) {
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-qmvtoffline");
    reply.SetHeader("Key", visitorKey);
    connection.SendFrame(reply);
}

// The page's own address parameters win; the record's fill in what is missing or empty.
void AddAddressParameters(std::string& page, const VisitorRecord& record) {
    CParamMap parameters(page);
    // The two parameters are tested separately: a page with REMOTE_ADDR but no REMOTE_HOST gains
    // just the host name.
    if (parameters.Get("REMOTE_ADDR") == nullptr) {
        page += "&REMOTE_ADDR=" + record.IpAddress;
    }
    if (parameters.Get("REMOTE_HOST") == nullptr) {
        page += "&REMOTE_HOST=" + record.HostName;
    }
}

}  // namespace

void AnswerVisitorOnline(CQMClientSocket& connection, const std::string& visitorKey,
                         const std::string& site) {
    // The empty callback changes nothing; the call serves as a test of key and site. A known
    // visitor gets no frame at all.
    if (!UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [](VisitorRecord&) {})) {
        SendOffline(connection, visitorKey);
    }
}

void SendVisitorInfo(CQMClientSocket& connection, const std::string& visitorKey,
                     const std::string& site, const VisitorInfoForm& form) {
    VisitorRecord record;
    // The lookup has to come first, because the site test reads the record it fills.
    if (!GetVisitorRecord(visitorKey, record) || !BelongsToSite(record, site, SiteScope::OwnSite)) {
        SendOffline(connection, visitorKey);
        return;
    }
    // One clock reading serves both second counts, so they refer to the same moment.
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
    // A request for all pages without compression is answered without this header.
    if (form.compressed && form.allPages && !record.VisitedPages.empty()) {
        std::string pages;
        for (const auto& [when, address] : record.VisitedPages) {
            if (!pages.empty()) {
                pages += "&";
            }
            // Encoding keeps an "&" or "=" inside an address from being read as a separator. Two
            // pages give "100=first&160=second".
            pages += std::to_string(when) + "=" + qm::UrlEncode(address);
        }
        info.SetHeader("VisitedPages", pages);
    }
    info.SetHeader("Chat-Key", record.ChatKey);
    if (!record.ChatKey.empty()) {
        // An agent that learns of the chat may take it up on a session of its key.
        GrantSessionKey(connection.GetUserName(), record.ChatKey);
    }
    // A start time of 0 means not set; without this test the count would run from 1970.
    const std::string siteSeconds =
        record.VisitStartTime == 0 ? "0" : Seconds(difftime(now, record.VisitStartTime));
    info.SetHeader("Site-Seconds", siteSeconds);
    // Without a page time the time on the site stands in, so a visit begun 90 seconds ago reports
    // 90 in both headers.
    info.SetHeader("Page-Seconds", record.PageEnteredTime == 0
                                       ? siteSeconds
                                       : Seconds(difftime(now, record.PageEnteredTime)));
    std::string page = record.CurrentPage;
    if (record.LastChatTime != 0 && page.find("LastChat") == std::string::npos) {
        page += "&LastChat=" + std::to_string(record.LastChatTime);
    }
    if (form.withAddress) {
        AddAddressParameters(page, record);
    }
    info.SetHeader("CurrentPageMap", page);
    info.SetHeader("StateKey", record.StateKey);
    if (!form.compressed) {
        connection.SendFrame(info);
        return;
    }
    // The whole information frame, headers included, becomes the compressed body, so the receiver
    // unpacks a complete second message with its own Content-Type.
    const std::string text = info.Serialize();
    const std::string body = qm::CompressBase64(text);
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-qmvtinfo-cmp");
    // The hash covers the packed base64 body, while DataLen counts the serialized text before
    // packing.
    reply.SetHeader("Hash", qm::SaltedMd5Hex(body));
    reply.SetHeader("DataLen", std::to_string(text.size()));
    reply.SetHeader("Key", visitorKey);
    reply.SetBody(body);
    connection.SendFrame(reply);
}

void SendChatGone(CQMClientSocket& connection, const std::string& chatterId) {
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-visitor_chat_state");
    reply.SetHeader("ChatKey", chatterId);
    reply.SetHeader("State", "0");
    connection.SendFrame(reply);
}

bool WriteAgentLine(CQMClientSocket& connection, const std::string& site,
                    const std::string& agentId, CProtocolMessage& message) {
    switch (AppendAgentText(message.GetHeader("VisitorKey"), site, agentId,
                            qm::Base64DecodeWide(message.GetBody()))) {
        case ChatActionResult::Done:
        // A refused line counts as handled and sends nothing, so false stands for a visitor that
        // is gone and for nothing else.
        case ChatActionResult::Refused:
            return true;
        case ChatActionResult::Gone:
            break;
    }
    SendChatGone(connection, message.GetHeader("ChatterID"));
    return false;
}

}  // namespace switchboard
