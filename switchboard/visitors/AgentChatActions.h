#pragma once

#include <optional>
#include <string>

#include "switchboard/registry/VisitorRecord.h"

// What an agent does to the chat of one of its site's visitors, whichever connection it acts on.
// Another site's visitor is treated as unknown. Only the chat's own agents write into it: the one
// who answered it, those who joined it and the one it was handed to; every check is made in the
// same hold of the record as the change it guards.
namespace switchboard {

// Whether the agent is one of the chat's agents.
bool IsChatAgent(const VisitorRecord& record, const std::string& agentId);

// An invitation of the visitor by the agent; visit state 3.
void RecordInvitation(const std::string& visitorKey, const std::string& site,
                      const std::string& agentId, const std::u16string& html);
// The pushed address with its system line into the visitor's chat, from one of its agents or
// from an agent watching it on a session it joined in the open (watchedChatKey: that session's
// key); false when refused or the visitor is gone.
bool PushUrl(const std::string& visitorKey, const std::string& site, const std::string& agentId,
             const std::string& url, const std::string& watchedChatKey = std::string());
// One of the chat's agents typing, for the visitor's chat page.
void MarkAgentTyping(const std::string& visitorKey, const std::string& site,
                     const std::string& agentId, const std::string& displayName);

// How an agent's answer to a visitor's chat came out.
enum class AnswerResult { Answered, Gone, AlreadyAnswered };
// The agent (its id and base64 display name) answers the visitor's chat: it becomes the chat's
// only agent and, unless the chat came from an invitation, the accepted-call text opens the
// transcript. chatKey, when given, receives the chat's key.
AnswerResult AnswerVisitorChat(const std::string& visitorKey, const std::string& site,
                               const std::string& agentId, const std::string& base64DisplayName,
                               std::string* chatKey = nullptr);
// The line into the visitor's pending text and transcript and, when given, the name that the
// chat page shows as typing; false when the site's visitor is gone.
bool AppendChatLine(const std::string& visitorKey, const std::string& site,
                    const std::u16string& line,
                    const std::optional<std::string>& typingName = std::nullopt);
// How an agent's action on a visitor's chat came out: done, the site's visitor is gone, or the
// agent may not.
enum class ChatActionResult { Done, Gone, Refused };
// A chat agent's line, with only the markup a console writes, into the visitor's pending text and
// transcript.
ChatActionResult AppendAgentText(const std::string& visitorKey, const std::string& site,
                                 const std::string& agentId, const std::u16string& html);

// The agent joins the chat in the open: on a session of the chat's key that it joined with "ANS",
// which told the chat's agents (joinedChatKey: that key), or as one of its agents already.
ChatActionResult JoinChatInOpen(const std::string& visitorKey, const std::string& site,
                                const std::string& agentId, const std::string& joinedChatKey);
// One of the chat's agents offers it to another agent of the site; false when the offering
// agent is none of the chat's.
bool OfferTransfer(const std::string& visitorKey, const std::string& site,
                   const std::string& fromAgent, const std::string& toAgent);
// The agent joins the chat without notice, as one it was offered (or already takes part in);
// false when refused.
bool JoinOfferedChat(const std::string& visitorKey, const std::string& site,
                     const std::string& agentId);
// The agent takes over the chat it was offered: it joins and the offering agent, when it is the
// one named, leaves. The offer is used up. False when the agent was offered nothing.
bool TakeOverChat(const std::string& visitorKey, const std::string& site,
                  const std::string& agentId, const std::string& fromAgent);
// Whether the agent may open a session of the visitor chat's key that tells the chat's agents
// nothing ("USR", or "RECONNECT" when resuming): a chat nobody has taken yet, or one the agent
// takes part in; resuming only the latter. A key no current chat has is no chat's to protect.
bool MayOpenUnannouncedSession(const std::string& chatKey, const std::string& site,
                               const std::string& agentId, bool resuming);
// Whether the agent may refuse the visitor's chat: nobody has taken it yet, or the agent has.
bool MayRefuseChat(const std::string& visitorKey, const std::string& site,
                   const std::string& agentId);

}  // namespace switchboard
