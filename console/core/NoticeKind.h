#pragma once

namespace console {

// What the agent is told of (NotifyUser), by the numbers of the notification rules.
enum class NoticeKind : int {
    kChatRequest = 1,
    kNewMessage = 2,
    kNewVisitor = 3,
    // Another agent calls, or hands a chat over.
    kAgentCall = 6,
};

}  // namespace console
