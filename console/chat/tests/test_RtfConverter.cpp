// The RTF-to-HTML converter: its worked example byte for byte, its refusals, and how it reads
// control words, escapes, groups and tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/chat/RTF_HTMLConverter.h"

namespace {

// Each call uses a new converter, so no case can see the code page or tables of another. A refused
// document gives an empty string.
std::string Convert(const std::string& rtf) {
    CRTF_HTMLConverter converter;
    converter.Convert(rtf);
    return converter.GetHTML();
}

// The blanks around the equals signs are part of the output being compared. The tag is never
// closed; a later one simply takes over.
std::string Font(const std::string& size, const std::string& face, const std::string& color) {
    return "<font style = \"font-size: " + size + "pt; font-family:" + face + ";\" color = \"" +
           color + "\">";
}

TEST(RtfConverter, TheWorkedExampleByteForByte) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 "
        "Arial;}{\\f1\\froman\\fcharset0 Times New Roman;}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
        "\\viewkind4\\uc1\\pard\\f0\\fs20 Hello \\b bold\\b0  \\i italic\\i0  \\ul "
        "under\\ulnone\\par\r\n"
        "\\cf1\\f1\\fs24 caf\\'e9 au lait\\cf0\\f0\\fs20\\par\r\n"
        "}\r\n";
    const std::string arial10 = Font("10", "Arial", "#000000");
    // The two line ends after the four blanks are those behind the font table and the colour
    // table. \f0 and \fs20 then write a tag each, here the same one twice. Going back with
    // \cf0\f0\fs20 takes three more, changing colour, face and size in turn. The line end after
    // the closing brace is not in the result.
    const std::string html =
        "    \r\n\r\n" + arial10 + arial10 + "Hello <b>bold</b> <i>italic</i> <u>under</u>\r\n" +
        Font("10", "Arial", "#ff0000") + Font("10", "Times New Roman", "#ff0000") +
        Font("12", "Times New Roman", "#ff0000") + "caf&#xe9; au lait" +
        Font("12", "Times New Roman", "#000000") + Font("12", "Arial", "#000000") + arial10 +
        "\r\n\r\n";
    EXPECT_EQ(Convert(rtf), html);
    // Checks the helper itself against a literal, as the other expectations are built with it.
    EXPECT_EQ(arial10,
              "<font style = \"font-size: 10pt; font-family:Arial;\" color = \"#000000\">");

    // The converter keeps no state between conversions but its result.
    CRTF_HTMLConverter converter;
    // The second run must replace the first result, not add to it, and a refused document must
    // clear it.
    converter.Convert(rtf);
    converter.Convert(rtf);
    EXPECT_EQ(converter.GetHTML(), html);
    converter.Convert("{\\rtf}");
    EXPECT_EQ(converter.GetHTML(), "");
}

TEST(RtfConverter, Refusals) {
    struct Case {
        const char* what;
        std::string rtf;
        std::string html;
    };
    // "{\rtf1}" with its seven characters is the least that is accepted. One CR LF at the end is
    // taken off before the closing brace is looked for; after two, the text still does not end in
    // a brace.
    for (const Case& c : std::vector<Case>{
             {"the shortest document", "{\\rtf1}", "    \r\n"},
             {"one trailing CR LF goes", "{\\rtf1}\r\n", "    \r\n"},
             {"two trailing CR LF are refused", "{\\rtf1 x}\r\n\r\n", ""},
             {"too short", "{\\rtf}", ""},
             {"not rtf1", "{\\rtf2 x}", ""},
             {"text before", "x{\\rtf1}", ""},
             {"no closing brace", "{\\rtf1 x", ""},
             {"empty", "", ""},
         }) {
        EXPECT_EQ(Convert(c.rtf), c.html) << c.what;
    }
}

