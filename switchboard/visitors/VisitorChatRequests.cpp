// The visitor requests of a chat: opening and ending it, the visitor's messages and typing,
// and the chat page's polls.
#include <memory>
#include <optional>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/ParamMap.h"
#include "common/StringUtil.h"
#include "switchboard/connections/SessionGrants.h"
#include "switchboard/persistence/ChatPersistence.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/persistence/VisitorLookups.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/VisitorChat.h"
#include "switchboard/visitors/VisitorClientConnection.h"
#include "switchboard/visitors/VisitorRequestSupport.h"

namespace switchboard {

using namespace visitor_requests;

namespace {

// An invitation this recent turns the visitor's opening of the chat into its acceptance.
constexpr int64_t kFreshInvitationSeconds = 90;

const char* const kEmptyReplyText = "<![CDATA[]]>";

const char16_t* const kOfflineClosingText =
    u"Your chat request cannot be accepted.  All agents are offline. ";

// A visitor as a request of the site finds it, with the open chat that the request ends.
struct OpeningLookup {
    bool Known = false;
    bool OtherSite = false;
    std::string StoredSite;
    std::optional<VisitorRecord> OlderChat;

    // Notes a record of another site than the request's, which the request must leave alone.
    bool NoteOtherSite(const VisitorRecord& record, const std::string& site) {
        if (OfOtherSite(record, site)) {
            OtherSite = true;
            StoredSite = record.SiteName;
        }
        return OtherSite;
    }
};

// Looks the visitor up; a chat of another key than keepChatKey is taken over for ending it: the
// copy is made and the stored transcript and answering agent are emptied in one hold, so that
// no line is lost in between and the chat is not saved twice.
OpeningLookup TakeOlderChat(const std::string& visitorKey, const std::string& site,
                            const std::string& keepChatKey) {
    OpeningLookup lookup;
    lookup.Known = UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        if (lookup.NoteOtherSite(record, site) || record.ChatKey.empty() ||
            record.ChatKey == keepChatKey) {
            return;
        }
        lookup.OlderChat = CopyVisitorRecord(record);
        record.Transcript.clear();
        record.AnsweringAgent.clear();
    });
    return lookup;
}

// Saves a chat taken over by TakeOlderChat and tells the site that it ended.
void FinishOlderChat(const VisitorRecord& chat, const std::string& visitorKey,
                     const std::string& site) {
    SaveChatSession(chat, visitorKey);
    SendSiteMessage(site,
                    {{"Content-Type", "application/x-qmChatEnded"}, {"ChatKey", chat.ChatKey}});
}

std::string EncodedOrEmpty(const std::string& encoded) {
    return encoded.empty() ? kEmptyReplyText : encoded;
}

}  // namespace

