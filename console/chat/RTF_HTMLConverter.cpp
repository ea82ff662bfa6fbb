/*
 * Converts one RTF message to an HTML fragment in stages that share the object's members. Convert
 * checks the outer form, resets the state and has ParseGroup build the tree; ParseHeader then
 * fills the code page, colour and font tables. ProcessBody walks the document's own text, turning
 * control words into pending elements through HandleControlWord, and WriteElements joins these
 * into the result. The header must be read before the body, because colour, font and hex words are
 * resolved against its tables.
 */
#include "console/chat/RTF_HTMLConverter.h"

#include <cctype>
#include <cstdio>

#include "common/StringUtil.h"
#include "console/chat/CodePage.h"
#include "console/chat/RtfWord.h"

using chat::ReadRtfWord;
using chat::RtfIntegerValue;
using chat::RtfWord;

namespace {

// A font table entry's name without the semicolons that end entries; a semicolon that ends a
// character reference (the caller's escape of a markup character) stays with it.
std::string FontName(const std::string& text) {
    std::string name;
    size_t reference = std::string::npos;  // where an "&" that may start a reference stands
    for (char c : text) {
        if (c == ';') {
            // "Arial;" loses its semicolon. In "A&amp;B;" the reference starts at 1 and the name
            // is 5 long at the first semicolon, so that one stays and the last is dropped. At
            // least one character must follow the "&".
            if (reference != std::string::npos && name.size() > reference + 1) {
                name += c;
            }
            reference = std::string::npos;
            continue;
        }
        if (c == '&') {
            reference = name.size();
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '#') {
            reference = std::string::npos;
        }
        name += c;
    }
    return name;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Empty text passes, so callers that need a number test the length as well.
bool IsDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string HexReference(char32_t code) {
    // Enough for the longest result: "&#x", eight hex digits, ";" and the terminator make 13.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "&#x%x;", static_cast<unsigned>(code));
    return buffer;
}

}  // namespace

// The empty root lets GetTree be called before any conversion.
CRTF_HTMLConverter::CRTF_HTMLConverter() : m_root(std::make_shared<CRTFNode>()) {
    ResetDefaults();
}

CRTF_HTMLConverter::~CRTF_HTMLConverter() = default;

// Restores what one message may change, so a second Convert does not inherit fonts, colours,
// pending elements or a half-finished fallback skip. The title is left alone.
void CRTF_HTMLConverter::ResetDefaults() {
    m_strCodePage = "1252";
    m_strColor = "#000000";
    m_strFontName = "Arial";
    m_strFontSize = "10";
    m_fontTable.clear();
    m_colorTable.clear();
    m_elements.clear();
    m_nUnicodeSkip = 1;
    m_nToSkip = 0;
    m_unicode = chat::RtfUnicodeReader();
}

void CRTF_HTMLConverter::Convert(const std::string& rtf) {
    m_strRTF = rtf;
    // Cleared before the checks, so a refused message gives an empty result and not the previous
    // one's HTML.
    m_strHTML.clear();
    std::string text = rtf;
    // Line feeds go first and carriage returns second, which takes a closing CR LF off so that the
    // last character can be tested for the brace.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    while (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    // Seven characters is the length of the shortest accepted document, "{\rtf1}".
    if (text.size() < 7 || !StartsWith(text, "{\\rtf1") || text.back() != '}') {
        return;
    }
    ResetDefaults();
    m_root = std::make_shared<CRTFNode>();
    ParseGroup(text, *m_root, 0);
    if (m_root->children.empty()) {
        return;
    }
    const CRTFNode& document = *m_root->children.front();
    ParseHeader(document);
    ProcessBody(document.value.ownText);
    m_strHTML = "    " + WriteElements() + "\r\n";
}

// Adds the group to the parent and calls itself for its sub-groups; the document is depth 0. The
// text must include both braces. A group that does not begin with a backslash is dropped with all
// it holds, and so is one that is too deep, which bounds the recursion.
void CRTF_HTMLConverter::ParseGroup(const std::string& text, CRTFNode& parent, int depth) {
    if (depth > kMaxDepth || text.size() <= 2 || text[0] != '{' || text[1] != '\\') {
        return;
    }
    auto node = std::make_shared<CRTFNode>();
    // A plain pointer, since the parent owns this node through its children and a shared one would
    // form a cycle.
    node->parent = &parent;
    const RtfWord name = ReadRtfWord(text, 1);
    node->value.name = name.kind == RtfWord::Kind::kWord || name.kind == RtfWord::Kind::kSymbol
                           ? name.text
                           : std::string();
    node->value.source = text;
    parent.children.push_back(node);

    const std::string content = text.substr(1, text.size() - 2);
    // Splits the content by brace level: characters at level 0 go to ownText, deeper ones to the
    // current sub-group. From "\pard a{\b{\i x}}c" ownText gets "\pard ac", and the recursion gets
    // "{\b{\i x}}" and splits that in turn.
    std::string group;
    int level = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        std::string& into = level > 0 ? group : node->value.ownText;
        if (c == '\\' && i + 1 < content.size()) {
            // An escaped character is never a brace of a group.
            into += content.substr(i, 2);
            ++i;
            continue;
        }
        if (c == '{') {
            if (level == 0) {
                group.clear();
            }
            ++level;
        }
        (level > 0 ? group : node->value.ownText) += c;
        // The level rises before an opening brace is stored and falls after a closing one is, so a
        // sub-group keeps both its braces, as the recursive call requires.
        if (c == '}') {
            --level;
            if (level == 0) {
                ParseGroup(group, *node, depth + 1);
            }
        }
    }

