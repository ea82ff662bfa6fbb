/*
 * Accepts event-log and chat-save calls and does nothing with them.
 */
#include "switchboard/ChatPersistence.h"

namespace switchboard {

void WriteEventLog(CQMDataLib*, const std::string&, int) {}
void SaveChatSession(const VisitorRecord&, const std::string&) {}

}  // namespace switchboard
