#pragma once

#include <optional>
#include <string>

// What an agent does to the chat of one of its site's visitors, whichever connection it acts on.
// Another site's visitor is treated as unknown.
namespace switchboard {

// An invitation of the visitor by the agent; visit state 3.
void RecordInvitation(const std::string& visitorKey, const std::string& site,
                      const std::string& agentId, const std::u16string& html);
// The pushed address with its system line into the visitor's chat.
void PushUrl(const std::string& visitorKey, const std::string& site, const std::string& url);
// The agent typing, for the visitor's chat page.
void MarkAgentTyping(const std::string& visitorKey, const std::string& site,
                     const std::string& displayName);

// How an agent's answer to a visitor's chat came out.
enum class AnswerResult { Answered, Gone, AlreadyAnswered };
// The agent (its id and base64 display name) answers the visitor's chat: it becomes the chat's
// only agent and, unless the chat came from an invitation, the accepted-call text opens the
// transcript.
AnswerResult AnswerVisitorChat(const std::string& visitorKey, const std::string& site,
                               const std::string& agentId, const std::string& base64DisplayName);
// The line into the visitor's pending text and transcript and, when given, the name that the
// chat page shows as typing; false when the site's visitor is gone.
bool AppendChatLine(const std::string& visitorKey, const std::string& site,
                    const std::u16string& line,
                    const std::optional<std::string>& typingName = std::nullopt);
// An agent's chat text into the visitor's pending text and transcript; false when the visitor
// is gone.
bool AppendAgentText(const std::string& visitorKey, const std::string& site,
                     const std::u16string& html);

// The agent to add joins the chat agents (and the answering agents' names) of the site's visitor
// once; the agent to remove, when given, leaves the chat agents.
void AddChatAgent(const std::string& agentToRemove, const std::string& visitorKey,
                  const std::string& agentToAdd, const std::string& site);

}  // namespace switchboard
