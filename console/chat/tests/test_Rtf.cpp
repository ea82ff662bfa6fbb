// The chat's RTF writer and reader, their round trip, the writer's output through the converter,
// and the transcript's three line forms.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "console/chat/RTF_HTMLConverter.h"
#include "console/chat/Rtf.h"
#include "console/chat/TranscriptLines.h"

namespace chat {

// How a document shows in a failed expectation.
void PrintTo(const RichDocument& document, std::ostream* out) {
    // GoogleTest finds this function by argument-dependent lookup, so it has to stay in the
    // namespace of RichDocument. Elsewhere a failed comparison would no longer use it.
    for (const RichParagraph& p : document.paragraphs) {
        *out << "\n  [indent " << p.format.startIndentTwips << " after " << p.format.spaceAfterTwips
             << "]";
        // The colour is printed when one is set, whatever its value, so an explicit black can be
        // told from the automatic colour in a failure.
        for (const RichRun& r : p.runs) {
            *out << " {" << (r.IsPicture() ? "picture " + std::to_string(r.emoticon) : r.text)
                 << " | " << r.format.face << " " << r.format.sizeTwips
                 << (r.format.bold ? " b" : "") << (r.format.italic ? " i" : "")
                 << (r.format.underline ? " u" : "") << (r.format.strikeOut ? " s" : "")
                 << (r.format.color ? " color " + std::to_string(*r.format.color) : "") << "}";
        }
    }
}

}  // namespace chat

