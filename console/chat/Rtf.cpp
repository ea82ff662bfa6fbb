#include "console/chat/Rtf.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "common/StringUtil.h"
#include "common/Utf8Cap.h"
#include "console/chat/ChatText.h"
#include "console/chat/CodePage.h"
#include "console/chat/RtfWord.h"

namespace chat {

// A picture whose number lies outside the code table falls back to the run's text. The feed goes
// before each paragraph but the first, so three paragraphs give two feeds and an empty one still
// leaves its line.
std::string RichDocument::PlainText() const {
    std::string text;
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        if (p > 0) {
            text += '\n';
        }
        for (const RichRun& run : paragraphs[p].runs) {
            text += run.IsPicture() && static_cast<size_t>(run.emoticon) < kEmoticonCodes.size()
                        ? std::string(kEmoticonCodes[run.emoticon])
                        : run.text;
        }
    }
    return text;
}

// --- Writing.

namespace {

std::string EscapeRtfText(const std::string& utf8) {
    std::string out;
    for (char32_t c : qm::Utf8ToUtf32(utf8)) {
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            // The blank ends the control word and readers swallow it; without it, letters after
            // the tab would be read as part of the word.
            out += "\\tab ";
        } else if (c == '\n') {
            out += "\\par\r\n";
        } else if (c < 0x20 || c == 0x7F) {
            // Control characters are not text.
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (std::optional<unsigned char> byte = CodePageByte(kDefaultCodePage, c)) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\'%02x", *byte);
            out += buffer;
        } else {
            std::u16string units = qm::FromUtf8(qm::ToUtf8(std::u32string(1, c)));
            for (char16_t unit : units) {
                out += "\\u" + std::to_string(static_cast<int16_t>(unit)) + "\\'3f";
            }
        }
    }
    return out;
}

}  // namespace

// Both passes must visit the same runs: the second finds each face and colour by its position in
// the lists that the first one built.
std::string WriteRtf(const RichDocument& document) {
    std::vector<std::string> faces;
    std::vector<ColorValue> colors;
    for (const RichParagraph& paragraph : document.paragraphs) {
        for (const RichRun& run : paragraph.runs) {
            if (std::find(faces.begin(), faces.end(), run.format.face) == faces.end()) {
                faces.push_back(run.format.face);
            }
            if (run.format.color &&
                std::find(colors.begin(), colors.end(), *run.format.color) == colors.end()) {
                colors.push_back(*run.format.color);
            }
        }
    }
    // A document without runs still needs a font for \deff0 to name.
    if (faces.empty()) {
        faces.push_back("Arial");
    }
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl";
    for (size_t i = 0; i < faces.size(); ++i) {
        rtf += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 " + EscapeRtfText(faces[i]) + ";}";
    }
    rtf += "}\r\n";
    if (!colors.empty()) {
        // The lone semicolon is entry 0, the automatic colour, so the first gathered colour is
        // entry 1; the index below adds 1 for the same reason.
        rtf += "{\\colortbl ;";
        for (ColorValue c : colors) {
            rtf += "\\red" + std::to_string(RedOf(c)) + "\\green" + std::to_string(GreenOf(c)) +
                   "\\blue" + std::to_string(BlueOf(c)) + ";";
        }
        rtf += "}\r\n";
    }
    rtf += "\\viewkind4\\uc1\\pard";

    // The format in force after the last run written, empty before the first. It carries over from
    // one paragraph to the next, because \par does not reset character formats.
    std::optional<CharFormat> current;
    for (const RichParagraph& paragraph : document.paragraphs) {
        for (const RichRun& run : paragraph.runs) {
            const CharFormat& f = run.format;
            std::string words;
            const auto face = std::find(faces.begin(), faces.end(), f.face) - faces.begin();
            if (!current || current->color != f.color) {
                const auto index =
                    f.color ? std::find(colors.begin(), colors.end(), *f.color) - colors.begin() + 1
                            : 0;
                // The automatic colour holds at the start, so \cf0 is needed just to leave a
                // colour that an earlier run had set.
                if (current || f.color) {
                    words += "\\cf" + std::to_string(index);
                }
            }
            if (!current || current->face != f.face) {
                words += "\\f" + std::to_string(face);
            }
            if (!current || current->sizeTwips != f.sizeTwips) {
                // \fs counts half points of 10 twips each: 200 twips give \fs20, which is 10
                // points. The division drops what is left over.
                words += "\\fs" + std::to_string(f.sizeTwips / 10);
            }
            const auto effect = [&](bool now, bool before, const char* on, const char* off) {
                if (now != before) {
                    words += now ? on : off;
                }
            };
            const CharFormat before = current.value_or(CharFormat{});
            // At the start all effects are off, so the first run names just those it turns on;
            // later runs also write the words that end an effect.
            const bool fresh = !current;
            effect(f.bold, fresh ? false : before.bold, "\\b", "\\b0");
            effect(f.italic, fresh ? false : before.italic, "\\i", "\\i0");
            effect(f.underline, fresh ? false : before.underline, "\\ul", "\\ulnone");
            effect(f.strikeOut, fresh ? false : before.strikeOut, "\\strike", "\\strike0");
            if (!words.empty()) {
                // One blank closes the last word and is not text. When there are no words it must
                // be left out, as it would then show as a space.
                rtf += words + " ";
            }
            current = f;
            if (run.IsPicture()) {
                if (static_cast<size_t>(run.emoticon) < kEmoticonCodes.size()) {
                    rtf += std::string(kEmoticonCodes[run.emoticon]);
                }
            } else {
                rtf += EscapeRtfText(run.text);
            }
        }
        rtf += "\\par\r\n";
    }
    return rtf + "}";
}

