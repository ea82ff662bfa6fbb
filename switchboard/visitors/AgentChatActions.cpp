/*
 * Carries out what agents do to a visitor's chat: inviting, answering, writing, pushing pages,
 * joining and handing over. Most functions pass a callback to UpdateSiteVisitor that checks the
 * agent against the record's ChatAgents or TransferOffers and makes the change in the same call,
 * leaving the outcome in local flags. Logging of refusals and state changes through SetChatState,
 * NotifyApplet and SetVisitState follow after the callback. A transfer starts with OfferTransfer,
 * which stores an offer; TakeOverChat uses it up, whereas JoinOfferedChat leaves it in place.
 */
#include "switchboard/visitors/AgentChatActions.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

#include "common/ChatMarkup.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "switchboard/connections/AgentIds.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/registry/AppletRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

namespace {

// The agent to add joins the chat agents (and the answering agents' names) once; the agent to
// remove, when given, leaves the chat agents.
void ChangeChatAgents(VisitorRecord& record, const std::string& agentToAdd,
                      const std::string& agentToRemove) {
    auto& agents = record.ChatAgents;
    // IsChatAgent is false for an empty id, so an empty agentToAdd would be appended. Callers must
    // keep it out: JoinChatInOpen tests for it, and OfferTransfer stores no offer to an empty id.
    if (!IsChatAgent(record, agentToAdd)) {
        agents.push_back(agentToAdd);
        const std::string user = AgentUser(agentToAdd);
        if (!record.AnsweringAgent.empty()) {
            record.AnsweringAgent += ", ";
        }
        record.AnsweringAgent += user;
    }
    // Removal touches only ChatAgents; the name stays in AnsweringAgent, which lists whoever has
    // taken part. With user a in the chat, adding b and removing a leaves b as the one chat agent
    // and "a, b" as the names.
    if (!agentToRemove.empty()) {
        auto found = std::find_if(agents.begin(), agents.end(), [&](const std::string& agent) {
            return SameAgentId(agent, agentToRemove);
        });
        if (found != agents.end()) {
            agents.erase(found);
        }
    }
}

// OfferTransfer keeps at most one offer per receiving agent, so the first match is the only one.
// The iterator may be used only inside the same update and until TransferOffers changes.
std::vector<TransferOffer>::iterator FindOffer(VisitorRecord& record, const std::string& agentId) {
    return std::find_if(record.TransferOffers.begin(), record.TransferOffers.end(),
                        [&](const TransferOffer& offer) { return SameAgentId(offer.To, agentId); });
}

void LogRefused(const char* what, const std::string& agentId, const std::string& visitorKey) {
    FILE_LOG(logWARNING) << "Refused " << what << " of " << agentId << " for visitor " << visitorKey
                         << ": the agent takes no part in the chat";
}

}  // namespace

bool IsChatAgent(const VisitorRecord& record, const std::string& agentId) {
    // An empty id is turned away before the search, so a caller without a known agent does not
    // count as taking part.
    return !agentId.empty() &&
           std::any_of(record.ChatAgents.begin(), record.ChatAgents.end(),
                       [&](const std::string& agent) { return SameAgentId(agent, agentId); });
}

void RecordInvitation(const std::string& visitorKey, const std::string& site,
                      const std::string& agentId, const std::u16string& html) {
    // The update below is limited to the site, but its result is not looked at before
    // SetVisitState. This check keeps that call from running for another site's visitor.
    if (IsOtherSiteVisitor(visitorKey, site)) {
        return;
    }
    UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        record.InvitationTime = time(nullptr);
        record.InvitingAgent = agentId;
        // AnswerVisitorChat later tests this text: if it is not empty, the accepted-call line is
        // left out. An invitation of which the clean-up leaves nothing therefore counts as none.
        record.InvitationText = qm::SanitizeChatHtml(html, qm::ChatMarkup::AgentLine);
    });
    SetVisitState(visitorKey, site, "3");
}

bool PushUrl(const std::string& visitorKey, const std::string& site, const std::string& agentId,
             const std::string& url, const std::string& watchedChatKey) {
    // Built before the record is held, since reading the setting may need the database. A setting
    // of "See %URL%" with the url "/a" gives "See /a" as the text of the system line.
    const std::u16string line = SystemMessageLine(
        FillPlaceholder(GetSiteSetting(site, kSettingUrlPushText), u"%URL%", qm::FromUtf8(url)));
    bool allowed = false;
    const bool exists =
        UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
            // The test for an empty watchedChatKey matters because that is the parameter's
            // default: without it, a record whose ChatKey is empty would let any agent in.
            allowed = IsChatAgent(record, agentId) ||
                      (!watchedChatKey.empty() && watchedChatKey == record.ChatKey);
            if (allowed) {
                record.ToVisitorText += line;
                record.Transcript += line;
                record.PushedUrl = url;
            }
        });
    // allowed also stays false when the visitor is gone, because the callback has not run; exists
    // separates that case, which is not logged, from a refusal.
    if (!allowed) {
        if (exists) {
            LogRefused("a pushed page", agentId, visitorKey);
        }
        return false;
    }
    // Set after the update, so that the state does not announce a line that is not in the record
    // yet.
    SetChatState(visitorKey, kChatNewText);
    return true;
}

