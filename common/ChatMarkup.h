#pragma once

#include <string>

// Chat HTML from an agent (or stored from earlier chats) reduced to the markup that the console
// itself writes, so that a line can neither run script nor load from elsewhere in a visitor's
// page or an agent's history view.
namespace qm {

enum class ChatMarkup {
    // What the console writes into an agent's line: <font> with a class, a colour and a font
    // style, <b>, <i>, <u>, <br>, links to http, https, ftp and mailto in a new window, and the
    // gateway's own pictures (qmimg/).
    AgentLine,
    // A stored transcript: the agent line's markup, the server's system lines (<div> with a
    // class) and the visitor's lines; comments go.
    Transcript,
};

// The markup the profile allows is kept byte for byte, unclosed elements are closed at the end;
// a link to another scheme loses its tag (its text stays); every other tag, stray end tag and
// "<", ">" or "&" that starts nothing allowed is escaped, so it shows as text.
std::string SanitizeChatHtml(const std::string& html, ChatMarkup profile);
std::u16string SanitizeChatHtml(const std::u16string& html, ChatMarkup profile);

}  // namespace qm