bool CVisitorClientConnection::OnOpenChat(const Tokens& tokens) {
    CParamMap arguments;
    if (!ParseArguments(tokens[3], {"GID", "SID", "QMSUID"}, arguments)) {
        return false;
    }
    const std::string site = SiteArgument(arguments);
    const std::string visitorKey = arguments.GetString("SID");
    const char* givenName = arguments.Get("DN");
    const std::string displayName = givenName != nullptr ? givenName : "Visitor";
    const std::string department = arguments.GetString("qmvDEPT");
    const char* address = arguments.Get("REMOTE_ADDR");
    const char* host = arguments.Get("REMOTE_HOST");
    const int64_t now = Now();
    const std::string chatKey = MakeChatKey(arguments.GetString("QMSUID"), site);

    // Read before any hold: the settings may come from the database.
    const std::u16string welcome = SystemMessageLine(GetSiteSetting(site, kSettingWelcomeMessage));
    OpeningLookup lookup = TakeOlderChat(visitorKey, site, chatKey);
    if (lookup.OlderChat) {
        FinishOlderChat(*lookup.OlderChat, visitorKey, site);
    }

    bool freshInvitation = false;
    std::u16string openingText = welcome;
    VisitorRecord record;
    auto open = [&](VisitorRecord& stored) {
        if (lookup.NoteOtherSite(stored, site)) {
            return;
        }
        stored.ChatKey = chatKey;
        stored.ChatAnsweredTime = 0;
        freshInvitation =
            stored.InvitationTime != 0 && now - stored.InvitationTime < kFreshInvitationSeconds;
        if (!freshInvitation) {
            stored.ChatAgents.clear();
            stored.InvitationText.clear();
            stored.InvitingAgent.clear();
            stored.VisitState = kVisitChatOpened;
        }
        stored.InvitationTime = 0;
        stored.LastRequestTime = now;
        stored.LastChatPollTime = now;
        stored.ChatCalledTime = now;
        stored.ChatState = kChatWaiting;
        if (stored.IpAddress.empty()) {
            if (address != nullptr) {
                stored.IpAddress = address;
            }
            if (host != nullptr) {
                stored.HostName = host;
            }
        }
        if (!department.empty()) {
            stored.PreChatSurvey = "qmvDEPT=" + department;
        }
        if (freshInvitation && !stored.InvitationText.empty()) {
            openingText = stored.InvitationText;
        }
        stored.StateKey = ComputeStateKey(stored);
        stored.Transcript = openingText;
        record = CopyVisitorRecord(stored);
    };
    if (!lookup.Known || !UpdateVisitorRecord(visitorKey, open)) {
        record.SiteName = site;
        record.ChatState = kChatWaiting;
        record.VisitState = kVisitChatOpened;
        if (!department.empty()) {
            record.PreChatSurvey = "qmvDEPT=" + department;
        }
        record.VisitStartTime = now;
        record.LastRequestTime = now;
        record.LastChatPollTime = now;
        record.ChatCalledTime = now;
        record.ChatKey = chatKey;
        record.StateKey = ComputeStateKey(record);
        if (address != nullptr) {
            record.LastChatTime = LookUpLastChatTime(site, address, visitorKey);
            record.IpAddress = address;
            if (host != nullptr) {
                record.HostName = host;
            }
        }
        record.Transcript = openingText;
        AddVisitorRecord(visitorKey, record, open);
    }
    if (lookup.OtherSite) {
        FILE_LOG(logWARNING) << "Visitor " << visitorKey << " of site " << lookup.StoredSite
                             << " opened a chat for site " << site << "; refused";
        return false;
    }

    MessageHeaders headers;
    if (freshInvitation && !record.InvitingAgent.empty()) {
        headers = {{"Content-Type", "application/x-qmengageinvite"},
                   {"EngagedAgent", record.InvitingAgent}};
    } else {
        headers = {{"Content-Type", "application/x-qminvite"}};
    }
    std::string query;
    if (address != nullptr) {
        query = std::string("REMOTE_ADDR=") + address;
    }
    if (host != nullptr) {
        query += (query.empty() ? "" : "&") + std::string("REMOTE_HOST=") + host;
    }
    headers.insert(headers.end(), {{"SessionID", visitorKey},
                                   {"UID", record.ChatKey},
                                   {"DisplayName", displayName},
                                   {"Wait-Seconds", "0"},
                                   {"PCSurvey", record.PreChatSurvey},
                                   {"QueryStr", query}});
    if (const char* page = arguments.Get("page"); page != nullptr) {
        headers.emplace_back("Chat-Page", page);
    }

    ReplyLine(qm::Base64EncodeWide(openingText + u"\r\n"));
    // The agents the request rings may answer it on a session of the chat's key.
    GrantSessionKeyToSite(site, record.ChatKey);
    SendSiteMessage(site, headers);
    return true;
}

bool CVisitorClientConnection::OnSurvey(const Tokens& tokens) {
    const std::string& visitorKey = tokens[2];
    const std::string& answers = tokens[4];
    CParamMap survey;
    survey.Parse(answers, true);
    const std::string surveySite = SiteArgument(survey);
    // A name is one line wherever it goes: replies, console messages, saved chats.
    const std::string name = OneLine(survey.GetString("qmvVID"));
    const int64_t now = Now();

    OpeningLookup lookup = TakeOlderChat(visitorKey, surveySite, std::string());
    if (lookup.OlderChat) {
        FinishOlderChat(*lookup.OlderChat, visitorKey, lookup.OlderChat->SiteName);
    }
    auto answer = [&](VisitorRecord& record) {
        if (lookup.NoteOtherSite(record, surveySite)) {
            return;
        }
        // The ended chat is forgotten, saved or not.
        if (lookup.OlderChat && record.ChatKey == lookup.OlderChat->ChatKey) {
            record.ChatKey.clear();
        }
        record.LastRequestTime = now;
        record.ChatAnsweredTime = 0;
        record.LastChatPollTime = 0;
        record.PreChatSurvey = answers;
        record.DisplayName = name;
        if (!surveySite.empty()) {
            record.SiteName = surveySite;
        }
        record.StateKey = ComputeStateKey(record);
    };
    if (!lookup.Known || !UpdateVisitorRecord(visitorKey, answer)) {
        VisitorRecord record;
        record.ChatState = kChatWaiting;
        record.VisitState = kVisitChatOpened;
        record.LastRequestTime = now;
        record.VisitStartTime = now;
        record.PreChatSurvey = answers;
        record.DisplayName = name;
        record.SiteName = surveySite;
        AddVisitorRecord(visitorKey, record, answer);
    }
    if (lookup.OtherSite) {
        FILE_LOG(logWARNING) << "Survey of visitor " << visitorKey << " of site "
                             << lookup.StoredSite << " for site " << surveySite << "; refused";
        return false;
    }
    ReplyLine("OK");
    return true;
}