    // A second pass over the whole content, sub-groups included, keeps literals and drops control
    // words: "\f0\fswiss Arial;" leaves "Arial;", from which ParseHeader takes the font's name.
    for (size_t i = 0; i < content.size();) {
        if (content[i] != '\\') {
            node->value.plainText += content[i++];
            continue;
        }
        const RtfWord word = ReadRtfWord(content, i);
        if (word.kind == RtfWord::Kind::kLiteral) {
            node->value.plainText += word.text;
        }
        i += word.length;
    }
}

void CRTF_HTMLConverter::ParseHeader(const CRTFNode& document) {
    const std::string& own = document.value.ownText;
    for (size_t i = 0; i < own.size();) {
        if (own[i] != '\\') {
            ++i;
            continue;
        }
        const RtfWord word = ReadRtfWord(own, i);
        if (word.kind == RtfWord::Kind::kWord && StartsWith(word.text, "ansicpg")) {
            // Skips the seven letters of "ansicpg". The rest stays text and becomes a number when
            // a hex escape needs it. If the word occurs twice, the last one counts.
            m_strCodePage = word.text.substr(7);
        }
        i += word.length;
    }

    for (const auto& child : document.children) {
        const CRTFNodeA& group = child->value;
        if (group.name == "colortbl") {
            // Skips the backslash and the word itself, nine characters for "\colortbl". The
            // minimum keeps substr from throwing on a shorter text.
            const std::string entries =
                group.ownText.substr(std::min(group.ownText.size(), group.name.size() + 1));
            size_t start = 0;
            // Entries are split at semicolons, and an empty one still adds a black colour. That
            // keeps the numbering right: in ";\red255\green0\blue0;" index 0 is black and index 1
            // is red.
            while (true) {
                const size_t semicolon = entries.find(';', start);
                const std::string piece = qm::TrimCopy(entries.substr(
                    start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
                Colour colour;
                for (size_t i = 0; i < piece.size();) {
                    if (piece[i] != '\\') {
                        ++i;
                        continue;
                    }
                    const RtfWord word = ReadRtfWord(piece, i);
                    if (word.kind == RtfWord::Kind::kWord) {
                        if (StartsWith(word.text, "red")) {
                            colour.red = RtfIntegerValue(word.text.substr(3));
                        } else if (StartsWith(word.text, "green")) {
                            colour.green = RtfIntegerValue(word.text.substr(5));
                        } else if (StartsWith(word.text, "blue")) {
                            colour.blue = RtfIntegerValue(word.text.substr(4));
                        }
                    }
                    i += word.length;
                }
                // The remainder of a negative number is negative in C++, hence the added 256: -1
                // gives 255, and 300 gives 44. A value in 0 to 255 also fits the two hex digits
                // written later.
                const auto byte = [](int value) { return ((value % 256) + 256) % 256; };
                m_colorTable.push_back({byte(colour.red), byte(colour.green), byte(colour.blue)});
                if (semicolon == std::string::npos) {
                    break;
                }
                start = semicolon + 1;
            }
        } else if (group.name == "fonttbl") {
            for (const auto& font : child->children) {
                // The key is the entry's first control word, such as "f0", the same spelling that
                // HandleControlWord looks up in the body.
                m_fontTable[font->value.name] = FontName(qm::TrimCopy(font->value.plainText));
            }
        }
    }
}

// Plain characters and escaped literals gather in one run of text; a control word or hex escape
// ends the run, so elements stay in reading order.
void CRTF_HTMLConverter::ProcessBody(const std::string& text) {
    std::string collected;
    const auto flush = [&] {
        if (!collected.empty()) {
            CHTMLElement element;
            element.kind = CHTMLElement::kText;
            element.name = collected;
            m_elements.push_back(element);
            collected.clear();
        }
    };
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            if (m_nToSkip > 0) {
                --m_nToSkip;  // a character of a \u word's fallback
            } else {
                collected += text[i];
            }
            ++i;
            continue;
        }
        const RtfWord word = ReadRtfWord(text, i);
        i += word.length;
        if (word.kind == RtfWord::Kind::kLiteral || word.kind == RtfWord::Kind::kHex) {
            if (m_nToSkip > 0) {
                // An escaped literal or a hex escape counts as one fallback character, however
                // many characters it takes up in the source.
                --m_nToSkip;
                continue;
            }
            if (word.kind == RtfWord::Kind::kLiteral) {
                collected += word.text;
                continue;
            }
        } else {
            m_nToSkip = 0;
        }
        flush();
        CHTMLElement element = HandleControlWord(word.text, word.kind == RtfWord::Kind::kHex);
        if (element.kind != CHTMLElement::kNone) {
            m_elements.push_back(element);
        }
    }
    // Text after the last control word has nothing else to flush it.
    flush();
}

