// libFuzzer target: an agent's line as RTF becomes the HTML of the visitor's page, as the
// console builds it (the RTF's markup characters escaped, converted, links and emoticon
// pictures added), and as plain text. The HTML holds only the markup the console itself writes:
// its tags with their attributes, quoted values without markup, character references that are
// whole, and no markup character in the text.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "console/chat/ChatText.h"
#include "console/chat/RTF_HTMLConverter.h"
#include "console/chat/Rtf.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using fuzz::Check;

std::string g_html;  // what CheckHtml reads, shown when a check fails

bool StartsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The length of the character reference at the position ("&amp;", "&#65;"), 0 when none is.
size_t ReferenceLength(const std::string& text, size_t at) {
    for (const char* name : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) {
        if (StartsWith(text, at, name)) {
            return std::strlen(name);
        }
    }
    size_t end = at + 1;
    if (end < text.size() && text[end] == '#') {
        ++end;
        const bool hex = end < text.size() && text[end] == 'x';
        end += hex;
        const size_t digits = end;
        while (end < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[end]))
                                         : std::isdigit(static_cast<unsigned char>(text[end])))) {
            ++end;
        }
        if (end > digits && end < text.size() && text[end] == ';') {
            return end + 1 - at;
        }
    }
    return 0;
}

// Text between tags, or an attribute's value: references whole, no markup character.
void CheckText(const std::string& html, size_t begin, size_t end, const char* what) {
    for (size_t i = begin; i < end; ++i) {
        Check(html[i] != '<' && html[i] != '>' && html[i] != '"', what, g_html);
        if (html[i] == '&') {
            const size_t length = ReferenceLength(html, i);
            Check(length > 0 && i + length <= end, what, g_html);
            i += length - 1;
        }
    }
}

bool IsKnownTag(const std::string& name) {
    for (const char* known : {"b", "i", "u", "font", "a", "IMG"}) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

void CheckHtml(const std::string& html) {
    g_html = html;
    size_t i = 0;
    while (i < html.size()) {
        const size_t tag = html.find('<', i);
        const size_t textEnd = tag == std::string::npos ? html.size() : tag;
        CheckText(html, i, textEnd, "text holds no markup");
        if (tag == std::string::npos) {
            return;
        }
        i = tag + 1;
        const bool closing = i < html.size() && html[i] == '/';
        i += closing;
        size_t nameEnd = i;
        while (nameEnd < html.size() && std::isalpha(static_cast<unsigned char>(html[nameEnd]))) {
            ++nameEnd;
        }
        const std::string name = html.substr(i, nameEnd - i);
        Check(IsKnownTag(name), "a tag of the console's");
        i = nameEnd;
        for (;;) {
            while (i < html.size() && html[i] == ' ') {
                ++i;
            }
            Check(i < html.size(), "tag ends");
            if (html[i] == '>') {
                ++i;
                break;
            }
            Check(!closing, "end tag without attributes");
            size_t attributeEnd = i;
            while (attributeEnd < html.size() &&
                   std::isalpha(static_cast<unsigned char>(html[attributeEnd]))) {
                ++attributeEnd;
            }
            const std::string attribute = html.substr(i, attributeEnd - i);
            Check(attribute == "style" || attribute == "color" || attribute == "target" ||
                      attribute == "href" || attribute == "SRC" || attribute == "ALT",
                  "an attribute of the console's");
            i = attributeEnd;
            while (i < html.size() && html[i] == ' ') {
                ++i;
            }
            Check(i < html.size() && html[i] == '=', "attribute value");
            ++i;
            while (i < html.size() && html[i] == ' ') {
                ++i;
            }
            Check(i < html.size() && (html[i] == '"' || html[i] == '\''), "quoted value");
            const char quote = html[i];
            const size_t valueEnd = html.find(quote, i + 1);
            Check(valueEnd != std::string::npos, "value ends");
            if (quote == '"') {
                CheckText(html, i + 1, valueEnd, "value holds no markup");
            } else {
                for (size_t k = i + 1; k < valueEnd; ++k) {
                    Check(html[k] != '<' && html[k] != '>', "value holds no markup");
                }
            }
            if (attribute == "href") {
                const std::string value = html.substr(i + 1, valueEnd - i - 1);
                bool scheme = false;
                for (std::string_view s : chat::kLinkSchemes) {
                    scheme = scheme || value.compare(0, s.size(), s) == 0;
                }
                Check(scheme, "a link starts with its scheme");
            }
            i = valueEnd + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The converter alone must not fail on any RTF.
    CRTF_HTMLConverter converter;
    converter.Convert(input);
    converter.GetHTML();
    const std::string plain = chat::RtfToPlainText(input);
    CheckHtml(chat::BuildVisitorHtml(plain, input, true, chat::HtmlMode::kEscaped));
    CheckHtml(chat::BuildVisitorHtml(input, "", false, chat::HtmlMode::kEscaped));
    return 0;
}
