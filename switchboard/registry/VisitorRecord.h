#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace switchboard {

// Visit states.
enum : int32_t {
    kVisitBrowsing = 1,
    kVisitInvited = 3,
    kVisitInChat = 6,
    kVisitChatOpened = 8,
    kVisitChatEnded = 10,
};

// Chat states, the chat page's status codes.
enum : int32_t {
    kChatNewText = 1,
    kChatWaiting = 2,
    kChatAgentJoined = 3,
    kChatAgentTyping = 4,
    kChatEnded = 5,
    kChatClosedOffline = 7,
    kChatRefused = 8,
};

// A chat's agent offered the chat to another agent, who may then join it without notice and take
// it over.
struct TransferOffer {
    std::string To;
    std::string From;
};

// The server's state of one visitor and of the visitor's current chat. Times are seconds since
// 1970, 0 meaning never. Copies are deep.
struct VisitorRecord {
    int64_t LastRequestTime = 0;
    int64_t VisitStartTime = 0;
    int32_t VisitState = 0;
    std::string SiteName;
    std::string StateKey;
    std::string CurrentPage;
    int64_t LastChatPollTime = 0;
    int32_t ChatState = 0;
    std::vector<std::string> ChatAgents;
    // Offers not yet taken up, one per agent offered the chat.
    std::vector<TransferOffer> TransferOffers;
    std::string ChatKey;
    // The chat key of the chat window the current chat belongs to: set when the chat opens and
    // kept when the saved chat's ChatKey is cleared, so that the window alone reads, writes and
    // ends its chat up to its last poll.
    std::string ChatPageKey;
    std::u16string InvitationText;
    std::string InvitingAgent;
    int64_t InvitationTime = 0;
    int64_t ChatCalledTime = 0;
    int64_t ChatAnsweredTime = 0;
    std::u16string ToVisitorText;
    std::string PushedUrl;
    std::string PreChatSurvey;
    std::string DisplayName;
    std::string AnsweringAgent;
    int64_t PageEnteredTime = 0;
    std::u16string Transcript;
    std::string PageUrl;
    int32_t VisitorSessionId = -1;
    int32_t BlockState = -1;
    int64_t LastChatTime = 0;
    std::vector<std::pair<int64_t, std::string>> VisitedPages;
    std::vector<std::string> PersistentVisitorIds;
    std::string AgentDisplayName;
    std::string IpAddress;
    std::string HostName;
};

}  // namespace switchboard