// Always writes size, face and colour together, so a change to one of them repeats the current
// values of the other two.
CRTF_HTMLConverter::CHTMLElement CRTF_HTMLConverter::FontStartTag() const {
    CHTMLElement element;
    element.kind = CHTMLElement::kStartTag;
    element.name = "font";
    element.attributes = {
        {"style", "\"font-size: " + m_strFontSize + "pt; font-family:" + m_strFontName + ";\""},
        {"color", "\"" + m_strColor + "\""}};
    return element;
}

// Besides choosing the element, this updates the current font, size, colour and fallback length
// that later words build on. An unknown word falls through to an element of kind kNone, which
// ProcessBody drops.
CRTF_HTMLConverter::CHTMLElement CRTF_HTMLConverter::HandleControlWord(const std::string& word,
                                                                       bool hexEscape) {
    CHTMLElement element;
    if (hexEscape) {
        RtfWord hex;
        hex.kind = RtfWord::Kind::kHex;
        hex.text = word;
        // In code page 1252 the escape "\'80" becomes byte 0x80, then character 0x20AC, and is
        // written as "&#x20ac;". Text that is not a hex value gives no element.
        if (std::optional<unsigned char> byte = chat::RtfHexValue(hex)) {
            element.kind = CHTMLElement::kText;
            element.name =
                HexReference(chat::CodePageChar(chat::CodePageNumber(m_strCodePage), *byte));
        }
        return element;
    }
    static const struct {
        const char* word;
        int kind;
        const char* tag;
    } kTags[] = {{"b", CHTMLElement::kStartTag, "b"},  {"b0", CHTMLElement::kEndTag, "b"},
                 {"i", CHTMLElement::kStartTag, "i"},  {"i0", CHTMLElement::kEndTag, "i"},
                 {"ul", CHTMLElement::kStartTag, "u"}, {"ulnone", CHTMLElement::kEndTag, "u"}};
    for (const auto& row : kTags) {
        if (word == row.word) {
            element.kind = row.kind;
            element.name = row.tag;
            return element;
        }
    }
    if (StartsWith(word, "q")) {
        return FontStartTag();
    }
    if (StartsWith(word, "cf")) {
        const int index = RtfIntegerValue(word.substr(2));
        // An index outside the table leaves the colour as it was; the font tag is written all the
        // same.
        if (index >= 0 && static_cast<size_t>(index) < m_colorTable.size()) {
            const Colour& colour = m_colorTable[index];
            // Exactly "#", six hex digits and the terminator, which relies on ParseHeader keeping
            // the parts within 0 to 255.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", colour.red, colour.green,
                          colour.blue);
            m_strColor = buffer;
        }
        return FontStartTag();
    }
    if (StartsWith(word, "fs")) {
        // RTF gives sizes in half-points: \fs20 becomes 10pt, and \fs21 is rounded down to 10pt as
        // well.
        m_strFontSize = std::to_string(RtfIntegerValue(word.substr(2)) / 2);
        return FontStartTag();
    }
    // The digit test separates "f1" from longer words that merely start with "f". A font missing
    // from the table keeps the current face.
    if (StartsWith(word, "f") && IsDigits(word.substr(1))) {
        auto font = m_fontTable.find(word);
        if (font != m_fontTable.end()) {
            m_strFontName = font->second;
        }
        return FontStartTag();
    }
    if (StartsWith(word, "uc") && word.size() > 2 && IsDigits(word.substr(2))) {
        m_nUnicodeSkip = RtfIntegerValue(word.substr(2));
        return element;
    }
    // The number may be negative, because RTF writes 16-bit units above 32767 that way: -10179
    // stands for 55357.
    if (StartsWith(word, "u") && word.size() > 1 &&
        (IsDigits(word.substr(1)) ||
         (word[1] == '-' && word.size() > 2 && IsDigits(word.substr(2))))) {
        // Set before the character is tested, so the fallback is skipped even when Take gives no
        // character for this word.
        m_nToSkip = m_nUnicodeSkip;
        const std::optional<char32_t> character = m_unicode.Take(RtfIntegerValue(word.substr(1)));
        if (!character) {
            return element;
        }
        element.kind = CHTMLElement::kText;
        element.name = "&#" + std::to_string(static_cast<uint32_t>(*character)) + ";";
        return element;
    }
    return element;
}

