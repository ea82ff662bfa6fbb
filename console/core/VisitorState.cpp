/*
 * Sorts a visitor state into in a chat or not by one switch; a code outside the listed cases, such
 * as 10 or an unknown 13, gives false.
 */
#include "console/core/VisitorState.h"

namespace console {

bool IsInChat(VisitorState state) {
    switch (state) {
        case VisitorState::kInvitationSent:
        case VisitorState::kChatting:
        case VisitorState::kChatOpened:
        case VisitorState::kRequestingChat:
        case VisitorState::kChatting11:
        case VisitorState::kChatting12:
            return true;
        default:
            return false;
    }
}

}  // namespace console
