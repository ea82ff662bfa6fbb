#pragma once

#include <string>

class CQMClientSocket;

// What an agent asks the server about one of its site's visitors, whichever connection it asks
// on. Another site's visitor is treated as unknown.
namespace switchboard {

// An invitation of the visitor by the agent; visit state 3.
void RecordInvitation(const std::string& visitorKey, const std::string& site,
                      const std::string& agentId, const std::u16string& html);
// "application/x-qmvtoffline" on the connection unless the visitor is known.
void AnswerVisitorOnline(CQMClientSocket& connection, const std::string& visitorKey,
                         const std::string& site);
// "application/x-qmvtinfo" (compressed: "application/x-qmvtinfo-cmp"), or
// "application/x-qmvtoffline". With withAddress the current page map gains the visitor's address
// and host name where its own parameters lack them.
void SendVisitorInfo(CQMClientSocket& connection, const std::string& visitorKey,
                     const std::string& site, bool compressed, bool allPages, bool withAddress);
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
// An agent's chat text into the visitor's pending text and transcript; false when the visitor
// is gone.
bool AppendAgentText(const std::string& visitorKey, const std::string& site,
                     const std::u16string& html);
// Tells the connection that the chat is gone.
void SendChatGone(CQMClientSocket& connection, const std::string& chatterId);

}  // namespace switchboard