bool CVisitorClientConnection::OnChatExit(const Tokens& tokens) {
    CParamMap arguments;
    if (!ParseArguments(tokens[3], {"GID", "SID", "QMSUID"}, arguments)) {
        return false;
    }
    const std::string site = SiteArgument(arguments);
    const std::string visitorKey = arguments.GetString("SID");
    bool known;
    {
        CMutexLock lock(&VisitorMapMutex);
        known = FindRecordLocked(visitorKey, site) != nullptr;
    }
    if (known) {
        EndChatSession(visitorKey, site);
        CMutexLock lock(&VisitorMapMutex);
        if (VisitorRecord* record = FindRecordLocked(visitorKey, site)) {
            record->VisitState = kVisitChatEnded;
            record->Transcript.clear();
            record->LastChatPollTime = 0;
            record->PreChatSurvey.clear();
            record->AnsweringAgent.clear();
            record->StateKey = ComputeStateKey(*record);
        }
    }
    SendSiteMessage(site, {{"Content-Type", "application/x-qmVistorChatEnded"},
                           {"Key", visitorKey},
                           {"StateKey", qm::MakeUniqueKey()}});
    ReplyLine("OK");
    return true;
}

bool CVisitorClientConnection::OnVisitorMessage(const Tokens& tokens) {
    CParamMap arguments;
    if (!ParseArguments(tokens[3], {"GID", "QMSUID", "QMSID"}, arguments)) {
        return false;
    }
    const std::string site = SiteArgument(arguments);
    const std::string visitorKey = arguments.GetString("QMSID");
    const std::string qmsuid = arguments.GetString("QMSUID");
    const std::u16string message = qm::Base64DecodeWide(tokens[4]);

    VisitorRecord record;
    if (!GetVisitorRecord(visitorKey, record) || OfOtherSite(record, site)) {
        return false;
    }
    const std::u16string name =
        record.DisplayName.empty() ? u"Visitor" : qm::FromUtf8(record.DisplayName);
    const std::u16string line = u"<font class='Visitor'>" + EscapeChatText(name) +
                                u": </font><font class='VisitorMsg'>" + EscapeChatText(message) +
                                u"</font><br>";
    {
        const int64_t now = Now();
        CMutexLock lock(&VisitorMapMutex);
        if (VisitorRecord* stored = FindRecordLocked(visitorKey, site)) {
            stored->LastChatPollTime = now;
            stored->LastRequestTime = now;
            stored->Transcript += line;
        }
    }
    SendSiteMessage(site,
                    {{"SessionID", qmsuid},
                     {"Content-Type", "text/x-qmmsgbase64"},
                     {"UID", MakeChatKey(qmsuid, site)}},
                    qm::Base64EncodeWide(message));
    ReplyLine("OK");
    return true;
}

bool CVisitorClientConnection::OnVisitorTyping(const Tokens& tokens) {
    CParamMap arguments;
    if (!ParseArguments(tokens[3], {"GID", "QMSUID"}, arguments, ArgumentForm::Raw)) {
        return false;
    }
    const std::string site = SiteArgument(arguments);
    const std::string qmsuid = arguments.GetString("QMSUID");
    SendSiteMessage(site, {{"Content-Type", "text/x-qmagenttyping"},
                           {"UID", MakeChatKey(qmsuid, site)},
                           {"SessionID", qmsuid}});
    ReplyLine("OK");
    return true;
}