void MarkAgentTyping(const std::string& visitorKey, const std::string& site,
                     const std::string& agentId, const std::string& displayName) {
    bool allowed = false;
    UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        allowed = IsChatAgent(record, agentId);
        // Typing must not replace a state that tells the page more: new text, an agent's joining
        // or the chat's end would be lost if it were overwritten here.
        if (allowed && record.ChatState != kChatNewText && record.ChatState != kChatAgentJoined &&
            record.ChatState != kChatEnded) {
            record.AgentDisplayName = displayName;
            record.ChatState = kChatAgentTyping;
        }
    });
    // allowed speaks of the agent alone, so the applet is told of the typing even when the record
    // kept its state.
    if (allowed) {
        NotifyApplet(visitorKey, kChatAgentTyping);
    }
}

AnswerResult AnswerVisitorChat(const std::string& visitorKey, const std::string& site,
                               const std::string& agentId, const std::string& base64DisplayName,
                               std::string* chatKey) {
    // Read before the hold: the settings may come from the database.
    const std::u16string joined =
        SystemMessageLine(NameInto(GetSiteSetting(site, kSettingCallAccepted), base64DisplayName));
    // Gone is the starting value: it stays when the callback does not run, when the visitor is
    // another site's and when the chat page is no longer fresh.
    AnswerResult result = AnswerResult::Gone;
    // Checked and taken in one hold, so that of two agents answering at once one gets the chat.
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        // UpdateVisitorRecord takes no site, unlike UpdateSiteVisitor, so the site has to be
        // checked here.
        if (!BelongsToSite(record, site, SiteScope::OwnSite) || !IsChatPageFresh(record)) {
            return;
        }
        // The answer time doubles as the mark that the chat is taken. Of two agents, the second
        // finds the time set by the first and changes nothing.
        if (record.ChatAnsweredTime != 0) {
            result = AnswerResult::AlreadyAnswered;
            return;
        }
        // Assigned, not appended, so agents left in the record from before do not stay in the
        // chat.
        record.ChatAgents = {agentId};
        if (chatKey != nullptr) {
            *chatKey = record.ChatKey;
        }
        record.ChatAnsweredTime = time(nullptr);
        record.AnsweringAgent = AgentUser(agentId);
        // After an invitation the invitation text opens the chat instead.
        if (record.InvitationText.empty()) {
            // The transcript starts afresh with this line, while the pending text is only added
            // to, so that what the page has not fetched yet is kept.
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
    NotifyApplet(visitorKey, kChatAgentJoined);
    SetVisitState(visitorKey, site, "6");
    return AnswerResult::Answered;
}

bool AppendChatLine(const std::string& visitorKey, const std::string& site,
                    const std::u16string& line, const std::optional<std::string>& typingName) {
    // No agent is passed in, so only the site is checked; whether the writer may write into this
    // chat has to be settled by the caller.
    return UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        record.ToVisitorText += line;
        record.Transcript += line;
        if (typingName) {
            record.AgentDisplayName = *typingName;
        }
    });
}

ChatActionResult AppendAgentText(const std::string& visitorKey, const std::string& site,
                                 const std::string& agentId, const std::u16string& html) {
    const std::u16string line = qm::SanitizeChatHtml(html, qm::ChatMarkup::AgentLine);
    bool allowed = false;
    const bool exists =
        UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
            allowed = IsChatAgent(record, agentId);
            if (allowed) {
                record.ToVisitorText += line;
                record.Transcript += line;
            }
        });
    // Tested before allowed, which is false for a visitor who is gone as well.
    if (!exists) {
        return ChatActionResult::Gone;
    }
    if (!allowed) {
        LogRefused("a chat line", agentId, visitorKey);
        return ChatActionResult::Refused;
    }
    SetChatState(visitorKey, kChatNewText);
    return ChatActionResult::Done;
}

