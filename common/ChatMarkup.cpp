/*
 * Copies chat HTML to the output in one pass, deciding at each "&", "<" and ">" whether it stays,
 * goes or is escaped. ReadTag splits a tag into its parts, FindElement looks its name up for the
 * profile, and Judge checks the attributes against the table in AllowedElements, after DecodeValue
 * has resolved their references. SanitizeChatHtml acts on the verdict and keeps a list of open
 * elements, from which it matches end tags and closes what is left at the end. Values are judged
 * decoded but written as they came.
 */
#include "common/ChatMarkup.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/StringUtil.h"

namespace qm {

namespace {

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsTagSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are
// whatever the locale.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The prefix must already be in lower case, since only the text is lowered.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

// Expects a valid code point; DecodeValue refuses surrogates and values above 0x10FFFF before it
// calls this. For example 0xE9 gives the bytes C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The length of the character reference at the position ("&amp;", "&#39;", "&#x3c;"), 0 when
// none stands there. Only complete references count: a browser would read "&#106" without its
// ";" too, so an incomplete one is never left as it is.
size_t ReferenceLength(const std::string& text, size_t at, bool namedAllowed) {
    size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) {
            ++i;
        }
        // At most eight digits are read, so the value fits 32 bits even in hexadecimal. With a
        // ninth digit the ";" is not found where it must stand, and the result is 0.
        const size_t digits = i;
        while (i < text.size() && (hex ? IsHexDigit(text[i]) : IsDigit(text[i])) &&
               i - digits < 8) {
            ++i;
        }
        return i > digits && i < text.size() && text[i] == ';' ? i + 1 - at : 0;
    }
    if (!namedAllowed) {
        return 0;
    }
    // A name starts with a letter and may go on with digits. Whether the name is a known one is
    // not checked here.
    const size_t name = i;
    while (i < text.size() && (IsLetter(text[i]) || (i > name && IsDigit(text[i]))) &&
           i - name < 32) {
        ++i;
    }
    return i > name && i < text.size() && text[i] == ';' ? i + 1 - at : 0;
}

