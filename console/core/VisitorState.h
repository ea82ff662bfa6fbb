#pragma once

#include <cstdint>

namespace console {

// The visitor state codes of the server's notices ("State"), named after the texts the chat
// windows give them; where two codes share a text the later one carries its number.
enum class VisitorState : int32_t {
    kNone = 0,
    kBrowsing = 1,
    kInvited = 2,
    kInvitationSent = 3,
    kInvitationDeclined = 4,
    kInvited5 = 5,
    kChatting = 6,
    kChatOpened = 7,
    kRequestingChat = 8,
    kChatRefused = 9,
    kChatEnded = 10,
    kChatting11 = 11,
    kChatting12 = 12,
    kChatOpened14 = 14,
};

// In a chat: an invitation sent, chatting, a chat opened or requested (3, 6, 7, 8, 11, 12).
bool IsInChat(VisitorState state);

}  // namespace console