// --- Reading.

namespace {

// Where the characters of the current group go. Being part of the saved state, it returns to its
// outer value when the group of a table or skipped destination closes.
enum class Destination { kText, kFontTable, kColorTable, kSkipped };

struct ReaderState {
    CharFormat format;
    int unicodeSkip = 1;
    Destination destination = Destination::kText;
};

// Destinations whose content is never text of the document.
const std::set<std::string>& SkippedDestinations() {
    static const std::set<std::string> names = {
        "pict",    "object",     "objdata",   "stylesheet", "info",         "header",
        "headerl", "headerr",    "headerf",   "footer",     "footerl",      "footerr",
        "footerf", "footnote",   "fldinst",   "themedata",  "listtable",    "listoverridetable",
        "rsidtbl", "generator",  "xmlnstbl",  "datastore",  "latentstyles", "colorschememapping",
        "shppict", "nonshppict", "pgdsctbl",  "filetbl",    "revtbl",       "bkmkstart",
        "bkmkend", "template",   "mmathPr",   "annotation", "atnid",        "atnauthor",
        "comment", "private",    "userprops", "docvar",     "blipuid"};
    return names;
}

// The stack can reach 257 entries: the last belongs to the first group that is too deep, which is
// skipped.
constexpr size_t kMaxDepth = 256;
// What a font table's name may gather before it is trimmed and cut.
constexpr size_t kFaceGathered = 256;

// Meant for one Read per object, since the tables, counters and stop flags are not reset when it
// starts.
class RtfReader {
public:
    explicit RtfReader(const RtfBounds& bounds) : m_bounds(bounds) {}