// Writes the elements in order and as they are; text is not escaped here, since it already holds
// character references.
std::string CRTF_HTMLConverter::WriteElements() const {
    std::string out;
    for (const CHTMLElement& element : m_elements) {
        switch (element.kind) {
            case CHTMLElement::kStartTag:
                out += "<" + element.name;
                for (const auto& [name, value] : element.attributes) {
                    out += " " + name + " = " + value;
                }
                out += ">";
                break;
            case CHTMLElement::kEndTag:
                out += "</" + element.name + ">";
                break;
            case CHTMLElement::kText:
                out += element.name;
                break;
            default:
                break;
        }
    }
    return out;
}

// The code page is the one read by the last accepted conversion, or 1252 before any, so call this
// after Convert.
std::string CRTF_HTMLConverter::GetHTMLHead() const {
    return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//DE\" "
           "\"http://www.w3.org/TR/html4/loose.dtd\">\r\n"
           "<html>\r\n"
           "  <head>\r\n"
           "     <meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-" +
           m_strCodePage + "\">\r\n     <title>" + m_strTitle +
           "</title>\r\n"
           "  </head>\r\n"
           "  <body>\r\n";
}

std::string CRTF_HTMLConverter::GetHTMLTail() const {
    return "  </body>\r\n</html>\r\n";
}
