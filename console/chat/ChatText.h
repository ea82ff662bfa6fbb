#pragma once

// The chat page's text operations: the emoticon codes, the address schemes that become links,
// and the HTML that a line of the agent's becomes on the visitor's page.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

// The emoticon codes; a code's position is its picture number, in the transcript's strip and in
// the gateway's "qmimg/emoticon<n>.gif".
inline constexpr std::array<std::string_view, 8> kEmoticonCodes = {":)", ":(",  ":O",  ":-?",
                                                                   ";)", ":-s", ":-|", "x-c"};

// The schemes that start a link, in the order they are looked for; case matters.
inline constexpr std::array<std::string_view, 22> kLinkSchemes = {
    "http:",   "file:", "mailto:",   "ftp:",    "https:", "gopher:", "nntp:", "prospero:",
    "telnet:", "news:", "wais:",     "HTTP:",   "FILE:",  "MAILTO:", "FTP:",  "HTTPS:",
    "GOPHER:", "NNTP:", "PROSPERO:", "TELNET:", "NEWS:",  "WAIS:"};

// The text trimmed of white space at both ends, then the closing tag appended once for every
// opening tag that the closing tags do not match (each counted without overlaps).
std::string CloseOpenTags(const std::string& text, const std::string& openingTag,
                          const std::string& closingTag);

// Every address in the text as a link that opens a new window:
// <a target="_blank" href="ADDRESS">ADDRESS</a>. An address starts at a scheme of kLinkSchemes
// and runs to the next blank, white space, apostrophe, double quote, "!" or "<"; a last ".",
// "!" or "?" stays outside it. Each address is linked wherever it stands as a whole address,
// never where it is only the beginning of a longer one, and never inside a link already made.
std::string LinkifyText(const std::string& text);

// Where LinkifyText's addresses stand in the text: byte offsets, in text order.
struct TextSpan {
    size_t start;
    size_t length;
};
std::vector<TextSpan> FindLinkSpans(const std::string& text);

// Each emoticon code with a blank before it, then with a blank after it, as the picture
// <IMG SRC='qmimg/emoticon<n>.gif' ALT='<code>'>, the blank going with the code; codes in table
// order. A code without a blank on either side stays text.
std::string ReplaceEmoticons(const std::string& text);

// True for exactly "!", "." or "?".
bool IsSentenceEnd(const std::string& text);

// "&", "<", ">" and the double quote as character references.
std::string EscapeHtmlText(const std::string& text);

// How a line is sent to the visitor.
enum class HtmlMode {
    kEscaped,  // the agent's text is text: markup characters are escaped
    kAsTyped,  // "Send HTML": the agent types markup, which goes as it stands
};

// The HTML of one line of the agent's for the visitor's page (without the agent's name):
// - kAsTyped: the plain text as it stands;
// - not formatted: the plain text escaped, with links and emoticon pictures;
// - formatted, without a backslash in the text: the RTF (its markup characters escaped)
//   converted to HTML, with its open tags closed, links and emoticon pictures;
// - formatted, with a backslash: the plain text escaped, with links and pictures, in an Arial
//   10 pt font tag.
std::string BuildVisitorHtml(const std::string& plainText, const std::string& rtf, bool formatted,
                             HtmlMode mode);

// The agent's line as the visitor's page shows it: the name in the "Agent" font class, then the
// line's HTML and a line break. The name is escaped.
std::string AgentLineHtml(const std::string& displayName, const std::string& html);

}  // namespace chat