    RichDocument Read(const std::string& whole) {
        // AddChar and Cut use the last paragraph without a check, so there must be one from the
        // start.
        m_document.paragraphs.assign(1, RichParagraph{});
        std::string head;
        if (whole.size() > m_bounds.rtfBytes) {
            head = whole.substr(0, m_bounds.rtfBytes);
        }
        // A reference, so that a text within the bound is not copied; comparing its address
        // further down tells whether the text was shortened.
        const std::string& rtf = whole.size() > m_bounds.rtfBytes ? head : whole;
        std::vector<ReaderState> stack;
        // Groups opened beyond the deepest kept level: only counted, so that any number of
        // them costs no memory.
        size_t deeper = 0;
        ReaderState state;
        // RTF starts at 12 points, unlike CharFormat. The empty face stands for the default font,
        // which FormatOf looks up as characters arrive, because \deff and the font table are not
        // read yet.
        state.format.sizeTwips = 240;
        state.format.face.clear();
        for (size_t i = 0; i < rtf.size() && !m_bStopped;) {
            const char c = rtf[i];
            if (c == '{') {
                // With 256 states kept, the next group is still pushed but marked as skipped, and
                // groups inside it are just counted. Their closing braces use up that count before
                // the stack is popped; otherwise the skipped group would end too early.
                if (stack.size() > kMaxDepth) {
                    ++deeper;
                } else {
                    stack.push_back(state);
                    if (stack.size() > kMaxDepth) {
                        state.destination = Destination::kSkipped;
                    }
                }
                ++i;
                continue;
            }
            if (c == '}') {
                if (deeper > 0) {
                    --deeper;
                    ++i;
                    continue;
                }
                // A font name may end with its group instead of a semicolon. This has to come
                // before the state is restored, while the destination still says font table.
                if (state.destination == Destination::kFontTable) {
                    CommitFont();
                }
                // A closing brace without an opening one leaves the state as it is.
                if (!stack.empty()) {
                    state = stack.back();
                    stack.pop_back();
                }
                ++i;
                continue;
            }
            if (c == '\\') {
                const RtfWord word = ReadRtfWord(rtf, i);
                // The length is at least 1 even for an empty word, so the loop moves on.
                i += word.length;
                OnWord(word, state);
                continue;
            }
            ++i;
            if (c == '\r' || c == '\n') {
                continue;  // line breaks in RTF source are not text
            }
            AddChar(CodePageChar(m_codePage, static_cast<unsigned char>(c)), state);
        }
        // The tail beyond the byte bound was dropped, so the text gets the mark, unless another
        // bound has already ended it.
        if (&rtf == &head) {
            Cut(state);
        }
        // WriteRtf ends each paragraph with \par. Two paragraphs therefore leave the reader, which
        // began with one, holding three, and the empty last one is dropped here.
        if (m_bEndedWithPar && m_document.paragraphs.size() > 1 &&
            m_document.paragraphs.back().runs.empty()) {
            m_document.paragraphs.pop_back();
        }
        return m_document;
    }

private:
    // The order of the tests matters: names of skipped destinations come first, then a skipped
    // group silences its other words, then come words for the whole document, then those of the
    // two tables. What gets past them formats or adds text.
    void OnWord(const RtfWord& word, ReaderState& state) {
        switch (word.kind) {
            case RtfWord::Kind::kLiteral:
                AddChar(static_cast<char32_t>(word.text[0]), state);
                return;
            case RtfWord::Kind::kHex:
                if (std::optional<unsigned char> byte = RtfHexValue(word)) {
                    AddChar(CodePageChar(m_codePage, *byte), state);
                }
                return;
            case RtfWord::Kind::kSymbol:
                // A control symbol, like a control word below, ends any fallback still to be
                // dropped. Literals and hex escapes instead count as fallback characters, through
                // AddChar.
                m_nToSkip = 0;
                if (word.text == "*") {
                    // \* marks a destination that a reader may ignore; the rest of the group is
                    // skipped.
                    state.destination = Destination::kSkipped;
                } else if (word.text == "~") {
                    AddChar(0xA0, state);
                }
                return;
            case RtfWord::Kind::kEmpty:
                return;
            case RtfWord::Kind::kWord:
                break;
        }
        m_nToSkip = 0;
        const std::string letters = word.Letters();
        const std::optional<long> number = word.Number();
        const int value = static_cast<int>(number.value_or(1));
        if (SkippedDestinations().count(letters) > 0) {
            state.destination = Destination::kSkipped;
            return;
        }
        if (state.destination == Destination::kSkipped) {
            return;
        }
        if (letters == "fonttbl") {
            state.destination = Destination::kFontTable;
            return;
        }
        if (letters == "colortbl") {
            state.destination = Destination::kColorTable;
            return;
        }
        if (letters == "ansicpg") {
            m_codePage = CodePageNumber(word.text.substr(7));
            return;
        }
        if (letters == "deff") {
            m_defaultFont = value;
            return;
        }
        if (letters == "uc") {
            state.unicodeSkip = std::max(0, value);
            return;
        }
        if (letters == "u" && number) {
            // A UTF-16 unit, signed or not; any other number is no character.
            if (*number >= -32768 && *number <= 65535) {
                if (std::optional<char32_t> character = m_unicode.Take(*number)) {
                    AddChar(*character, state);
                }
            }
            m_nToSkip = state.unicodeSkip;
            return;
        }
        if (state.destination == Destination::kFontTable) {
            // Inside the table \f opens an entry instead of choosing a font. A preceding name that
            // had no semicolon is stored first.
            if (letters == "f") {
                CommitFont();
                m_fontNumber = value;
                m_fontName.clear();
            }
            return;
        }
        if (state.destination == Destination::kColorTable) {
            const int part = std::clamp(value, 0, 255);
            if (letters == "red") {
                m_color.red = part;
            } else if (letters == "green") {
                m_color.green = part;
            } else if (letters == "blue") {
                m_color.blue = part;
            } else {
                return;
            }
            // Tells black from automatic: \red0 alone makes a black entry, while an entry without
            // parts has no colour.
            m_color.given = true;
            return;
        }
        CharFormat& f = state.format;
        // \b and \b1 switch on, \b0 switches off.
        const bool on = !number || *number != 0;
        if (letters == "par" || letters == "line") {
            // At the bound, the cut shows only when text follows.
            if (m_document.paragraphs.size() >= m_bounds.paragraphs) {
                // With a bound of 256, a text of 256 paragraphs closed by a last \par thus gets no
                // cut mark.
                m_bParagraphsFull = true;
                return;
            }
            m_document.paragraphs.emplace_back();
            m_bEndedWithPar = true;
        } else if (letters == "tab") {
            AddChar('\t', state);
        } else if (letters == "plain") {
            const std::string face = FontFace(m_defaultFont);
            f = CharFormat{};
            f.face = face;
            f.sizeTwips = 240;
        } else if (letters == "b") {
            f.bold = on;
        } else if (letters == "i") {
            f.italic = on;
        } else if (letters == "ul") {
            f.underline = on;
        } else if (letters == "ulnone") {
            f.underline = false;
        } else if (letters == "strike") {
            f.strikeOut = on;
        } else if (letters == "cf") {
            // A missing number, or an index outside the entries read so far, selects the automatic
            // colour.
            const int index = number ? static_cast<int>(*number) : 0;
            f.color = index >= 0 && static_cast<size_t>(index) < m_colors.size() ? m_colors[index]
                                                                                 : std::nullopt;
        } else if (letters == "fs") {
            // Half points; held to what the format bar offers.
            if (number && *number > 0) {
                // Multiplied as long long, since the number can be as large as INT_MAX. \fs24
                // gives 240 twips; \fs100 would give 1000 and is held to 480.
                f.sizeTwips =
                    static_cast<int>(std::clamp<long long>(*number * 10LL, kMinTwips, kMaxTwips));
            }
        } else if (letters == "f") {
            // A number without a table entry gives an empty face, which FormatOf replaces by the
            // default font.
            f.face = FontFace(value);
        } else if (letters == "emdash") {
            AddChar(0x2014, state);
        } else if (letters == "endash") {
            AddChar(0x2013, state);
        } else if (letters == "bullet") {
            AddChar(0x2022, state);
        } else if (letters == "lquote") {
            AddChar(0x2018, state);
        } else if (letters == "rquote") {
            AddChar(0x2019, state);
        } else if (letters == "ldblquote") {
            AddChar(0x201C, state);
        } else if (letters == "rdblquote") {
            AddChar(0x201D, state);
        }
    }