namespace {

using chat::CharFormat;
using chat::RichDocument;
using chat::RichParagraph;
using chat::RichRun;

// Sizes are in twips, 20 to the point: 200 is 10 pt, which RTF's half points write as \fs20.
CharFormat Face(const std::string& face, int twips) {
    CharFormat f;
    f.face = face;
    f.sizeTwips = twips;
    return f;
}

// Sets all four flags, so those left out are switched off even if f had them on. f is a copy, and
// the shared constants stay as they are.
CharFormat With(CharFormat f, bool bold, bool italic = false, bool underline = false,
                bool strike = false) {
    f.bold = bold;
    f.italic = italic;
    f.underline = underline;
    f.strikeOut = strike;
    return f;
}

// A format that never passes through here has no colour set, which stands for the automatic one.
CharFormat Colored(CharFormat f, chat::ColorValue color) {
    f.color = color;
    return f;
}

// The -1 in the emoticon field marks a run of text.
RichRun Text(const std::string& text, const CharFormat& f) {
    return RichRun{text, -1, f};
}

// A picture run has no text, only its number: 0 is the picture for ":)" and 4 the one for ";)".
RichRun Pic(int n, const CharFormat& f) {
    return RichRun{"", n, f};
}

// The document with neighbouring runs of one format joined, as a reader gives them back.
RichDocument Merged(const RichDocument& document) {
    // The reader cannot tell where one run ended and an equal one began, so expectations are
    // joined the same way before they are compared.
    RichDocument merged;
    for (const RichParagraph& paragraph : document.paragraphs) {
        RichParagraph joined{paragraph.format, {}};
        for (const RichRun& run : paragraph.runs) {
            // The comparison is with the run already joined, so a whole chain of equal runs
            // becomes one. Sample's two red Times runs give a single "café € Ж". A picture is
            // never joined, as its number would be lost.
            if (!joined.runs.empty() && !run.IsPicture() && !joined.runs.back().IsPicture() &&
                joined.runs.back().format == run.format) {
                joined.runs.back().text += run.text;
            } else {
                joined.runs.push_back(run);
            }
        }
        merged.paragraphs.push_back(joined);
    }
    return merged;
}

const CharFormat kArial = Face("Arial", 200);
const CharFormat kTimes = Face("Times New Roman", 240);
const chat::ColorValue kRed = chat::MakeColor(255, 0, 0);

// The first paragraph needs a bold switch and escapes for backslash and braces. The second has a
// character the code page shares with Latin-1, one at 0x80 and one it lacks, split over two runs
// of the same format.
RichDocument Sample() {
    return RichDocument{{RichParagraph{{},
                                       {Text("Hello ", kArial), Text("bold", With(kArial, true)),
                                        Text(" \\x{y}", kArial)}},
                         RichParagraph{{},
                                       {Text("caf\xc3\xa9 \xe2\x82\xac", Colored(kTimes, kRed)),
                                        Text(" \xd0\x96", Colored(kTimes, kRed))}}}};
}

TEST(Rtf, TheWritersDialectAndTheConverterReadingIt) {
    const std::string rtf = chat::WriteRtf(Sample());
    EXPECT_EQ(rtf,
              "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 "
              "Arial;}{\\f1\\fnil\\fcharset0 Times New Roman;}}\r\n"
              "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
              "\\viewkind4\\uc1\\pard\\f0\\fs20 Hello \\b bold\\b0  \\\\x\\{y\\}\\par\r\n"
              "\\cf1\\f1\\fs24 caf\\'e9 \\'80 \\u1046\\'3f\\par\r\n}");
    // The loop variable is unsigned because a signed char above 0x7F is negative and would pass
    // the comparison.
    for (unsigned char c : rtf) {
        EXPECT_LT(c, 0x80) << "the RTF is plain ASCII";
    }
    CRTF_HTMLConverter converter;
    converter.Convert(rtf);
    const auto font = [](const char* size, const char* face, const char* color) {
        return std::string("<font style = \"font-size: ") + size + "pt; font-family:" + face +
               ";\" color = \"" + color + "\">";
    };
    EXPECT_EQ(converter.GetHTML(),
              "    \r\n\r\n" + font("10", "Arial", "#000000") + font("10", "Arial", "#000000") +
                  "Hello <b>bold</b> \\x{y}\r\n" + font("10", "Arial", "#ff0000") +
                  font("10", "Times New Roman", "#ff0000") +
                  font("12", "Times New Roman", "#ff0000") + "caf&#xe9; &#x20ac; &#1046;\r\n\r\n");
}

TEST(Rtf, WhatTheWriterWritesTheReaderReadsBack) {
    const CharFormat mixed = With(kArial, true, true, true, true);
    const std::vector<RichDocument> documents = {
        Sample(),
        RichDocument{{RichParagraph{{}, {Text("one line", kArial)}}}},
        RichDocument{
            {RichParagraph{{},
                           {Text("a", mixed), Text("b", With(kArial, false, true)),
                            Text("c", kArial), Text("d", With(kArial, false, false, true))}}}},
        // The automatic colour and an explicit black are different colours.
        RichDocument{
            {RichParagraph{{},
                           {Text("auto", kArial), Text("black", Colored(kArial, chat::kColorBlack)),
                            Text("auto", kTimes)}}}},
        // Empty paragraphs in the middle and at the end.
        RichDocument{{RichParagraph{{}, {Text("a", kArial)}}, RichParagraph{},
                      RichParagraph{{}, {Text("b", kArial)}}, RichParagraph{}}},
        RichDocument{{RichParagraph{
            {}, {Text("tab\there \xc3\xbf \xf0\x9f\x98\x80 }{\\", Face("DejaVu Sans", 180))}}}},
    };
    // The structure is compared with the merged document, because equal neighbours come back as
    // one run. The plain text needs no merging, since joining runs does not change it.
    for (const RichDocument& document : documents) {
        const std::string rtf = chat::WriteRtf(document);
        EXPECT_EQ(chat::ReadRtf(rtf), Merged(document)) << rtf;
        EXPECT_EQ(chat::RtfToPlainText(rtf), document.PlainText()) << rtf;
    }
    // A picture goes as its code, and comes back as text.
    const RichDocument pictures{{RichParagraph{{}, {Text("hi ", kArial), Pic(4, kArial)}}}};
    // This document cannot join the list above: its picture would come back as a text run and the
    // structures would differ.
    EXPECT_EQ(chat::RtfToPlainText(chat::WriteRtf(pictures)), "hi ;)");
}

TEST(Rtf, AnotherConsolesRtfIsReadForItsTextAndFormatsOnly) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\nouicompat\\deflang1049{\\fonttbl{\\f0\\fnil"
        "\\fcharset204 Calibri;}{\\f1\\fnil\\fcharset0 Segoe UI Emoji;}}\r\n"
        "{\\colortbl ;\\red0\\green0\\blue255;}\r\n"
        "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
        "\\pard\\sa200\\sl276\\slmult1\\cf1\\b\\f0\\fs22\\'cf\\'f0\\'e8\\b0 v\\u1105?t "
        "{\\field{\\*\\fldinst{HYPERLINK \"http://x\"}}{\\fldrslt{\\ul\\cf2 link}}}"
        "\\f1\\u-10179?\\u-8704?\\par\r\n"
        "{\\pict\\wmetafile8\\picw1 0102ff}{\\object\\objemb{\\*\\objdata 0102}}hidden? no\\par\r\n"
        "}";
    const chat::ColorValue blue = chat::MakeColor(0, 0, 255);
    const CharFormat calibri = Colored(Face("Calibri", 220), blue);
    const CharFormat emoji = Colored(Face("Segoe UI Emoji", 220), blue);
    // \cf2 is not in the table, which ends at entry 1, so the link has no colour. Closing its
    // group brings the blue back for the emoji.
    const CharFormat link = With(Face("Calibri", 220), false, false, true);
    const RichDocument expected{
        {RichParagraph{
             {},
             {Text("\xd0\x9f\xd1\x80\xd0\xb8", With(calibri, true)), Text("v\xd1\x91t ", calibri),
              Text("link", link), Text("\xf0\x9f\x98\x80", emoji)}},
         RichParagraph{{}, {Text("hidden? no", emoji)}}}};
    EXPECT_EQ(chat::ReadRtf(rtf), expected);

    // Deep nesting is bounded: what lies beyond the bound is not text.
    std::string deep = "{\\rtf1 a";
    // The opening braces are all matched, so the reader has to count its way out of the skipped
    // part to find " b" again.
    deep += std::string(5000, '{') + "x" + std::string(5000, '}') + " b}";
    EXPECT_EQ(chat::RtfToPlainText(deep), "a b");
}

TEST(Rtf, WhatAFormatWordAsksForIsHeldToWhatTheFormatBarOffers) {
    struct FormatCase {
        const char* what;
        std::string rtf;
        CharFormat format;
    };
    // What the reader starts from when the RTF names no font and no size: an empty face and 12 pt.
    const CharFormat plain = Face("", 240);
    // Sizes are held to 160 to 480 twips, 8 to 24 pt, and numbers too large for an int must end at
    // the upper limit instead of wrapping. Font names are held to 31 bytes: after 30 letters the
    // two bytes of é would make 32, so the whole character goes. Colour parts are clamped, which
    // turns 300, -5 and 99999999999 into 255, 0 and 255.
    for (const FormatCase& c : std::vector<FormatCase>{
             {"a huge size", "{\\rtf1\\ansi {\\fs400000 HUGE}}", Face("", 480)},
             {"a size past the range of int", "{\\rtf1 {\\fs99999999999999 HUGE}}", Face("", 480)},
             {"the largest int", "{\\rtf1 {\\fs2147483647 HUGE}}", Face("", 480)},
             {"a tiny size", "{\\rtf1 {\\fs1 HUGE}}", Face("", 160)},
             {"sizes within the range stay", "{\\rtf1 {\\fs22 HUGE}}", Face("", 220)},
             {"a long font name is cut",
              "{\\rtf1{\\fonttbl{\\f0 " + std::string(40, 'A') + std::string(100, 'B') +
                  ";}}\\f0 HUGE}",
              Face(std::string(31, 'A'), 240)},
             {"a name is cut on a character",
              "{\\rtf1{\\fonttbl{\\f0 " + std::string(30, 'A') + "\\'e9;}}\\f0 HUGE}",
              Face(std::string(30, 'A'), 240)},
             {"colour parts stay bytes",
              "{\\rtf1{\\colortbl ;\\red300\\green-5\\blue99999999999;}\\cf1 HUGE}",
              Colored(plain, chat::MakeColor(255, 0, 255))},
         }) {
        const RichDocument read = chat::ReadRtf(c.rtf);
        // The paragraph count is asserted first, so a wrong split stops the test with the name of
        // the case.
        ASSERT_EQ(read.paragraphs.size(), 1u) << c.what;
        EXPECT_EQ(read, (RichDocument{{RichParagraph{{}, {Text("HUGE", c.format)}}}})) << c.what;
    }
    // A \u number out of UTF-16's range is no character; its fallback still goes.
    EXPECT_EQ(chat::RtfToPlainText("{\\rtf1 a\\u2147483647?b\\u99999999999?c}"), "abc");
}

TEST(Rtf, AReceivedRichTextIsBoundedWhereverItAsksForMore) {
    const std::string cut = chat::kCutMark;
    // These limits apply only when they are passed in; the calls without a second argument read a
    // document of any length.
    const auto received = [](const std::string& rtf) {
        return chat::ReadRtf(rtf, chat::kReceivedRtfBounds);
    };
    // Counts code points, not bytes.
    const auto characters = [](const std::string& text) { return qm::Utf8ToUtf32(text).size(); };

    // Text: 4096 characters, then the mark.
    const RichDocument longText = received("{\\rtf1 " + std::string(3'000'000, 'x') + "}");
    // The RTF is also longer than the 64 KiB that are read, but the text limit is reached first
    // and a single mark is expected.
    ASSERT_EQ(longText.paragraphs.size(), 1u);
    EXPECT_EQ(longText.PlainText(), std::string(4096, 'x') + cut);
    // Exactly at the bound nothing is cut.
    EXPECT_EQ(
        chat::RtfToPlainText("{\\rtf1 " + std::string(4096, 'y') + "}", chat::kReceivedRtfBounds),
        std::string(4096, 'y'));

    // Three million groups: none of them costs a level of its own, and the text around them
    // stays.
    const std::string braces =
        "{\\rtf1 a" + std::string(3'000'000, '{') + "x" + std::string(3'000'000, '}') + " b}";
    EXPECT_EQ(chat::RtfToPlainText(braces), "a b");
    // With the limits on, the 64 KiB end among the opening braces, so neither "x" nor " b" is
    // reached and the mark follows "a".
    EXPECT_EQ(received(braces).PlainText(), "a" + cut);

    // The RTF read: 64 KiB, the rest cut even where it is no text.
    std::string padded = "{\\rtf1 head{\\*\\generator " + std::string(70'000, 'g') + "} tail}";
    // The 70,000 letters run past 65,536 bytes, so reading stops inside the skipped group. "tail"
    // is lost, and the mark shows it.
    EXPECT_EQ(received(padded).PlainText(), "head" + cut);

    // Paragraphs: 256; a last \par at the bound cuts nothing.
    std::string lines = "{\\rtf1 ";
    for (int n = 0; n < 1000; ++n) {
        lines += "l\\par ";
    }
    const RichDocument many = received(lines + "}");
    ASSERT_EQ(many.paragraphs.size(), 256u);
    // The mark joins the last run of paragraph 256 and does not open a paragraph of its own.
    EXPECT_EQ(many.paragraphs.back().runs.back().text, "l" + cut);
    std::string exact = "{\\rtf1 ";
    for (int n = 0; n < 256; ++n) {
        exact += "l\\par ";
    }
    // The last \par ends paragraph 256 without starting another, so there is nothing to cut and no
    // mark.
    const RichDocument full = received(exact + "}");
    EXPECT_EQ(full.paragraphs.size(), 256u);
    EXPECT_EQ(full.PlainText().find(cut), std::string::npos);

    // Runs: 512; the text beyond goes on in the last run's format.
    std::string formats = "{\\rtf1 ";
    for (int n = 0; n < 2000; ++n) {
        // Bold flips at every letter, so each "r" would be a run of its own. The whole is about
        // 9,000 bytes and 2,000 characters, below the other limits.
        formats += n % 2 == 0 ? "\\b r" : "\\b0 r";
    }
    const RichDocument runs = received(formats + "}");
    ASSERT_EQ(runs.paragraphs.size(), 1u);
    EXPECT_EQ(runs.paragraphs[0].runs.size(), 512u);
    // No character is lost and no mark added: the 1,488 letters after run 512 are appended to it.
    EXPECT_EQ(characters(runs.PlainText()), 2000u);
}

TEST(TranscriptLines, AReceivedLineIsBoundedInTextAndPictures) {
    const std::string cut = chat::kCutMark;
    std::string smiles;
    for (int n = 0; n < 100; ++n) {
        smiles += ":) ";
    }
    const auto pictures = [](const RichDocument& line) {
        size_t count = 0;
        for (const RichParagraph& paragraph : line.paragraphs) {
            for (const RichRun& run : paragraph.runs) {
                count += run.IsPicture() ? 1 : 0;
            }
        }
        return count;
    };
    // The 100 smileys are only 300 characters, so the picture limit alone applies. Those after the
    // 64th stay in the line as their codes.
    const RichDocument rich = chat::MakeRtfMessageLine("", "Ann", "{\\rtf1 " + smiles + "}");
    EXPECT_EQ(pictures(rich), 64u);
    EXPECT_NE(rich.PlainText().find(":) :)"), std::string::npos);
    const RichDocument plain = chat::MakeMessageLine("Zoe", smiles, true, "");
    EXPECT_EQ(pictures(plain), 64u);

    // A plain message of 3 MB: its first 4096 characters, then the mark.
    const RichDocument huge = chat::MakeMessageLine("Zoe", std::string(3'000'000, 'z'), true, "");
    // The two blanks in front belong to the line, not to the message, and do not count towards the
    // 4096.
    EXPECT_EQ(huge.paragraphs.back().runs.back().text, "  " + std::string(4096, 'z') + cut);
    const RichDocument hugeRtf = chat::MakeRtfMessageLine(
        "", "Ann", "{\\rtf1\\ansi {\\fs400000 " + std::string(3'000'000, 'H') + "}}");
    // Here the last run has no blanks in front, because in a rich line they are a separate run in
    // the name's format. The size is held to 480 as in any RTF that is read.
    const RichRun& last = hugeRtf.paragraphs.back().runs.back();
    EXPECT_EQ(last.text, std::string(4096, 'H') + cut);
    EXPECT_EQ(last.format.sizeTwips, 480);
    // A system line that quotes what someone sent (a pushed address, say) too.
    EXPECT_EQ(chat::MakeSystemLine(std::string(100'000, 's')).paragraphs.back().runs.back().text,
              "  " + std::string(4096, 's') + cut);
}

TEST(TranscriptLines, TheThreeFormsAsData) {
    const CharFormat start = CharFormat{};
    EXPECT_EQ(start.face, "MS Sans Serif");
    EXPECT_EQ(start.sizeTwips, 200);
    const CharFormat green = Colored(With(start, true), chat::kColorSystemGreen);
    // The heading is bold, the text below it bold, italic and underlined in the same green.
    EXPECT_EQ(
        chat::MakeSystemLine("The chat has ended"),
        (RichDocument{
            {RichParagraph{{10, 0}, {Text("System:", green)}},
             RichParagraph{{0, 0}, {Text("  The chat has ended", With(green, true, true))}}}}));

    const CharFormat blue = Colored(With(start, true), chat::kColorRemoteBlue);
    // The blanks at both ends of the message are dropped, and the smiley splits the text into two
    // runs around picture 0. The time, when given, stands in brackets before the name.
    EXPECT_EQ(chat::MakeMessageLine("Bob", " hello  :)  world ", true, "10:00"),
              (RichDocument{
                  {RichParagraph{{10, 35}, {Text("[10:00] Bob:", blue)}},
                   RichParagraph{
                       {0, 35}, {Text("  hello  ", blue), Pic(0, blue), Text("  world", blue)}}}}));
    // Without a name and a time there is no heading paragraph. The false here selects black where
    // true gave the remote blue.
    EXPECT_EQ(chat::MakeMessageLine("", "x", false, ""),
              (RichDocument{{RichParagraph{
                  {0, 35}, {Text("  x", Colored(With(start, true), chat::kColorBlack))}}}}));

    const CharFormat grey = Colored(With(start, true), chat::kColorOwnName);
    const std::string rtf =
        chat::WriteRtf(RichDocument{{RichParagraph{{}, {Text("hi :) x-c:)", kArial)}},
                                     RichParagraph{{}, {Text(";)", kArial)}}}});
    // The text keeps the sender's Arial, while the heading and the leading blanks are in the
    // name's grey. Only the first paragraph gets those blanks. The ":)" stuck to "x-c" stays text;
    // the one standing alone becomes a picture.
    EXPECT_EQ(chat::MakeRtfMessageLine("", "Ann", rtf),
              (RichDocument{{RichParagraph{{10, 35}, {Text("Ann:", grey)}},
                             RichParagraph{{0, 35},
                                           {Text("  ", grey), Text("hi ", kArial), Pic(0, kArial),
                                            Text(" x-c:)", kArial)}},
                             RichParagraph{{0, 35}, {Pic(4, kArial)}}}}));
}

TEST(TranscriptLines, AnAddressShowsTheFormatCharactersThatWouldHideWhatItOpens) {
    // U+202E makes what follows display from right to left, so "gpj.exe" would look like
    // "exe.jpg".
    const std::string override = "\u202E";
    const std::string text =
        "see http://a.example/" + override + "gpj.exe and " + override + "olleh";
    const std::string shown = "see http://a.example/[U+202E]gpj.exe and " + override + "olleh";
    // Inside the address the character is spelled out; before "olleh", outside it, it stays. A
    // plain message doubles the blanks around "and", so this cannot compare with shown as the RTF
    // case below does.
    EXPECT_NE(chat::MakeMessageLine("Zoe", text, true, "")
                  .PlainText()
                  .find("http://a.example/[U+202E]gpj.exe  and  " + override + "olleh"),
              std::string::npos);
    // In RTF, across runs of different formats.
    const RichDocument rich = chat::MakeRtfMessageLine(
        "", "Ann", "{\\rtf1 see http://a.example/{\\b \\u8238?gpj}.exe and \\u8238?olleh}");
    EXPECT_NE(rich.PlainText().find(shown), std::string::npos) << rich.PlainText();
    EXPECT_NE(chat::MakeSystemLine("Opened pushed URL: http://b.example/\u200Bx")
                  .PlainText()
                  .find("http://b.example/[U+200B]x"),
              std::string::npos);
}

}  // namespace

TEST(TranscriptLines, SaveChatOffersTheVisitorsNameAndTheDate) {
    // 2024-05-01 12:00 UTC: the same date in every time zone the tests pin.
    const time_t when = 1714564800;
    // A trailing " *" and enclosing parentheses are removed. A slash and a tab become "_", while
    // blanks and non-ASCII letters stay. A caption that is empty or only dots falls back to
    // "Chat".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zoe", "Zoe 2024-05-01.rtf"},
        {"Zoe *", "Zoe 2024-05-01.rtf"},
        {"(Ada Lovelace)", "Ada Lovelace 2024-05-01.rtf"},
        {"Zo\xc3\xab a/b\tc", "Zo\xc3\xab a_b_c 2024-05-01.rtf"},
        {"", "Chat 2024-05-01.rtf"},
        {"..", "Chat 2024-05-01.rtf"},
    };
    for (const auto& [caption, name] : cases) {
        EXPECT_EQ(chat::SavedChatFileName(caption, when), name) << caption;
    }
}
