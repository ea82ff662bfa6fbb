/*
 * Turns one chat entry, be it a system text, a plain message or RTF, into the paragraphs to add to
 * the transcript, and makes the file name for a saved chat. For messages, MessageStart lays out
 * the optional header and an empty last paragraph and hands back the text format; the Make
 * functions then fill that last paragraph, swapping emoticon codes for pictures up to a limit
 * counted per message. Each finished line passes through WithLinksShown, which must come last
 * because it searches the joined text of whole paragraphs for addresses. Nothing is kept between
 * calls.
 */
#include "console/chat/TranscriptLines.h"

#include "common/StringUtil.h"
#include "console/chat/ChatText.h"
#include "console/chat/Rtf.h"
#include "console/core/DisplayText.h"

namespace chat {

namespace {

constexpr int kLineIndentTwips = 10;
constexpr int kMessageSpaceAfterTwips = 35;

CharFormat LineStart() {
    return CharFormat{};
}

// Text of the same format as the last run is joined to it, so callers can add single bytes or
// words without making a run for each. A picture or a change of format starts a new run, with -1
// where a picture run has its emoticon number.
void Append(RichParagraph& paragraph, const std::string& text, const CharFormat& format) {
    if (!paragraph.runs.empty() && !paragraph.runs.back().IsPicture() &&
        paragraph.runs.back().format == format) {
        paragraph.runs.back().text += text;
        return;
    }
    paragraph.runs.push_back(RichRun{text, -1, format});
}

void AppendPicture(RichParagraph& paragraph, size_t emoticon, const CharFormat& format) {
    paragraph.runs.push_back(RichRun{std::string(), static_cast<int>(emoticon), format});
}

// The match is exact, case included; -1 means the word is no code and stays text.
int EmoticonOf(const std::string& word) {
    for (size_t n = 0; n < kEmoticonCodes.size(); ++n) {
        if (word == kEmoticonCodes[n]) {
            return static_cast<int>(n);
        }
    }
    return -1;
}

// The header paragraph of a message, when there is a sender; the paragraph the text goes into.
RichDocument MessageStart(const std::string& sender, const std::string& timeText,
                          ColorValue nameColor, CharFormat& format) {
    RichDocument line;
    // The format is an output too: it leaves here bold and in the name's colour, and the callers
    // write the body with it, changing the colour at most.
    format = LineStart();
    format.bold = true;
    format.color = nameColor;
    const ParaFormat header{kLineIndentTwips, kMessageSpaceAfterTwips};
    if (!sender.empty()) {
        RichParagraph paragraph{header, {}};
        Append(paragraph, (timeText.empty() ? std::string() : "[" + timeText + "] ") + sender + ":",
               format);
        line.paragraphs.push_back(paragraph);
    }
    // Added even without a sender, so callers can rely on paragraphs.back() being the body.
    line.paragraphs.push_back(RichParagraph{{0, kMessageSpaceAfterTwips}, {}});
    return line;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The runs from the first one on with every emoticon code that stands as a whole word replaced
// by its picture, while the line has fewer than kReceivedPictures; the runs before it only tell
// what precedes.
std::vector<RichRun> WithPictures(const std::vector<RichRun>& runs, size_t first,
                                  size_t& pictures) {
    std::string text;
    // Holds, for each byte of the joined text, the index of its run. A picture counts as one
    // non-blank byte, which keeps both in step and stops a code right after a picture from passing
    // as a separate word.
    std::vector<size_t> owner;
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::string piece = runs[r].IsPicture() ? std::string("\x01") : runs[r].text;
        text += piece;
        owner.insert(owner.end(), piece.size(), r);
    }
    std::vector<RichRun> out(runs.begin(), runs.begin() + static_cast<long>(first));
    RichParagraph built;
    built.runs = out;
    size_t i = 0;
    // Skips the bytes of the runs already copied; they remain in the text so that text[i - 1] can
    // look back into them.
    while (i < text.size() && owner[i] < first) {
        ++i;
    }
    while (i < text.size()) {
        const RichRun& run = runs[owner[i]];
        if (run.IsPicture()) {
            built.runs.push_back(run);
            ++i;
            continue;
        }
        int picture = -1;
        size_t length = 0;
        // In the first RTF paragraph the two leading blanks make a code at the start count as a
        // word; in later paragraphs i == 0 does. Once the limit is reached, codes stay as text.
        if ((i == 0 || IsBlank(text[i - 1])) && pictures < kReceivedPictures) {
            for (size_t n = 0; n < kEmoticonCodes.size(); ++n) {
                const std::string_view code = kEmoticonCodes[n];
                const size_t end = i + code.size();
                // The search runs over the joined text, so a code split between two formats is
                // still found; its picture takes the format of the first byte. Near the end
                // compare sees a shorter piece, which cannot equal the code, so text[end] is read
                // within bounds.
                if (text.compare(i, code.size(), code) == 0 &&
                    (end == text.size() || IsBlank(text[end]))) {
                    picture = static_cast<int>(n);
                    length = code.size();
                    break;
                }
            }
        }
        if (picture >= 0) {
            AppendPicture(built, static_cast<size_t>(picture), run.format);
            ++pictures;
            i += length;
            continue;
        }
        // Bytes of one multi-byte character that share a format are joined again by Append.
        Append(built, std::string(1, text[i]), run.format);
        ++i;
    }
    return built.runs;
}

// Length taken from the lead byte alone, so 0xE2 gives 3. A stray continuation byte gives 1, which
// keeps the caller's loop moving.
size_t Utf8Length(unsigned char lead) {
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The paragraph with the invisible format characters inside its addresses shown, so that a
// link shows the address it opens.
void ShowFormatCharactersInLinks(RichParagraph& paragraph) {
    std::string text;
    for (const RichRun& run : paragraph.runs) {
        text += run.IsPicture() ? std::string("\x01") : run.text;
    }
    const std::vector<TextSpan> links = FindLinkSpans(text);
    size_t offset = 0;
    size_t next = 0;
    for (RichRun& run : paragraph.runs) {
        if (run.IsPicture()) {
            ++offset;
            continue;
        }
        std::string shown;
        for (size_t i = 0; i < run.text.size();) {
            const size_t length = Utf8Length(static_cast<unsigned char>(run.text[i]));
            const size_t at = offset + i;
            // Passes the links that end at or before this byte: one with start 2 and length 5
            // covers bytes 2 to 6 and is left behind at 7. The index moves forward across runs,
            // which relies on the links being in text order.
            while (next < links.size() && links[next].start + links[next].length <= at) {
                ++next;
            }
            const std::string piece = run.text.substr(i, length);
            shown += next < links.size() && at >= links[next].start
                         ? console::ShowFormatCharacters(piece)
                         : piece;
            i += length;
        }
        // Must add the old length, before the text is replaced: link positions refer to the
        // original text, and shown may be longer.
        offset += run.text.size();
        run.text = std::move(shown);
    }
}

RichDocument WithLinksShown(RichDocument line) {
    for (RichParagraph& paragraph : line.paragraphs) {
        ShowFormatCharactersInLinks(paragraph);
    }
    return line;
}

}  // namespace

RichDocument MakeSystemLine(const std::string& text) {
    CharFormat format = LineStart();
    format.bold = true;
    format.color = kColorSystemGreen;
    RichParagraph label{{kLineIndentTwips, 0}, {}};
    Append(label, "System:", format);
    format.italic = true;
    RichParagraph body{{0, 0}, {}};
    Append(body, "  " + CutText(text, kReceivedRtfBounds.characters), format);
    return WithLinksShown(RichDocument{{label, body}});
}

RichDocument MakeMessageLine(const std::string& sender, const std::string& text, bool remote,
                             const std::string& timeText) {
    CharFormat format;
    RichDocument line =
        MessageStart(sender, timeText, remote ? kColorRemoteBlue : kColorOwnName, format);
    format.color = remote ? kColorRemoteBlue : kColorBlack;
    RichParagraph& body = line.paragraphs.back();
    Append(body, "  ", format);
    bool firstWord = true;
    size_t pictures = 0;
    // The text is cut before it is split, so the limit counts the sender's characters and not the
    // blanks added here.
    for (const std::string& word : qm::Tokenize(CutText(text, kReceivedRtfBounds.characters))) {
        if (!firstWord) {
            Append(body, "  ", format);
        }
        firstWord = false;
        const int emoticon = pictures < kReceivedPictures ? EmoticonOf(word) : -1;
        if (emoticon >= 0) {
            ++pictures;
            AppendPicture(body, static_cast<size_t>(emoticon), format);
        } else {
            Append(body, word, format);
        }
    }
    return WithLinksShown(std::move(line));
}

RichDocument MakeRtfMessageLine(const std::string& timeText, const std::string& sender,
                                const std::string& rtf) {
    CharFormat format;
    RichDocument line = MessageStart(sender, timeText, kColorOwnName, format);
    Append(line.paragraphs.back(), "  ", format);
    const RichDocument inserted = ReadRtf(rtf, kReceivedRtfBounds);
    size_t pictures = 0;
    for (size_t p = 0; p < inserted.paragraphs.size(); ++p) {
        if (p > 0) {
            line.paragraphs.push_back(RichParagraph{{0, kMessageSpaceAfterTwips}, {}});
        }
        // Taken after the push_back above, which may move the paragraphs. The first RTF paragraph
        // continues the one holding the two blanks, so first is 1 there and 0 in later ones.
        RichParagraph& target = line.paragraphs.back();
        const size_t first = target.runs.size();
        target.runs.insert(target.runs.end(), inserted.paragraphs[p].runs.begin(),
                           inserted.paragraphs[p].runs.end());
        target.runs = WithPictures(target.runs, first, pictures);
    }
    return WithLinksShown(std::move(line));
}

std::string SavedChatFileName(const std::string& tabCaption, time_t when) {
    std::string name = tabCaption;
    // The mark goes first, since it hides the closing parenthesis: "(Zoe) *" becomes "(Zoe)", then
    // "Zoe".
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, " *") == 0) {
        name.resize(name.size() - 2);
    }
    if (name.size() >= 2 && name.front() == '(' && name.back() == ')') {
        name = name.substr(1, name.size() - 2);
    }
    for (char& c : name) {
        // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from being taken
        // for control characters.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '_';
        }
    }
    name = qm::TrimCopy(name);
    if (name.empty() || name == "." || name == "..") {
        name = "Chat";
    }
    std::tm local{};
    localtime_r(&when, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return name + " " + date + ".rtf";
}

}  // namespace chat