    // The fallback count is used up before the destination is looked at, so it works inside the
    // tables too. The bounds come last and count just characters of the text.
    void AddChar(char32_t c, ReaderState& state) {
        if (m_nToSkip > 0) {
            --m_nToSkip;  // the fallback of a \u character
            return;
        }
        switch (state.destination) {
            case Destination::kSkipped:
                return;
            case Destination::kFontTable:
                if (c == ';') {
                    CommitFont();
                    // With the number back at -1, the closing brace of {\f0 Arial;} stores nothing
                    // more.
                    m_fontName.clear();
                    m_fontNumber = -1;
                } else if (m_fontName.size() < kFaceGathered) {
                    m_fontName += qm::ToUtf8(std::u32string(1, c));
                }
                return;
            case Destination::kColorTable:
                if (c == ';') {
                    // Entries without a colour are stored as well, because \cf finds its entry by
                    // position.
                    m_colors.push_back(m_color.given ? std::optional<ColorValue>(MakeColor(
                                                           static_cast<uint8_t>(m_color.red),
                                                           static_cast<uint8_t>(m_color.green),
                                                           static_cast<uint8_t>(m_color.blue)))
                                                     : std::nullopt);
                    m_color = {};
                }
                return;
            case Destination::kText:
                break;
        }
        if (c < 0x20 && c != '\t') {
            return;
        }
        // Tested before the character is added, so a text of exactly the bound stays whole and the
        // next character brings the cut.
        if (m_bParagraphsFull || m_nCharacters >= m_bounds.characters) {
            Cut(state);
            return;
        }
        ++m_nCharacters;
        std::vector<RichRun>& runs = m_document.paragraphs.back().runs;
        // Beyond the bound of runs, a change of format starts no run.
        const CharFormat format =
            m_nRuns >= m_bounds.runs && m_lastFormat ? *m_lastFormat : FormatOf(state);
        // A paragraph without runs gets one even past the bound, so the total can exceed it by one
        // for each later paragraph.
        if (runs.empty() || runs.back().format != format) {
            runs.push_back(RichRun{std::string(), -1, format});
            ++m_nRuns;
            m_lastFormat = format;
        }
        runs.back().text += qm::ToUtf8(std::u32string(1, c));
        m_bEndedWithPar = false;
    }

