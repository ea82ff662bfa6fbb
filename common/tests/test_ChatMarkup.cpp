/*
 * Feeds chat markup through SanitizeChatHtml and compares the result with the exact text expected.
 * One table serves two tests: the first checks each entry under both profiles, AgentLine and
 * Transcript, and the second feeds each result in again and expects no change. A third test makes
 * the same kind of comparison on UTF-16 text. A new table entry is therefore covered by both table
 * tests without further code.
 */
#include <gtest/gtest.h>

#include "common/ChatMarkup.h"

using qm::ChatMarkup;
using qm::SanitizeChatHtml;

namespace {

// The text in what is printed when a comparison fails, so it has to tell the entry apart from the
// others.
struct MarkupCase {
    const char* what;
    const char* html;
    const char* line;        // as an agent's line
    const char* transcript;  // as a stored transcript; null: as the line
};

// A complete tag that is refused turns into visible text, with angle brackets and double quotes
// escaped but apostrophes kept; a refused link instead loses its tags and keeps its text. One bad
// attribute refuses the whole tag, and its end tag is then a stray one and escaped too. Elements
// still open at the end are closed, innermost first. In text, a reference with its semicolon
// stays, while one without it has its ampersand escaped. The profiles differ for a div with just a
// class and for a closed comment: the transcript keeps the first and drops the second, the agent's
// line escapes both.
const MarkupCase kCases[] = {
    {"plain text", "hello", "hello", nullptr},
    {"the console's line",
     "<font class='Agent'>Anna: </font><font style = \"font-size: 10pt; font-family:Arial;\" "
     "color = \"#000000\"><b>Hi</b> <i>there</i> <u>x</u></font><br />",
     "<font class='Agent'>Anna: </font><font style = \"font-size: 10pt; font-family:Arial;\" "
     "color = \"#000000\"><b>Hi</b> <i>there</i> <u>x</u></font><br />",
     nullptr},
    {"a link and an emoticon",
     "<a target=\"_blank\" href=\"https://ex.test/?a=1&amp;b=2\">https://ex.test/?a=1&amp;b=2</a>"
     "<IMG SRC='qmimg/emoticon0.gif' ALT=':)'>",
     "<a target=\"_blank\" href=\"https://ex.test/?a=1&amp;b=2\">https://ex.test/?a=1&amp;b=2</a>"
     "<IMG SRC='qmimg/emoticon0.gif' ALT=':)'>",
     nullptr},
    {"mailto and ftp links", "<a href=\"mailto:a@b.test\">m</a><a href='FTP://f.test/'>f</a>",
     "<a href=\"mailto:a@b.test\">m</a><a href='FTP://f.test/'>f</a>", nullptr},
    {"script element", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
     nullptr},
    {"script split by a tag", "<scr<b>ipt>x", "&lt;scr<b>ipt&gt;x</b>", nullptr},
    {"onerror on a picture", "<img src=\"qmimg/x.gif\" onerror=\"alert(1)\">",
     "&lt;img src=&quot;qmimg/x.gif&quot; onerror=&quot;alert(1)&quot;&gt;", nullptr},
    {"event handler on bold", "<b onmouseover='alert(1)'>x</b>",
     "&lt;b onmouseover='alert(1)'&gt;x&lt;/b&gt;", nullptr},
    {"javascript link keeps its text", "<a href=\"javascript:alert(1)\">click</a>", "click",
     nullptr},
    {"javascript hidden in references", "<a href=\"jav&#x61;script&colon;alert(1)\">c</a>", "c",
     nullptr},
    {"javascript behind a blank", "<a href=\" javascript:alert(1)\">c</a>", "c", nullptr},
    {"javascript with a tab", "<a href=\"java\tscript:alert(1)\">c</a>", "c", nullptr},
    {"link to another window name", "<a href=\"http://x.test/\" target=\"_top\">c</a>", "c",
     nullptr},
    {"unquoted address", "<a href=http://x.test/>c</a>", "c", nullptr},
    {"data picture", "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
     "&lt;img src=&quot;data:image/svg+xml,&lt;svg onload=alert(1)&gt;&quot;&gt;", nullptr},
    {"outside picture", "<img src=\"http://evil.test/p.gif\">",
     "&lt;img src=&quot;http://evil.test/p.gif&quot;&gt;", nullptr},
    {"picture out of the folder", "<img src=\"qmimg/../../x.gif\">",
     "&lt;img src=&quot;qmimg/../../x.gif&quot;&gt;", nullptr},
    {"style with a function", "<font style=\"background:url(http://evil.test/)\">x</font>",
     "&lt;font style=&quot;background:url(http://evil.test/)&quot;&gt;x&lt;/font&gt;", nullptr},
    {"style function behind a reference", "<font style=\"font-family:a&#40;b\">x</font>",
     "&lt;font style=&quot;font-family:a&amp;#40;b&quot;&gt;x&lt;/font&gt;", nullptr},
    {"colour that is no colour", "<font color=\"red;x:y\">x</font>",
     "&lt;font color=&quot;red;x:y&quot;&gt;x&lt;/font&gt;", nullptr},
    {"unclosed elements close at the end", "<b><i>x", "<b><i>x</i></b>", nullptr},
    {"unclosed link closes at the end", "<a href=\"http://x.test/\">x",
     "<a href=\"http://x.test/\">x</a>", nullptr},
    {"stray end tags", "</b>x</font></div>", "&lt;/b&gt;x&lt;/font&gt;&lt;/div&gt;",
     "&lt;/b&gt;x&lt;/font&gt;&lt;/div&gt;"},
    {"mis-nested elements", "<b><i>x</b>y</i>", "<b><i>x</b>y</i>", nullptr},
    {"tag never ended", "<b onclick=\"x\"", "&lt;b onclick=\"x\"", nullptr},
    {"quote never ended", "<font class='x>y", "&lt;font class='x&gt;y", nullptr},
    {"iframe and meta refresh",
     "<iframe src=\"http://evil.test\"></iframe><meta http-equiv=\"refresh\" content=\"0\">",
     "&lt;iframe src=&quot;http://evil.test&quot;&gt;&lt;/iframe&gt;&lt;meta "
     "http-equiv=&quot;refresh&quot; content=&quot;0&quot;&gt;",
     nullptr},
    {"entities stay, a bare ampersand is escaped", "a &amp; b &#60; &#x3c; &nbsp; & c &#60 d",
     "a &amp; b &#60; &#x3c; &nbsp; &amp; c &amp;#60 d", nullptr},
    {"references do not make markup", "&lt;script&gt;", "&lt;script&gt;", nullptr},
    {"comment", "a<!-- Chat Ended -->b", "a&lt;!-- Chat Ended --&gt;b", "ab"},
    {"comment left open", "a<!-- b", "a&lt;!-- b", "a&lt;!-- b"},
    {"system line", "<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;joined</div>",
     "&lt;div class='SystemMsg'&gt;<img src=\"qmimg/ind.gif\"/>&nbsp;joined&lt;/div&gt;",
     "<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;joined</div>"},
    {"visitor line",
     "<font class='Visitor'>V: </font><font class='VisitorMsg'>&lt;b&gt;</font><br>",
     "<font class='Visitor'>V: </font><font class='VisitorMsg'>&lt;b&gt;</font><br>", nullptr},
    {"div with a handler", "<div class='x' onclick='y'>z</div>",
     "&lt;div class='x' onclick='y'&gt;z&lt;/div&gt;",
     "&lt;div class='x' onclick='y'&gt;z&lt;/div&gt;"},
    {"upper-case script", "<SCRIPT SRC=//evil.test></SCRIPT>",
     "&lt;SCRIPT SRC=//evil.test&gt;&lt;/SCRIPT&gt;", nullptr},
    {"duplicate attribute", "<img src=\"qmimg/a.gif\" src=\"http://evil.test/\">",
     "&lt;img src=&quot;qmimg/a.gif&quot; src=&quot;http://evil.test/&quot;&gt;", nullptr},
    {"lone angle brackets", "1 < 2 > 0", "1 &lt; 2 &gt; 0", nullptr},
    {"svg", "<svg/onload=alert(1)>", "&lt;svg/onload=alert(1)&gt;", nullptr},
};

}  // namespace