bool CVisitorClientConnection::OnWhosTyping(const Tokens& tokens) {
    const std::string site = SiteName(tokens[3]);
    std::string agentName;
    {
        CMutexLock lock(&VisitorMapMutex);
        if (const VisitorRecord* record = FindRecordLocked(tokens[2], site)) {
            agentName = record->AgentDisplayName;
        }
    }
    std::u16string text = u"The agent is typing";
    if (!agentName.empty()) {
        text = NameInto(GetSiteSetting(site, kSettingTyping), agentName);
    }
    ReplyTokens({"WHOSTYPING_R", tokens[1], qm::Base64EncodeWide(text)});
    return true;
}

bool CVisitorClientConnection::OnInvitationText(const Tokens& tokens) {
    std::u16string text;
    {
        CMutexLock lock(&VisitorMapMutex);
        if (const VisitorRecord* record = FindRecordLocked(tokens[2], std::string())) {
            text = record->InvitationText;
        }
    }
    ReplyTokens(
        {"ENGAGEMSG_R", tokens[1], qm::Base64EncodeWide(text.empty() ? u"<QM_BLANK>" : text)});
    return true;
}

bool CVisitorClientConnection::OnChatStatus(const Tokens& tokens) {
    CParamMap arguments;
    if (!ParseArguments(tokens[3], {"GID", "SID", "QMSUID"}, arguments)) {
        return false;
    }
    const std::string site = SiteArgument(arguments);
    const std::string visitorKey = arguments.GetString("SID");
    int total = 0;
    int available = 0;
    CountSiteAgents(site, total, available, nullptr, nullptr);

    int32_t code;
    bool ownChat = true;
    {
        const int64_t now = Now();
        CMutexLock lock(&VisitorMapMutex);
        if (VisitorRecord* record = FindRecordLocked(visitorKey, site)) {
            code = record->ChatState;
            if (record->ChatAnsweredTime != 0 && record->ChatAgents.empty()) {
                FILE_LOG(logDEBUG) << "Chat ended - no agent is left in the chat of " << visitorKey;
                code = kChatEnded;
            }
            if (record->ChatAnsweredTime == 0 && available == 0) {
                const std::u16string closing =
                    SystemMessageLine(kOfflineClosingText, LineKind::EndsChat);
                record->ToVisitorText += closing;
                record->Transcript = closing;
                record->ChatState = kChatClosedOffline;
                code = kChatClosedOffline;
            }
            record->LastChatPollTime = now;
            record->LastRequestTime = now;
            if (code != kChatEnded && code != kChatClosedOffline && code != kChatRefused) {
                record->ChatState = kChatWaiting;
            }
        } else {
            FILE_LOG(logDEBUG) << "The chat has ended 2";
            code = kChatEnded;
            // The chat of another site's visitor is not this request's to end.
            ownChat = VisitorMap().count(visitorKey) == 0;
        }
    }
    if (code == kChatEnded && ownChat) {
        EndChatSession(visitorKey, site);
    }
    ReplyTokens({"VCC_R", tokens[1], std::to_string(code)});
    return true;
}

bool CVisitorClientConnection::OnChatControl(const Tokens& tokens) {
    CParamMap arguments;
    if (!ParseArguments(tokens[3], {"SID", "QMSUID"}, arguments)) {
        return false;
    }
    const bool reset = arguments.Entries().count("R") != 0;
    // The gateway passes the chat page's whole query, which names the site; without it the
    // visitor key alone decides.
    const std::string site = SiteArgument(arguments);
    const std::string visitorKey = arguments.GetString("SID");

    int32_t code = kChatWaiting;
    std::u16string text;
    std::string address;
    VisitorRecord chat;
    bool saveChat = false;
    {
        const int64_t now = Now();
        CMutexLock lock(&VisitorMapMutex);
        if (VisitorRecord* record = FindRecordLocked(visitorKey, site)) {
            if (reset) {
                saveChat = GetVisitorRecordLocked(visitorKey, chat);
                ResetChat(*record);
            }
            code = record->ChatState;
            record->LastChatPollTime = now;
            record->LastRequestTime = now;
            record->ChatState = kChatWaiting;
            text.swap(record->ToVisitorText);
            address.swap(record->PushedUrl);
        }
    }
    if (saveChat) {
        SaveChatSession(chat, visitorKey);
    }
    if (code == kChatRefused) {
        FILE_LOG(logDEBUG) << "The chat has ended 3";
    }
    ReplyTokens({"VCC_R", tokens[1], std::to_string(code),
                 EncodedOrEmpty(text.empty() ? std::string() : qm::Base64EncodeWide(text)),
                 EncodedOrEmpty(qm::Base64EncodeString(address))});
    return true;
}

}  // namespace switchboard
