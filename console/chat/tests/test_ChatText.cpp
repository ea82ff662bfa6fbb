// The chat page's text operations and the HTML a line of the agent's becomes for the visitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/ChatMarkup.h"
#include "common/StringUtil.h"
#include "console/chat/ChatText.h"

namespace {

// The expected anchor, with the address both as target and as visible text. The search and the
// page builder are compared with this exact string, so a change of quotes or attribute order in
// the product code fails nearly every case here.
std::string Link(const std::string& address) {
    return "<a target=\"_blank\" href=\"" + address + "\">" + address + "</a>";
}

// The expected picture for the code with index n in the emoticon table. It has no blank on either
// side, so each expected string shows which blank the replacement took along with the code.
std::string Picture(int n, const std::string& code) {
    return "<IMG SRC='qmimg/emoticon" + std::to_string(n) + ".gif' ALT='" + code + "'>";
}

struct Case {
    const char* what;
    std::string in;
    std::string out;
};

TEST(ChatText, LinkifyText) {
    for (const Case& c : std::vector<Case>{
             {"a full stop after the address stays outside", "see http://a.com.",
              "see " + Link("http://a.com") + "."},
             {"the same address twice gives two links", "http://a.com or http://a.com",
              Link("http://a.com") + " or " + Link("http://a.com")},
             {"https is its own scheme", "at https://b.org/x?y=1",
              "at " + Link("https://b.org/x?y=1")},
             {"a shorter address after a longer one", "http://a.com/x then http://a.com",
              Link("http://a.com/x") + " then " + Link("http://a.com")},
             {"a shorter address before a longer one", "http://a.com then http://a.com/x",
              Link("http://a.com") + " then " + Link("http://a.com/x")},
             {"an exclamation mark ends it", "mailto:x@y.z!", Link("mailto:x@y.z") + "!"},
             {"a question mark at the end stays outside", "ftp://f/g?", Link("ftp://f/g") + "?"},
             {"upper-case schemes are entries of their own", "HTTP://A.COM", Link("HTTP://A.COM")},
             {"apostrophes around it", "'http://q.com'", "'" + Link("http://q.com") + "'"},
             {"a line break ends it", "http://a.com\nthanks", Link("http://a.com") + "\nthanks"},
             {"a scheme inside an address makes no second link", "http://x/?u=ftp://y",
              Link("http://x/?u=ftp://y")},
             {"a file address is linked for the visitor too", "file://c/x", Link("file://c/x")},
             {"no address", "no link here", "no link here"},
         }) {
        EXPECT_EQ(chat::LinkifyText(c.in), c.out) << c.what;
    }
}

// Ties the two entry points together: spans are offsets into the text as given, so cutting them
// out must give the bare addresses, without the "." and "!" that follow them.
TEST(ChatText, TheLinksSpansAreWhereLinkifyPutsItsLinks) {
    const std::string text = "http://a.com/x then http://a.com. mailto:x@y.z!";
    std::vector<std::string> spans;
    for (const chat::TextSpan& span : chat::FindLinkSpans(text)) {
        spans.push_back(text.substr(span.start, span.length));
    }
    EXPECT_EQ(spans, (std::vector<std::string>{"http://a.com/x", "http://a.com", "mailto:x@y.z"}));
    EXPECT_TRUE(chat::FindLinkSpans("no link here").empty());
}

// The link search as the scheme table describes it, one address at a time over the whole text:
// slow, but plainly right, to compare the search with.
namespace reference {

namespace {

// What ends an address. White space is among them: an address never runs across a line break.
bool EndsAddress(char c) {
    return c == ' ' || c == '\'' || c == '"' || c == '!' || c == '<' || c == '\t' || c == '\r' ||
           c == '\n' || c == '\v' || c == '\f';
}

// The address that starts at the position: up to the next character that ends one, without a
// last ".", "!" or "?".
std::string AddressAt(const std::string& text, size_t start) {
    size_t end = start;
    while (end < text.size() && !EndsAddress(text[end])) {
        ++end;
    }
    std::string address = text.substr(start, end - start);
    if (!address.empty() &&
        (address.back() == '!' || address.back() == '.' || address.back() == '?')) {
        address.pop_back();
    }
    return qm::TrimCopy(address);
}

// A span covers start up to, but not including, start + length. Holds asks about one position,
// Overlaps about a whole candidate address.
struct Span : chat::TextSpan {
    bool Holds(size_t position) const { return position >= start && position < start + length; }
    bool Overlaps(size_t otherStart, size_t otherLength) const {
        // Spans that merely touch don't overlap: with one at 0 of length 5 and another starting at
        // 5, the first test is 5 < 5, so both can be links.
        return otherStart < start + length && start < otherStart + otherLength;
    }
};

// Where the links go, in text order. The schemes are looked for in table order; the first hit
// of an address links every place where that address stands whole and no link is yet.
std::vector<Span> FindLinksSlowly(const std::string& text) {
    std::vector<Span> links;
    // Addresses already handled. The first hit links all places of an address at once, so later
    // hits of the same address have nothing left to do.
    std::vector<std::string> linked;
    const auto claimed = [&links](size_t position) {
        return std::any_of(links.begin(), links.end(),
                           [position](const Span& s) { return s.Holds(position); });
    };
    // The outer loop runs over schemes, not positions, so links are found out of text order, and a
    // scheme earlier in the table has first claim on text that two addresses could share.
    for (std::string_view scheme : chat::kLinkSchemes) {
        size_t from = 0;
        while (from <= text.size()) {
            const size_t hit = text.find(scheme, from);
            if (hit == std::string::npos) {
                break;
            }
            // Moves on before any of the skips below, so that a hit that is passed over can't be
            // found again and keep the loop from ending.
            from = hit + 1;
            if (claimed(hit)) {
                continue;
            }
            const std::string address = AddressAt(text, hit);
            if (address.empty() ||
                std::find(linked.begin(), linked.end(), address) != linked.end()) {
                continue;
            }
            linked.push_back(address);
            // Goes on one character after each match rather than after its end, so overlapping
            // occurrences are looked at as well; the overlap test then decides between them.
            for (size_t at = text.find(address); at != std::string::npos;
                 at = text.find(address, at + 1)) {
                const bool free = std::none_of(links.begin(), links.end(), [&](const Span& s) {
                    return s.Overlaps(at, address.size());
                });
                if (free && AddressAt(text, at) == address) {
                    // The inner braces fill the TextSpan base, the outer ones the Span itself.
                    links.push_back({{at, address.size()}});
                }
            }
            // Continues behind the address just handled. It isn't empty at this point, so the
            // search still moves forward.
            from = hit + address.size();
        }
    }
    // Links were gathered by scheme and address, while the caller compares them in text order.
    // They never overlap, so no two share a start and the order is unambiguous.
    std::sort(links.begin(), links.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    return links;
}

}  // namespace

}  // namespace reference

// Compares the real search with the slow one above on 3000 made-up texts. Only positions and
// lengths are compared, so the HTML around the links plays no part.
TEST(ChatText, TheLinkSearchFindsWhatTheSearchOfEachAddressOverTheWholeTextFinds) {
    // Texts made of pieces that start, end, nest and repeat addresses.
    const std::vector<std::string> pieces = {"http:", "https:",  "file:",    "ftp:",
                                             "HTTP:", "mailto:", "//a",      "//b",
                                             "/",     ".",       "!",        "?",
                                             " ",     "'",       "<",        "\n",
                                             "x",     "a",       "http://a", "file:x/http://a"};
    // A fixed seed gives the same texts on every run and platform, so a failing round can be
    // repeated. The arithmetic relies on unsigned 32-bit wrap-around, which is well defined.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper bits, giving 0 to 32767, because the lowest bits of such a generator
        // repeat after very few steps and would make the choice of pieces regular.
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Between 1 and 24 pieces, so the text is never empty, yet often long enough to hold the
        // same address several times.
        const unsigned count = 1 + next() % 24;
        for (unsigned n = 0; n < count; ++n) {
            text += pieces[next() % pieces.size()];
        }
        std::vector<std::pair<size_t, size_t>> found;
        for (const chat::TextSpan& span : chat::FindLinkSpans(text)) {
            found.emplace_back(span.start, span.length);
        }
        std::vector<std::pair<size_t, size_t>> expected;
        for (const reference::Span& span : reference::FindLinksSlowly(text)) {
            expected.emplace_back(span.start, span.length);
        }
        // Stops at the first text that differs and prints it; going on could flood the output with
        // failures of the same cause.
        ASSERT_EQ(found, expected) << text;
    }
}

// Covers the counting of opening and closing tags. "<b><b>x</b>" has two openings and one closing,
// so one "</b>" is appended; surplus closings are left alone. The second case also shows that
// white space around the text is cut off.
TEST(ChatText, CloseOpenTags) {
    struct TagCase {
        std::string in;
        // The opening tag may be given as a mere beginning: "<font " matches "<font a>" and "<font
        // b>" alike, so tags with different attributes are counted together.
        const char* open;
        const char* close;
        std::string out;
    };
    for (const TagCase& c : std::vector<TagCase>{
             {"<b>x", "<b>", "</b>", "<b>x</b>"},
             {"  <b><b>x</b> \r\n", "<b>", "</b>", "<b><b>x</b></b>"},
             {"x</b>", "<b>", "</b>", "x</b>"},
             {"<b>x</b></b>", "<b>", "</b>", "<b>x</b></b>"},
             {"<font a><font b>x", "<font ", "</font>", "<font a><font b>x</font></font>"},
             {"<font>x</font>", "<font>", "</font>", "<font>x</font>"},
         }) {
        EXPECT_EQ(chat::CloseOpenTags(c.in, c.open, c.close), c.out) << c.in;
    }
}

// A code needs a blank next to it, and that blank is replaced with it. In "a :( :O b" each code
// takes the blank before it, so the two pictures touch and only the blank before "b" remains.
TEST(ChatText, ReplaceEmoticons) {
    for (const Case& c : std::vector<Case>{
             {"the blank before goes with the code", "hi :) there",
              "hi" + Picture(0, ":)") + " there"},
             {"a code alone stays text", ":)", ":)"},
             {"at the start the blank after goes", ":) start", Picture(0, ":)") + "start"},
             {"touching other characters on both sides", "a:)b", "a:)b"},
             {"codes in table order", "a :( :O b",
              "a" + Picture(1, ":(") + Picture(2, ":O") + " b"},
             {"the last code", "x-c x", Picture(7, "x-c") + "x"},
         }) {
        EXPECT_EQ(chat::ReplaceEmoticons(c.in), c.out) << c.what;
    }
    // The whole string has to be one sentence mark; ".." isn't one, though it consists of them.
    EXPECT_TRUE(chat::IsSentenceEnd("?"));
    EXPECT_FALSE(chat::IsSentenceEnd(".."));
}

// The opening tag expected for Arial at ten points in black. The odd spacing is part of the
// comparison, as the tests match the converter's output character for character.
const char kFontArial10[] =
    "<font style = \"font-size: 10pt; font-family:Arial;\" color = \"#000000\">";

TEST(ChatText, TheFourWaysOfALineToTheVisitor) {
    // Says the same as the plain text of the formatted case, with "Hi" bold and "x" italic. RTF
    // counts font sizes in half points, so \fs20 is the 10pt of the tag above. Of the two blanks
    // after \b0 the first only ends the control word.
    const std::string rtfBold =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 "
        "Arial;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs20\\b Hi\\b0  a<b & \"c\" http://a.com :) "
        "\\i x\\par\r\n}";
    struct HtmlCase {
        const char* what;
        std::string plain;
        std::string rtf;
        // Set in the "Send HTML" case too, together with an RTF text, to show that the as-typed
        // mode wins over the formatting.
        bool formatted;
        chat::HtmlMode mode;
        std::string html;
    };
    // The order of steps shows in these cases. "a<) b" becomes "a&lt;) b", where the end of the
    // escape and the bracket look like the code ";)" but must not turn into a picture. The text
    // with a backslash gets a single font tag and loses its last blank, but keeps its first.
    for (const HtmlCase& c : std::vector<HtmlCase>{
             {"plain text is escaped before links and pictures",
              "See http://a.com. :) a<b \"q\" & co", "", false, chat::HtmlMode::kEscaped,
              "See " + Link("http://a.com") + "." + Picture(0, ":)") +
                  " a&lt;b &quot;q&quot; &amp; co"},
             {"an escaped character never ends an address", "http://a.com/?x<y", "", false,
              chat::HtmlMode::kEscaped, Link("http://a.com/?x") + "&lt;y"},
             {"a semicolon of an escape is no emoticon", "a<) b", "", false,
              chat::HtmlMode::kEscaped, "a&lt;) b"},
             {"Send HTML sends the markup as typed", "<b>x</b> http://a.com", rtfBold, true,
              chat::HtmlMode::kAsTyped, "<b>x</b> http://a.com"},
             {"formatted text goes through the converter", "Hi a<b & \"c\" http://a.com :) x",
              rtfBold, true, chat::HtmlMode::kEscaped,
              std::string(kFontArial10) + kFontArial10 + "<b>Hi</b> a&lt;b &amp; &quot;c&quot; " +
                  Link("http://a.com") + Picture(0, ":)") + " <i>x</i></font></font>"},
             {"formatted text with a backslash is sent as plain text", " C:\\x <y ", rtfBold, true,
              chat::HtmlMode::kEscaped, std::string(kFontArial10) + " C:\\x &lt;y</font>"},
         }) {
        EXPECT_EQ(chat::BuildVisitorHtml(c.plain, c.rtf, c.formatted, c.mode), c.html) << c.what;
    }
    // The agent's name is escaped, so a name holding "<i>" shows as typed instead of changing the
    // style of the line.
    EXPECT_EQ(chat::AgentLineHtml("Al<i>ce", "hi"),
              "<font class='Agent'>Al&lt;i&gt;ce: </font>hi<br />");
}

// Links and pictures come only from the text: never from a font name in the converter's tags,
// nor from the ";" that ends a character reference; and a font name keeps its references whole.
TEST(ChatText, FormattedLinesGetLinksAndPicturesInTheirTextOnly) {
    // Builds a line whose font name is under the test's control. The plain text is just "x"
    // because a backslash in it would send the line down the plain-text way, past the converter.
    const auto html = [](const std::string& face, const std::string& body) {
        return chat::BuildVisitorHtml("x",
                                      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil " + face +
                                          ";}}\\f0\\fs20 " + body + "\\par\r\n}",
                                      true, chat::HtmlMode::kEscaped);
    };
    // The font name looks like an address and must come out untouched inside the style attribute,
    // while the address in the body still becomes a link.
    const std::string linked = html("http://evil.example/x", "see http://a.com");
    EXPECT_NE(linked.find("font-family:http://evil.example/x;\""), std::string::npos) << linked;
    EXPECT_EQ(linked.find("href=\"http://evil"), std::string::npos) << linked;
    EXPECT_NE(linked.find("see " + Link("http://a.com")), std::string::npos) << linked;

    // The same code, with blanks around it, stands in the font name and in the body; only the one
    // in the body may become a picture.
    const std::string smiling = html("Arial :) x", "a :) b");
    EXPECT_NE(smiling.find("font-family:Arial :) x;\""), std::string::npos) << smiling;
    EXPECT_NE(smiling.find("a" + Picture(0, ":)") + " b"), std::string::npos) << smiling;

    // Each quote in the name has to become a reference, since a bare one would end the style
    // attribute early.
    const std::string quoted = html("Sans \"Q\";x", "hi");
    EXPECT_NE(quoted.find("font-family:Sans &quot;Q&quot;x;\""), std::string::npos) << quoted;

    const std::string reference = html("Arial", "\\u1046\\'3f) x \\u1046\\'3f;) y");
    EXPECT_NE(reference.find("&#1046;) x &#1046;" + Picture(4, ";)") + "y"), std::string::npos)
        << reference;
}

// The server keeps of an agent's line only the markup the console writes: every line the
// console builds must pass it unchanged, or the visitor would see tags as text.
TEST(ChatText, TheServerKeepsEveryLineTheConsoleWrites) {
    // The colour table starts with an empty entry, number 0, so \cf1 in the lines below is the red
    // and \cf2 the green.
    const std::string head =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}}{\\colortbl ;\\red255\\green0\\blue0;"
        "\\red0\\green128\\blue64;}\r\n\\viewkind4\\uc1\\pard";
    struct LineCase {
        std::string plain;
        std::string rtf;
    };
    // Plain and RTF text of each case say the same, as both are used in turn. Together they bring
    // in fonts, colours, sizes, styles, pictures and links, so a new kind of tag from the console
    // needs a case here.
    for (const LineCase& c : std::vector<LineCase>{
             {"Hi there", head + "\\f0\\fs20 Hi \\b there\\b0\\par\r\n}"},
             {"red big", head + "\\cf1\\f1\\fs28 red \\cf2\\ul big\\ulnone\\par\r\n}"},
             {"caf\xc3\xa9 \xe2\x98\xba :) ;)",
              head + "\\f0\\fs20 caf\\'e9 \\u9786? :) ;)\\par\r\n}"},
             {"see https://a.test/?q=1&r=2 or mailto:x@y.test",
              head + "\\f0\\fs20\\i see https://a.test/?q=1&r=2 or mailto:x@y.test\\par\r\n}"},
             {"ftp://f.test/x", head + "\\f0 ftp://f.test/x\\par}"},
         }) {
        for (bool formatted : {true, false}) {
            // The name holds a tag of its own, so the sanitizer also meets an escaped "&lt;B&gt;"
            // and must not escape it again.
            const std::string line = chat::AgentLineHtml(
                "Anna <B>",
                chat::BuildVisitorHtml(c.plain, c.rtf, formatted, chat::HtmlMode::kEscaped));
            EXPECT_EQ(qm::SanitizeChatHtml(line, qm::ChatMarkup::AgentLine), line) << line;
        }
    }
}

}  // namespace
