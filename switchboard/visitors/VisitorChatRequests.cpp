// The visitor requests of a chat: opening and ending it, the visitor's messages and typing,
// and the chat page's polls.
#include <memory>
#include <optional>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/ParamMap.h"
#include "common/PipeArguments.h"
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
using qm::kPriorChatArgument;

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
    // The visitor's chat has a live window of its own that the request did not show: the
    // request leaves the record alone.
    bool LiveChatElsewhere = false;
    std::optional<VisitorRecord> OlderChat;

    // Notes a record of another site than the request's, or one whose live chat the request
    // may not end, which the request must leave alone.
    bool NoteRefusal(const VisitorRecord& record, const std::string& site,
                     const std::string& newChatKey, const std::string& proofChatKey) {
        if (OfOtherSite(record, site)) {
            OtherSite = true;
            StoredSite = record.SiteName;
        } else if (!MayReplaceChat(record, newChatKey, proofChatKey)) {
            LiveChatElsewhere = true;
        }
        return OtherSite || LiveChatElsewhere;
    }
};

// The chat key that a request shows for the chat window its browser had before: the chat user
// id that the gateway read from that browser's cookie, or nothing.
std::string ProofChatKey(const std::string& qmsuid, const std::string& site) {
    return qmsuid.empty() ? std::string() : MakeChatKey(qmsuid, site);
}