ChatActionResult JoinChatInOpen(const std::string& visitorKey, const std::string& site,
                                const std::string& agentId, const std::string& joinedChatKey) {
    bool joined = false;
    const bool exists =
        UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
            // The empty id is ruled out for the sake of the second condition: a matching chat key
            // would otherwise add an agent without an id. An agent already in the chat passes too,
            // and ChangeChatAgents then leaves the lists as they are.
            if (!agentId.empty() && (IsChatAgent(record, agentId) ||
                                     (!joinedChatKey.empty() && joinedChatKey == record.ChatKey))) {
                ChangeChatAgents(record, agentId, std::string());
                joined = true;
            }
        });
    if (!exists) {
        return ChatActionResult::Gone;
    }
    if (!joined) {
        LogRefused("a join", agentId, visitorKey);
        return ChatActionResult::Refused;
    }
    return ChatActionResult::Done;
}

bool OfferTransfer(const std::string& visitorKey, const std::string& site,
                   const std::string& fromAgent, const std::string& toAgent) {
    // An offer to oneself would make TakeOverChat add and then remove the same agent, leaving the
    // chat without it.
    if (toAgent.empty() || SameAgentId(fromAgent, toAgent)) {
        return false;
    }
    bool offered = false;
    const bool exists =
        UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
            if (!IsChatAgent(record, fromAgent)) {
                return;
            }
            auto offer = FindOffer(record, toAgent);
            if (offer != record.TransferOffers.end()) {
                // A later offer to the same agent replaces the earlier one. If a and then b offer
                // the chat to c, the entry names b, and a takeover by c that names a removes
                // nobody.
                offer->From = fromAgent;
            } else {
                record.TransferOffers.push_back({toAgent, fromAgent});
            }
            offered = true;
        });
    if (exists && !offered) {
        LogRefused("a transfer", fromAgent, visitorKey);
    }
    return offered;
}

bool JoinOfferedChat(const std::string& visitorKey, const std::string& site,
                     const std::string& agentId) {
    bool joined = false;
    const bool exists =
        UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
            // The offer is not erased here, so the agent can still complete the transfer with
            // TakeOverChat after joining.
            if (IsChatAgent(record, agentId) ||
                FindOffer(record, agentId) != record.TransferOffers.end()) {
                ChangeChatAgents(record, agentId, std::string());
                joined = true;
            }
        });
    if (exists && !joined) {
        LogRefused("a join without notice", agentId, visitorKey);
    }
    return joined;
}

bool TakeOverChat(const std::string& visitorKey, const std::string& site,
                  const std::string& agentId, const std::string& fromAgent) {
    bool taken = false;
    const bool exists =
        UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
            auto offer = FindOffer(record, agentId);
            if (offer == record.TransferOffers.end()) {
                return;
            }
            // Copied first, because the erase makes the iterator invalid and the name is needed
            // after it.
            const std::string offeredBy = offer->From;
            record.TransferOffers.erase(offer);
            // The request's fromAgent counts only if it matches the stored offer. With a's offer
            // to b, a takeover naming a leaves b alone in the chat; one naming another agent
            // leaves both a and b.
            ChangeChatAgents(record, agentId,
                             SameAgentId(fromAgent, offeredBy) ? offeredBy : std::string());
            taken = true;
        });
    if (exists && !taken) {
        LogRefused("a transfer's completion", agentId, visitorKey);
    }
    return taken;
}

bool MayOpenUnannouncedSession(const std::string& chatKey, const std::string& site,
                               const std::string& agentId, bool resuming) {
    bool found = false;
    // Stays true when no record of the site has the key, so a session for an unknown chat may be
    // opened.
    bool allowed = true;
    // Sessions open once per chat: looking through the records costs less than keeping an index
    // of chat keys up to date with every change of a record.
    constexpr size_t kSlice = 512;
    ScanVisitorRecords(kSlice, [&](const std::string&, std::unique_ptr<VisitorRecord>& record) {
        // Once the chat is found, the callback returns at once for the records still to come, so
        // the first match decides.
        if (found || record->ChatKey != chatKey ||
            !BelongsToSite(*record, site, SiteScope::OwnSite)) {
            return;
        }
        found = true;
        // For a chat without agents, a first opening is allowed and a resumption is refused; an
        // agent of the chat may do both.
        allowed = IsChatAgent(*record, agentId) || (!resuming && record->ChatAgents.empty());
    });
    if (!allowed) {
        // The chat key takes the place of the visitor key in this log line.
        LogRefused("a session", agentId, chatKey);
    }
    return allowed;
}

bool MayRefuseChat(const std::string& visitorKey, const std::string& site,
                   const std::string& agentId) {
    // The callback does not run for a visitor who is gone, so refusing such a chat is allowed.
    bool allowed = true;
    UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        allowed = record.ChatAgents.empty() || IsChatAgent(record, agentId);
    });
    if (!allowed) {
        LogRefused("a refusal", agentId, visitorKey);
    }
    return allowed;
}

}  // namespace switchboard