// An attribute value as the browser reads it, or nothing when it holds a reference this code
// does not decode (so it cannot hide what it stands for, as "&colon;" would).
std::optional<std::string> DecodeValue(const std::string& raw) {
    // Compared exactly, case included, so "&AMP;" counts as unknown and the value is refused.
    static const struct {
        const char* name;
        char value;
    } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        const size_t length = ReferenceLength(raw, i, true);
        // A bare "&" refuses the whole value: a link to "?a=1&b=2" passes only when written
        // "?a=1&amp;b=2".
        if (length == 0) {
            return std::nullopt;
        }
        const std::string reference = raw.substr(i, length);
        i += length;
        if (reference[1] == '#') {
            const bool hex = reference[2] == 'x' || reference[2] == 'X';
            // Cuts off "&#" or "&#x" in front and ";" behind: "&#x3c;" has 6 characters, so 2 are
            // taken from position 3, and "3c" gives 60. ReferenceLength has made sure that there
            // are one to eight valid digits, so stoul cannot throw.
            const uint32_t code = static_cast<uint32_t>(
                std::stoul(reference.substr(hex ? 3 : 2, reference.size() - (hex ? 4 : 3)), nullptr,
                           hex ? 16 : 10));
            // Zero, surrogates and numbers beyond Unicode stand for no character that could be
            // judged.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                return std::nullopt;
            }
            AppendUtf8(out, code);
            continue;
        }
        bool known = false;
        for (const auto& named : kNamed) {
            if (reference == named.name) {
                out += named.value;
                known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return out;
}

// For an attribute without a value, or with an unquoted one, quoted stays false and raw stays
// empty.
struct Attribute {
    std::string name;  // lower case
    bool quoted = false;
    std::string raw;
};

// The name keeps its case so that the end tag can be written to match the start tag. The length
// runs from "<" to ">", both included.
struct Tag {
    bool end = false;
    std::string name;  // as written
    std::vector<Attribute> attributes;
    size_t length = 0;
};

// The tag that starts at the "<", read as strictly as a browser would read it alike: a name of
// letters and digits, attributes separated by blanks, quoted values. Nothing when it is no such
// tag.
std::optional<Tag> ReadTag(const std::string& html, size_t at) {
    Tag tag;
    size_t i = at + 1;
    if (i < html.size() && html[i] == '/') {
        tag.end = true;
        ++i;
    }
    const size_t nameStart = i;
    while (i < html.size() && (IsLetter(html[i]) || (i > nameStart && IsDigit(html[i])))) {
        ++i;
    }
    if (i == nameStart) {
        return std::nullopt;
    }
    tag.name = html.substr(nameStart, i - nameStart);
    while (i < html.size()) {
        const size_t spaceStart = i;
        while (i < html.size() && IsTagSpace(html[i])) {
            ++i;
        }
        if (i >= html.size()) {
            return std::nullopt;
        }
        if (html[i] == '>') {
            tag.length = i + 1 - at;
            return tag;
        }
        // A slash counts only directly before ">": "<br/>" gives length 5, while "<br/ >" is no
        // tag.
        if (html[i] == '/' && !tag.end) {
            if (i + 1 < html.size() && html[i + 1] == '>') {
                tag.length = i + 2 - at;
                return tag;
            }
            return std::nullopt;
        }
        // An end tag may hold blanks but no attributes, and a start tag needs a blank before each
        // attribute.
        if (tag.end || i == spaceStart) {
            return std::nullopt;
        }
        Attribute attribute;
        const size_t attributeName = i;
        while (i < html.size() &&
               (IsLetter(html[i]) || (i > attributeName && (IsDigit(html[i]) || html[i] == '-')))) {
            ++i;
        }
        if (i == attributeName) {
            return std::nullopt;
        }
        attribute.name = Lower(html.substr(attributeName, i - attributeName));
        // Remembered because the blanks after the name may lead to "=" or to the next attribute.
        // Without "=" the position goes back here, so that the next round still finds the blank it
        // requires.
        size_t afterName = i;
        while (i < html.size() && IsTagSpace(html[i])) {
            ++i;
        }
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && IsTagSpace(html[i])) {
                ++i;
            }
            if (i >= html.size()) {
                return std::nullopt;
            }
            if (html[i] == '"' || html[i] == '\'') {
                // The value runs to the next quote of the same kind, so a ">" inside it does not
                // end the tag.
                const size_t close = html.find(html[i], i + 1);
                if (close == std::string::npos) {
                    return std::nullopt;
                }
                attribute.quoted = true;
                attribute.raw = html.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                // An unquoted value is never allowed; read it only to find the tag's end.
                while (i < html.size() && !IsTagSpace(html[i]) && html[i] != '>') {
                    ++i;
                }
            }
        } else {
            i = afterName;
        }
        tag.attributes.push_back(std::move(attribute));
        // Refuses values that run into the next attribute, as in class="x"style="y".
        if (i < html.size() && !IsTagSpace(html[i]) && html[i] != '>' && html[i] != '/') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// True for empty text, so a caller that must not accept an empty value tests for that itself.
bool AllOf(const std::string& text, bool (*allowed)(char)) {
    for (char c : text) {
        if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool IsClass(const std::string& value) {
    return !value.empty() && value.size() <= 64 &&
           AllOf(value, [](char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-'; });
}

bool IsColour(const std::string& value) {
    if (!value.empty() && value[0] == '#') {
        // "#" with 3 to 8 hexadecimal digits; the size counts the "#".
        return value.size() >= 4 && value.size() <= 9 && AllOf(value.substr(1), IsHexDigit);
    }
    return !value.empty() && value.size() <= 32 && AllOf(value, IsLetter);
}

// Font declarations only, with values that can hold no function (url(), expression()), no
// string and no escape.
bool IsFontStyle(const std::string& value) {
    size_t start = 0;
    // An empty style passes, as the loop never runs. For the last declaration end is the size of
    // the value, so start moves past it and the loop stops.
    while (start < value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) {
            end = value.size();
        }
        const std::string declaration = TrimCopy(value.substr(start, end - start));
        start = end + 1;
        // An empty declaration is what a trailing or doubled ";" leaves.
        if (declaration.empty()) {
            continue;
        }
        const size_t colon = declaration.find(':');
        if (colon == std::string::npos) {
            return false;
        }
        const std::string property = Lower(TrimCopy(declaration.substr(0, colon)));
        if (property != "font-size" && property != "font-family") {
            return false;
        }
        // Parentheses, quotes, backslashes, slashes and a second colon are not in the set, so any
        // of them refuses the style. Bytes from 0x80 up are let through for font names outside
        // ASCII.
        const bool plain = AllOf(declaration.substr(colon + 1), [](char c) {
            return IsLetter(c) || IsDigit(c) || c == ' ' || c == '-' || c == '_' || c == ',' ||
                   c == '.' || c == '#' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
        });
        if (!plain) {
            return false;
        }
    }
    return true;
}

bool IsLinkAddress(const std::string& value) {
    // Browsers drop tabs and line breaks inside an address, so one with control characters could
    // be read differently from what is compared here.
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    // The scheme must stand at the very start: a relative address or one with a leading blank is
    // refused.
    for (const char* scheme : {"http:", "https:", "ftp:", "mailto:"}) {
        if (StartsWithNoCase(value, scheme)) {
            return true;
        }
    }
    return false;
}

// The gateway's own pictures, addressed relative to its pages.
bool IsOwnPicture(const std::string& value) {
    const std::string folder = "qmimg/";
    // The folder is compared with its case. No slash is allowed after it, so the picture lies
    // directly in the folder.
    if (value.compare(0, folder.size(), folder) != 0 || value.size() == folder.size() ||
        value.find("..") != std::string::npos) {
        return false;
    }
    return AllOf(value.substr(folder.size()), [](char c) {
        return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.';
    });
}

// Any text will do because the value stays inside its quotes, but it must still pass DecodeValue.
bool IsAnyText(const std::string&) {
    return true;
}

bool IsNewWindow(const std::string& value) {
    return Lower(value) == "_blank";
}

// The check gets the value with its references decoded, not the bytes that are written out.
struct AllowedAttribute {
    const char* name;
    bool (*valid)(const std::string& decoded);
};

// A void element has no end tag and is never entered among the open ones; a transcriptOnly element
// is unknown to the other profile.
struct AllowedElement {
    const char* name;
    std::vector<AllowedAttribute> attributes;
    bool isVoid;
    bool transcriptOnly;
};

// Names must be in lower case here, since they are compared with lowered ones. An attribute that
// is not listed makes Judge refuse the whole tag, so a new one needs an entry with its own check.
const std::vector<AllowedElement>& AllowedElements() {
    static const std::vector<AllowedElement> elements = {
        {"font", {{"class", IsClass}, {"style", IsFontStyle}, {"color", IsColour}}, false, false},
        {"b", {}, false, false},
        {"i", {}, false, false},
        {"u", {}, false, false},
        {"br", {}, true, false},
        {"a", {{"href", IsLinkAddress}, {"target", IsNewWindow}}, false, false},
        {"img", {{"src", IsOwnPicture}, {"alt", IsAnyText}}, true, false},
        {"div", {{"class", IsClass}}, false, true},
    };
    return elements;
}

const AllowedElement* FindElement(const std::string& lowerName, ChatMarkup profile) {
    for (const AllowedElement& element : AllowedElements()) {
        if (lowerName == element.name &&
            (!element.transcriptOnly || profile == ChatMarkup::Transcript)) {
            return &element;
        }
    }
    return nullptr;
}

// Keep writes the tag as it came, DropTag leaves it out but lets its text through, Escape shows it
// as text.
enum class Verdict { Keep, DropTag, Escape };

Verdict Judge(const Tag& tag, const AllowedElement& element) {
    const bool link = std::string(element.name) == "a";
    const bool picture = std::string(element.name) == "img";
    const Verdict refused = link ? Verdict::DropTag : Verdict::Escape;
    std::vector<std::string> seen;
    bool hasSource = false;
    bool hasAddress = false;
    for (const Attribute& attribute : tag.attributes) {
        const AllowedAttribute* allowed = nullptr;
        for (const AllowedAttribute& candidate : element.attributes) {
            if (attribute.name == candidate.name) {
                allowed = &candidate;
            }
        }
        // A browser uses the first of two attributes with one name, so a repeated name is refused
        // rather than judged.
        for (const std::string& name : seen) {
            if (name == attribute.name) {
                return refused;
            }
        }
        seen.push_back(attribute.name);
        // The tag is written as a whole, so an unwanted attribute cannot be left out alone; it
        // refuses the tag.
        if (allowed == nullptr || !attribute.quoted) {
            return refused;
        }
        // Decoding comes before the check: "&#106;avascript:" becomes "javascript:", which is no
        // allowed scheme.
        const std::optional<std::string> decoded = DecodeValue(attribute.raw);
        if (!decoded || !allowed->valid(*decoded)) {
            return refused;
        }
        hasSource = hasSource || attribute.name == "src";
        hasAddress = hasAddress || attribute.name == "href";
    }
    // Without attributes the loop checks nothing, so a bare <a> or <img> is refused here.
    if ((picture && !hasSource) || (link && !hasAddress)) {
        return refused;
    }
    return Verdict::Keep;
}

void AppendEscaped(std::string& out, const std::string& text) {
    out += HtmlEscape(text, Apostrophe::Keep);
}

// An entry with kept false stands for a link whose start tag was dropped, so that its end tag is
// dropped too instead of being shown as stray text.
struct OpenElement {
    std::string lowerName;
    std::string name;
    bool kept;
};

}  // namespace

std::string SanitizeChatHtml(const std::string& html, ChatMarkup profile) {
    std::string out;
    out.reserve(html.size() + html.size() / 8);
    std::vector<OpenElement> open;
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '&') {
            // A complete reference is copied whole, so "&amp;" is not escaped twice; a lone "&"
            // becomes "&amp;".
            const size_t length = ReferenceLength(html, i, true);
            if (length > 0) {
                out.append(html, i, length);
                i += length;
            } else {
                out += "&amp;";
                ++i;
            }
            continue;
        }
        if (c == '>') {
            out += "&gt;";
            ++i;
            continue;
        }
        if (c != '<') {
            out += c;
            ++i;
            continue;
        }
        // An unclosed comment falls through to ReadTag, which finds no name after "<", so it shows
        // as text instead of swallowing the rest.
        if (profile == ChatMarkup::Transcript && html.compare(i, 4, "<!--") == 0) {
            const size_t close = html.find("-->", i + 4);
            if (close != std::string::npos) {
                i = close + 3;
                continue;
            }
        }
        // Only the "<" is escaped and reading goes on right after it, so "1 < 2 <b>x</b>" keeps
        // its bold part.
        const std::optional<Tag> tag = ReadTag(html, i);
        if (!tag) {
            out += "&lt;";
            ++i;
            continue;
        }
        const std::string raw = html.substr(i, tag->length);
        i += tag->length;
        const std::string lowerName = Lower(tag->name);
        const AllowedElement* element = FindElement(lowerName, profile);
        if (tag->end) {
            auto found = open.end();
            // Runs through to the last match, so the end tag closes the innermost open element of
            // its name.
            for (auto entry = open.begin(); entry != open.end(); ++entry) {
                if (entry->lowerName == lowerName) {
                    found = entry;
                }
            }
            if (element == nullptr || element->isVoid || found == open.end()) {
                AppendEscaped(out, raw);
                continue;
            }
            // The end tag is built from its name, so blanks inside it are lost: "</b >" becomes
            // "</b>".
            if (found->kept) {
                out += "</" + tag->name + ">";
            }
            // Removes just this entry; elements opened after it stay open and wait for their own
            // end tags.
            open.erase(found);
            continue;
        }
        const Verdict verdict = element != nullptr ? Judge(*tag, *element) : Verdict::Escape;
        if (verdict == Verdict::Escape) {
            AppendEscaped(out, raw);
            continue;
        }
        if (verdict == Verdict::Keep) {
            out += raw;
        }
        // The element cannot be null here, as an unknown one got the verdict Escape. A dropped
        // link is entered as well, for its end tag.
        if (!element->isVoid) {
            open.push_back({lowerName, tag->name, verdict == Verdict::Keep});
        }
    }
    // Closes from the innermost outwards: "<b><i>x" ends as "<b><i>x</i></b>".
    for (auto entry = open.rbegin(); entry != open.rend(); ++entry) {
        if (entry->kept) {
            out += "</" + entry->name + ">";
        }
    }
    return out;
}

// Markup characters are ASCII, so working on UTF-8 bytes cannot split a character.
std::u16string SanitizeChatHtml(const std::u16string& html, ChatMarkup profile) {
    return FromUtf8(SanitizeChatHtml(ToUtf8(html), profile));
}

}  // namespace qm