TEST(RtfConverter, WordsEscapesAndGroups) {
    const std::string arial10red = Font("10", "Arial", "#ff0000");
    struct Case {
        const char* what;
        std::string body;  // inside "{\rtf1 " and "}"
        std::string html;  // between the four blanks and the final CR LF
    };
    for (const Case& c : std::vector<Case>{
             {"a hex escape keeps the blank after it", "caf\\'e9 x", "caf&#xe9; x"},
             {"a hex escape is the code page's character", "\\'80", "&#x20ac;"},
             {"the code page of the document counts", "\\ansicpg1251 \\'e9", "&#x439;"},
             {"a Unicode character with its fallback", "\\u8364?x", "&#8364;x"},
             {"a fallback written as a hex escape", "\\u8364\\'80 y", "&#8364; y"},
             {"a negative Unicode number", "\\u-4064?", "&#61472;"},
             {"no fallback after uc0", "\\uc0\\u8364 x", "&#8364;x"},
             {"a surrogate pair is one character", "\\u-10179?\\u-8704?", "&#128512;"},
             {"punctuation after a word stays text", "\\b x\\b0, y", "<b>x</b>, y"},
             {"ul0 writes nothing", "\\ul x\\ul0 y", "<u>xy"},
             {"half points, rounded down", "\\fs17 a\\fs b",
              Font("8", "Arial", "#000000") + "a" + Font("0", "Arial", "#000000") + "b"},
             {"f without digits keeps the face", "\\f x", Font("10", "Arial", "#000000") + "x"},
             {"an unknown font keeps the face", "\\f9 x", Font("10", "Arial", "#000000") + "x"},
             {"alignment writes a font tag", "\\qc x", Font("10", "Arial", "#000000") + "x"},
             {"a colour outside the table keeps the colour", "\\cf5 x",
              Font("10", "Arial", "#000000") + "x"},
             {"a colour table without a blank after its word",
              "{\\colortbl;\\red255\\green0\\blue0;}\\cf1 x", arial10red + "x"},
             {"cf0 of a table that starts with a semicolon is black",
              "{\\colortbl ;\\red255\\green0\\blue0;}\\cf1\\cf0 x",
              arial10red + Font("10", "Arial", "#000000") + "x"},
             {"text inside sub-groups goes",
              "a{\\*\\x hidden}b{\\field{\\*\\fldinst x}{\\fldrslt "
              "y}}c{\\pict 0a0b}d",
              "abcd"},
             {"escaped braces and backslashes are text", "a \\{b\\} \\\\c", "a {b} \\c"},
             {"a lone escaped brace keeps the rest", "a\\{ rest", "a{ rest"},
             {"unknown words give nothing", "\\par\\pard\\plain\\lang1031 x", "x"},
         }) {
        // The blank after \rtf1 ends that word and is not part of the output, so each body starts
        // right after the four blanks.
        EXPECT_EQ(Convert("{\\rtf1 " + c.body + "}"), "    " + c.html + "\r\n") << c.what;
    }
}

TEST(RtfConverter, TablesAndDepth) {
    CRTF_HTMLConverter converter;
    // Font 0 is defined twice and the later name, C, counts. Colour parts keep their low byte, so
    // 300 is 2c and -1 is ff, where chat::ReadRtf would clamp them. The empty entry between the
    // semicolons takes number 2, which makes the blue \cf3.
    converter.Convert(
        "{\\rtf1\\ansicpg1250{\\fonttbl{\\f0 A;}{\\f1\\fnil Bee Sans;}{\\f0 C;}}{\\colortbl "
        ";\\red300\\green-1\\blue7;;\\blue255}\\f1\\cf1 x\\cf3 y\\f0 z}");
    EXPECT_EQ(converter.GetHTML(),
              "    " + Font("10", "Bee Sans", "#000000") + Font("10", "Bee Sans", "#2cff07") + "x" +
                  Font("10", "Bee Sans", "#0000ff") + "y" + Font("10", "C", "#0000ff") + "z\r\n");
    // The head names the code page of the document converted last, so it has to be fetched after
    // Convert.
    EXPECT_NE(converter.GetHTMLHead().find("charset=windows-1250\">\r\n"), std::string::npos);

    // Groups deeper than the bound are dropped, not followed.
    std::string deep = "{\\rtf1 a ";
    for (int i = 0; i < 5000; ++i) {
        deep += "{\\x ";
    }
    // All 5000 groups are closed again, so "b" is back at the outer level and must appear.
    deep += std::string(5000, '}') + "b}";
    EXPECT_EQ(Convert(deep), "    a b\r\n");
}

TEST(RtfConverter, HeadAndTail) {
    CRTF_HTMLConverter converter;
    // Before a conversion the head names code page 1252. GetHTML contains neither head nor tail,
    // so a complete page is the three put together in order.
    EXPECT_EQ(converter.GetHTMLHead(),
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//DE\" "
              "\"http://www.w3.org/TR/html4/loose.dtd\">\r\n<html>\r\n  <head>\r\n     <meta "
              "http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\r\n     "
              "<title></title>\r\n  </head>\r\n  <body>\r\n");
    EXPECT_EQ(converter.GetHTMLTail(), "  </body>\r\n</html>\r\n");
}

}  // namespace
