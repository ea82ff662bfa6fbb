#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "switchboard/registry/VisitorRecord.h"

// What the visitor requests and the agent side share about a visitor's chat: the chat key, the
// texts the server writes into a chat, the messages to a site's consoles, and the visit and chat
// state changes that consoles and the chat page must learn about.
namespace switchboard {

// "~" QMSUID "@" site: the user id of a visitor's chat.
std::string MakeChatKey(const std::string& qmsuid, const std::string& site);

// Whether a request that names this chat user id (QMSUID) comes from the window of the record's
// chat. Each chat window gets a fresh, unguessable QMSUID; the visitor key, which other pages can
// learn, reads and writes nothing of a chat on its own.
bool IsChatWindow(const VisitorRecord& record, const std::string& qmsuid, const std::string& site);
// Whether the record's chat window is still at work: its chat opened, has not ended, and its
// window polled lately. Only that window ends or replaces such a chat.
bool HasLiveChatWindow(const VisitorRecord& record);
// Whether a request may open a chat of the new key on the record, ending the chat there: the
// record's chat is this one or has no live window, or the request shows the chat key of that
// window (proofChatKey, from the browser that holds it).
bool MayReplaceChat(const VisitorRecord& record, const std::string& newChatKey,
                    const std::string& proofChatKey);

// The most a chat's transcript may hold when a visitor's message comes, in UTF-16 units: far more
// than any conversation, and a bound on what one visitor can make the server keep and save. A
// message that would pass it is refused.
inline constexpr size_t kMaxTranscriptLength = 1024 * 1024;

// Whether a system line is the chat's last.
enum class LineKind { Ordinary, EndsChat };
// A system line of a chat: the SystemMsg block around the text; a text that ends the chat
// closes with "</div><!-- Chat Ended -->".
std::u16string SystemMessageLine(const std::u16string& text, LineKind kind = LineKind::Ordinary);

// The text with "&", "<", ">" and the double quote replaced by their character entities, in
// that order; what visitors write (and their names) goes into a transcript only this way.
std::u16string EscapeChatText(const std::u16string& text);

// A setting's text, which is the site's own HTML, with every placeholder ("%NAME%", "%URL%")
// filled with the value escaped as EscapeChatText does: an agent's name or a pushed address
// never adds markup to a chat page or a transcript.
std::u16string FillPlaceholder(const std::u16string& text, const std::u16string& placeholder,
                               const std::u16string& value);
// "%NAME%" filled with an agent's display name, given as base64 of its UTF-16LE bytes.
std::u16string NameInto(const std::u16string& text, const std::string& base64Name);

using MessageHeaders = std::vector<std::pair<std::string, std::string>>;

// Sends a message with these headers (and body) to every console of the site as the server.
// A header value loses its line breaks first, so visitor text can never start a header of its
// own.
void SendSiteMessage(const std::string& site, const MessageHeaders& headers,
                     const std::string& body = std::string());
// As SendSiteMessage, for a message that tells only the visitor's latest state: a console that
// has not yet been written an earlier one of the visitor gets this one in its place.
void SendSiteVisitorUpdate(const std::string& site, const std::string& visitorKey,
                           const MessageHeaders& headers);

// Stores the visit state (the leading number of the text; negative gives 1, none 0) with a new
// state key, and tells the site "application/x-qmvsc" with the chat's agents, also when the
// visitor is gone.
void SetVisitState(const std::string& visitorKey, const std::string& site,
                   const std::string& state);
// Tells the chat page's applet connection first, then stores the chat state when the visitor
// is still known.
void SetChatState(const std::string& visitorKey, int32_t state);
// Ends the visitor's chat: saves it once (a second end finds no transcript), then chat state 5
// and visit state 10.
void EndChatSession(const std::string& visitorKey, const std::string& site);

}  // namespace switchboard