    // Fills in the default font on a copy. The state keeps its empty face, so a \deff or font
    // table read later still takes effect.
    CharFormat FormatOf(const ReaderState& state) const {
        CharFormat format = state.format;
        if (format.face.empty()) {
            format.face = FontFace(m_defaultFont);
        }
        return format;
    }

    // Ends the reading with the cut mark.
    void Cut(const ReaderState& state) {
        if (m_bStopped) {
            return;
        }
        m_bStopped = true;
        std::vector<RichRun>& runs = m_document.paragraphs.back().runs;
        // The cut may fall right after a \par; the mark then needs a run of its own, in the last
        // format used.
        if (runs.empty()) {
            runs.push_back(RichRun{std::string(), -1, m_lastFormat.value_or(FormatOf(state))});
        }
        runs.back().text += kCutMark;
        m_bEndedWithPar = false;
    }

    // Calling it again for the same entry does no harm. Blanks are trimmed before the cut to 31
    // bytes, so they use up no room, and an empty name leaves an earlier entry in place.
    void CommitFont() {
        if (m_fontNumber >= 0) {
            std::string name = qm::CapUtf8(qm::TrimCopy(m_fontName), kMaxFaceBytes);
            if (!name.empty()) {
                m_fonts[m_fontNumber] = name;
            }
        }
    }

    std::string FontFace(int number) const {
        auto found = m_fonts.find(number);
        return found != m_fonts.end() ? found->second : std::string();
    }

    struct PendingColor {
        int red = 0;
        int green = 0;
        int blue = 0;
        bool given = false;
    };

    const RtfBounds m_bounds;
    RichDocument m_document;
    size_t m_nCharacters = 0;
    size_t m_nRuns = 0;
    // Format of the newest run, empty before the first. Text past the bound of runs goes on in it.
    std::optional<CharFormat> m_lastFormat;
    // Set by a \par at the bound; the next character of text then causes the cut.
    bool m_bParagraphsFull = false;
    bool m_bStopped = false;
    int m_codePage = kDefaultCodePage;
    int m_defaultFont = 0;
    std::map<int, std::string> m_fonts;
    int m_fontNumber = -1;
    std::string m_fontName;
    std::vector<std::optional<ColorValue>> m_colors;
    PendingColor m_color;
    int m_nToSkip = 0;
    RtfUnicodeReader m_unicode;
    // True from a paragraph break until text or the cut mark follows.
    bool m_bEndedWithPar = false;
};

}  // namespace

RichDocument ReadRtf(const std::string& rtf, const RtfBounds& bounds) {
    return RtfReader(bounds).Read(rtf);
}

std::string RtfToPlainText(const std::string& rtf, const RtfBounds& bounds) {
    return ReadRtf(rtf, bounds).PlainText();
}

// Counts each byte that does not continue a UTF-8 sequence, so the cut falls between characters.
// With a limit of 2, "aéb" is cut at byte 3, where the third character starts; a text of exactly
// two characters comes back unchanged.
std::string CutText(const std::string& utf8, size_t characters) {
    size_t seen = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == characters) {
            return utf8.substr(0, i) + kCutMark;
        }
    }
    return utf8;
}

}  // namespace chat
