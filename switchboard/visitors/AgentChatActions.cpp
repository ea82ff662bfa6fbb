#include "switchboard/visitors/AgentChatActions.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "common/StringUtil.h"
#include "switchboard/connections/AgentIds.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/registry/AppletRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

void RecordInvitation(const std::string& visitorKey, const std::string& site,
                      const std::string& agentId, const std::u16string& html) {
    if (IsOtherSiteVisitor(visitorKey, site)) {
        return;
    }
    UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        record.InvitationTime = time(nullptr);
        record.InvitingAgent = agentId;
        record.InvitationText = html;
    });
    SetVisitState(visitorKey, site, "3");
}

void PushUrl(const std::string& visitorKey, const std::string& site, const std::string& url) {
    if (IsOtherSiteVisitor(visitorKey, site)) {
        return;
    }
    const std::u16string line = SystemMessageLine(
        FillPlaceholder(GetSiteSetting(site, kSettingUrlPushText), u"%URL%", qm::FromUtf8(url)));
    UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        record.ToVisitorText += line;
        record.Transcript += line;
        record.PushedUrl = url;
    });
    SetChatState(visitorKey, kChatNewText);
}

void MarkAgentTyping(const std::string& visitorKey, const std::string& site,
                     const std::string& displayName) {
    if (IsOtherSiteVisitor(visitorKey, site)) {
        return;
    }
    UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        if (record.ChatState != kChatNewText && record.ChatState != kChatAgentJoined &&
            record.ChatState != kChatEnded) {
            record.AgentDisplayName = displayName;
            record.ChatState = kChatAgentTyping;
        }
    });
    NotifyApplet(visitorKey, kChatAgentTyping);
}

AnswerResult AnswerVisitorChat(const std::string& visitorKey, const std::string& site,
                               const std::string& agentId, const std::string& base64DisplayName) {
    // Read before the hold: the settings may come from the database.
    const std::u16string joined =
        SystemMessageLine(NameInto(GetSiteSetting(site, kSettingCallAccepted), base64DisplayName));
    AnswerResult result = AnswerResult::Gone;
    // Checked and taken in one hold, so that of two agents answering at once one gets the chat.
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        if (!BelongsToSite(record, site, SiteScope::OwnSite) || !IsChatPageFresh(record)) {
            return;
        }
        if (record.ChatAnsweredTime != 0) {
            result = AnswerResult::AlreadyAnswered;
            return;
        }
        record.ChatAgents = {agentId};
        record.ChatAnsweredTime = time(nullptr);
        record.AnsweringAgent = AgentUser(agentId);
        // After an invitation the invitation text opens the chat instead.
        if (record.InvitationText.empty()) {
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
    return UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        record.ToVisitorText += line;
        record.Transcript += line;
        if (typingName) {
            record.AgentDisplayName = *typingName;
        }
    });
}

bool AppendAgentText(const std::string& visitorKey, const std::string& site,
                     const std::u16string& html) {
    if (!AppendChatLine(visitorKey, site, html)) {
        return false;
    }
    SetChatState(visitorKey, kChatNewText);
    return true;
}

void AddChatAgent(const std::string& agentToRemove, const std::string& visitorKey,
                  const std::string& agentToAdd, const std::string& site) {
    if (agentToAdd.empty()) {
        return;
    }
    UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        auto& agents = record.ChatAgents;
        if (std::find(agents.begin(), agents.end(), agentToAdd) == agents.end()) {
            agents.push_back(agentToAdd);
            const std::string user = AgentUser(agentToAdd);
            if (!record.AnsweringAgent.empty()) {
                record.AnsweringAgent += ", ";
            }
            record.AnsweringAgent += user;
        }
        if (!agentToRemove.empty()) {
            auto found = std::find(agents.begin(), agents.end(), agentToRemove);
            if (found != agents.end()) {
                agents.erase(found);
            }
        }
    });
}

}  // namespace switchboard