// Both profiles run on each entry, so a rule meant for transcripts alone, such as the one for div,
// cannot slip into agents' lines unnoticed.
TEST(ChatMarkup, KeepsOnlyTheConsolesMarkup) {
    for (const MarkupCase& c : kCases) {
        EXPECT_EQ(SanitizeChatHtml(std::string(c.html), ChatMarkup::AgentLine), c.line) << c.what;
        EXPECT_EQ(SanitizeChatHtml(std::string(c.html), ChatMarkup::Transcript),
                  c.transcript != nullptr ? c.transcript : c.line)
            << c.what;
    }
}

// Escaping is where this could fail: if the ampersand of an escaped bracket were escaped again,
// each pass would lengthen the text. The test also shows that the end tags added for open elements
// are accepted as input.
TEST(ChatMarkup, WhatItKeepsComesThroughASecondTimeUnchanged) {
    for (const MarkupCase& c : kCases) {
        for (ChatMarkup profile : {ChatMarkup::AgentLine, ChatMarkup::Transcript}) {
            // Both passes need the same profile: a div kept in a transcript would be escaped by
            // the rules for an agent's line.
            const std::string once = SanitizeChatHtml(std::string(c.html), profile);
            EXPECT_EQ(SanitizeChatHtml(once, profile), once) << c.what;
        }
    }
}

// Accented letters, a Chinese character and U+1F600, which takes two UTF-16 units, must come out
// whole, neither escaped nor split, while the script tag after them is still turned into text.
TEST(ChatMarkup, WideTextKeepsCharactersOutsideAscii) {
    const std::u16string line = u"<b>\u00e9t\u00e9 \u4e2d\U0001F600</b><script>";
    EXPECT_EQ(SanitizeChatHtml(line, ChatMarkup::AgentLine),
              u"<b>\u00e9t\u00e9 \u4e2d\U0001F600</b>&lt;script&gt;");
}