// Looks the visitor up; a chat of another key than newChatKey is taken over for ending it, when
// the request may (MayReplaceChat): the copy is made and the stored transcript and answering
// agent are emptied in one hold, so that no line is lost in between and the chat is not saved
// twice.
OpeningLookup TakeOlderChat(const std::string& visitorKey, const std::string& site,
                            const std::string& newChatKey, const std::string& proofChatKey) {
    OpeningLookup lookup;
    lookup.Known = UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        if (lookup.NoteRefusal(record, site, newChatKey, proofChatKey) || record.ChatKey.empty() ||
            record.ChatKey == newChatKey) {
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
    const std::string displayName = givenName != nullptr ? VisitorName(givenName) : "Visitor";
    const std::string department = arguments.GetString("qmvDEPT");
    // The survey list as a survey's answers are kept: encoded, so that the department stays one
    // field whatever it holds.
    const std::string preChatSurvey = "qmvDEPT=" + qm::UrlEncode(department);
    const char* address = arguments.Get("REMOTE_ADDR");
    const char* host = arguments.Get("REMOTE_HOST");
    const int64_t now = Now();
    const std::string chatKey = MakeChatKey(arguments.GetString("QMSUID"), site);
    const std::string proofChatKey = ProofChatKey(arguments.GetString(kPriorChatArgument), site);

    // Read before any hold: the settings may come from the database.
    const std::u16string welcome = SystemMessageLine(GetSiteSetting(site, kSettingWelcomeMessage));
    OpeningLookup lookup = TakeOlderChat(visitorKey, site, chatKey, proofChatKey);
    if (lookup.OlderChat) {
        FinishOlderChat(*lookup.OlderChat, visitorKey, site);
    }

    bool freshInvitation = false;
    std::u16string openingText = welcome;
    VisitorRecord record;
    auto open = [&](VisitorRecord& stored) {
        if (lookup.NoteRefusal(stored, site, chatKey, proofChatKey)) {
            return;
        }
        if (stored.ChatPageKey != chatKey) {
            // Whatever waited for the window of an earlier chat is not this window's.
            stored.ToVisitorText.clear();
            stored.PushedUrl.clear();
            stored.AnsweringAgent.clear();
            stored.ChatPageKey = chatKey;
        }
        stored.ChatKey = chatKey;
        stored.ChatAnsweredTime = 0;
        stored.TransferOffers.clear();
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
            stored.PreChatSurvey = preChatSurvey;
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
        record.ChatPageKey = chatKey;
        record.ChatState = kChatWaiting;
        record.VisitState = kVisitChatOpened;
        if (!department.empty()) {
            record.PreChatSurvey = preChatSurvey;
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
        if (AddVisitorRecord(visitorKey, record, open) == VisitorAdded::Refused) {
            return false;
        }
    }
    if (lookup.OtherSite) {
        FILE_LOG(logWARNING) << "Visitor " << visitorKey << " of site " << lookup.StoredSite
                             << " opened a chat for site " << site << "; refused";
        return false;
    }
    if (lookup.LiveChatElsewhere) {
        FILE_LOG(logWARNING) << "A chat for visitor " << visitorKey << " of site " << site
                             << " was opened from outside the window of the visitor's open chat; "
                                "refused";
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
    const std::string name = VisitorName(survey.GetString("qmvVID"));
    const int64_t now = Now();
    // The token after the visitor key names the chat window that the browser held before.
    const std::string proofChatKey = ProofChatKey(tokens[3], surveySite);

    OpeningLookup lookup = TakeOlderChat(visitorKey, surveySite, std::string(), proofChatKey);
    if (lookup.OlderChat) {
        FinishOlderChat(*lookup.OlderChat, visitorKey, lookup.OlderChat->SiteName);
    }
    auto answer = [&](VisitorRecord& record) {
        if (lookup.NoteRefusal(record, surveySite, std::string(), proofChatKey)) {
            return;
        }
        // The ended chat is forgotten, saved or not, and so is its window.
        if (lookup.OlderChat && record.ChatKey == lookup.OlderChat->ChatKey) {
            record.ChatKey.clear();
        }
        record.ChatPageKey.clear();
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
        if (AddVisitorRecord(visitorKey, record, answer) == VisitorAdded::Refused) {
            return false;
        }
    }
    if (lookup.OtherSite) {
        FILE_LOG(logWARNING) << "Survey of visitor " << visitorKey << " of site "
                             << lookup.StoredSite << " for site " << surveySite << "; refused";
        return false;
    }
    if (lookup.LiveChatElsewhere) {
        FILE_LOG(logWARNING) << "Survey of visitor " << visitorKey << " of site " << surveySite
                             << " from outside the window of the visitor's open chat; refused";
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
    const std::string qmsuid = arguments.GetString("QMSUID");
    bool ownChat = false;
    UpdateSiteVisitor(visitorKey, site, SiteScope::Claimable,
                      [&](VisitorRecord& record) { ownChat = IsChatWindow(record, qmsuid, site); });
    // Only the chat's own window ends it, and only a chat that is there is announced as ended:
    // the site's consoles hear of nothing else.
    if (!ownChat) {
        ReplyLine("OK");
        return true;
    }
    EndChatSession(visitorKey, site);
    UpdateSiteVisitor(visitorKey, site, SiteScope::Claimable, [](VisitorRecord& record) {
        record.VisitState = kVisitChatEnded;
        record.Transcript.clear();
        record.LastChatPollTime = 0;
        record.PreChatSurvey.clear();
        record.AnsweringAgent.clear();
        record.ChatPageKey.clear();
        record.StateKey = ComputeStateKey(record);
    });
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

    // A message is taken whole or refused: its text ends at a NUL, which would cut it short.
    if (message.size() < qm::Base64DecodeBuffer(tokens[4]).size() / 2) {
        return false;
    }
    VisitorRecord record;
    if (!GetVisitorRecord(visitorKey, record) || OfOtherSite(record, site) ||
        !IsChatWindow(record, qmsuid, site)) {
        return false;
    }
    const std::u16string name =
        record.DisplayName.empty() ? u"Visitor" : qm::FromUtf8(record.DisplayName);
    const std::u16string line = u"<font class='Visitor'>" + EscapeChatText(name) +
                                u": </font><font class='VisitorMsg'>" + EscapeChatText(message) +
                                u"</font><br>";
    const int64_t now = Now();
    bool taken = false;
    UpdateSiteVisitor(visitorKey, site, SiteScope::Claimable, [&](VisitorRecord& stored) {
        if (!IsChatWindow(stored, qmsuid, site)) {
            return;
        }
        // A visitor fills a chat only up to its bound; what comes after is refused.
        if (stored.Transcript.size() + line.size() > kMaxTranscriptLength) {
            FILE_LOG(logDEBUG) << "A message of visitor " << visitorKey << " of site " << site
                               << " was refused: the chat's transcript is full";
            return;
        }
        stored.LastChatPollTime = now;
        stored.LastRequestTime = now;
        stored.Transcript += line;
        taken = true;
    });
    if (!taken) {
        return false;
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
    // Only the window of a chat that is there tells the site's consoles of typing.
    bool ownChat = false;
    UpdateSiteVisitor(arguments.GetString("SID"), site, SiteScope::Claimable,
                      [&](VisitorRecord& record) { ownChat = IsChatWindow(record, qmsuid, site); });
    if (!ownChat) {
        return false;
    }
    SendSiteMessage(site, {{"Content-Type", "text/x-qmagenttyping"},
                           {"UID", MakeChatKey(qmsuid, site)},
                           {"SessionID", qmsuid}});
    ReplyLine("OK");
    return true;
}

bool CVisitorClientConnection::OnWhosTyping(const Tokens& tokens) {
    const std::string site = SiteName(tokens[3]);
    std::string agentName;
    UpdateSiteVisitor(tokens[2], site, SiteScope::Claimable,
                      [&](VisitorRecord& record) { agentName = record.AgentDisplayName; });
    std::u16string text = u"The agent is typing";
    if (!agentName.empty()) {
        text = NameInto(GetSiteSetting(site, kSettingTyping), agentName);
    }
    ReplyTokens({"WHOSTYPING_R", tokens[1], qm::Base64EncodeWide(text)});
    return true;
}

bool CVisitorClientConnection::OnInvitationText(const Tokens& tokens) {
    std::u16string text;
    // A request that names no site sees every visitor.
    UpdateVisitorRecord(tokens[2], [&](VisitorRecord& record) { text = record.InvitationText; });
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
    const std::string qmsuid = arguments.GetString("QMSUID");
    int total = 0;
    int available = 0;
    CountSiteAgents(site, total, available, nullptr, nullptr);

    int32_t code;
    bool ownChat = true;
    bool found = false;
    const int64_t now = Now();
    UpdateSiteVisitor(visitorKey, site, SiteScope::Claimable, [&](VisitorRecord& record) {
        if (!IsChatWindow(record, qmsuid, site)) {
            return;
        }
        found = true;
        code = record.ChatState;
        if (record.ChatAnsweredTime != 0 && record.ChatAgents.empty()) {
            FILE_LOG(logDEBUG) << "Chat ended - no agent is left in the chat of " << visitorKey;
            code = kChatEnded;
        }
        if (record.ChatAnsweredTime == 0 && available == 0) {
            const std::u16string closing =
                SystemMessageLine(kOfflineClosingText, LineKind::EndsChat);
            record.ToVisitorText += closing;
            record.Transcript = closing;
            record.ChatState = kChatClosedOffline;
            code = kChatClosedOffline;
        }
        record.LastChatPollTime = now;
        record.LastRequestTime = now;
        if (code != kChatEnded && code != kChatClosedOffline && code != kChatRefused) {
            record.ChatState = kChatWaiting;
        }
    });
    if (!found) {
        // No chat of this window: for it the chat has ended, and nothing else is touched.
        FILE_LOG(logDEBUG) << "The chat has ended 2";
        code = kChatEnded;
        ownChat = false;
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
    // The gateway passes the chat page's whole query, which names the site; without it the
    // visitor key alone decides.
    const std::string site = SiteArgument(arguments);
    const std::string visitorKey = arguments.GetString("SID");
    const std::string qmsuid = arguments.GetString("QMSUID");

    int32_t code = kChatWaiting;
    std::u16string text;
    std::string address;
    const int64_t now = Now();
    // Only the chat's own window takes its text. A window's first load asks for a reset ("r"),
    // which the opening of its chat has done already: whatever waited for an earlier window went
    // when this window's chat opened, and a reset now could only take this chat's first agent
    // away.
    UpdateSiteVisitor(visitorKey, site, SiteScope::Claimable, [&](VisitorRecord& record) {
        if (!IsChatWindow(record, qmsuid, site.empty() ? record.SiteName : site)) {
            return;
        }
        code = record.ChatState;
        record.LastChatPollTime = now;
        record.LastRequestTime = now;
        record.ChatState = kChatWaiting;
        text.swap(record.ToVisitorText);
        address.swap(record.PushedUrl);
    });
    if (code == kChatRefused) {
        FILE_LOG(logDEBUG) << "The chat has ended 3";
    }
    ReplyTokens({"VCC_R", tokens[1], std::to_string(code),
                 EncodedOrEmpty(text.empty() ? std::string() : qm::Base64EncodeWide(text)),
                 EncodedOrEmpty(qm::Base64EncodeString(address))});
    return true;
}

}  // namespace switchboard
