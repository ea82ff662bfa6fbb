/*
 * Escapes text for script strings and puts values into page templates, each in one pass that
 * builds a new string. The two are used in that order: a handler escapes a value for the place
 * where it lands, then FillTemplate pastes it in unchanged.
 */
#include "qmvc/PageText.h"

#include <cstdio>

namespace qmvc {

std::string JsStringEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\'':
                out += "\\'";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '<':
                out += "\\x3c";
                continue;
            // Only characters without an escape of their own leave the switch this way; the cases
            // above go straight on to the next character.
            default:
                break;
        }
        // U+2028 and U+2029 end a line inside a script: E2 80 A8 and E2 80 A9.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            // Two hex digits are always written, so a following digit stays text: byte 0x01 before
            // "2" gives "\x012".
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

void FillTemplate(std::string& page, const TemplateValues& values) {
    // One pass over the page: a value is never searched again, so a value that holds a
    // placeholder's text stays as it is.
    std::string out;
    out.reserve(page.size());
    size_t pos = 0;
    while (pos < page.size()) {
        bool replaced = false;
        if (page[pos] == '%') {
            for (const auto& [placeholder, value] : values) {
                // An empty placeholder would match at every percent sign without moving pos, and
                // the loop would never end.
                if (!placeholder.empty() &&
                    page.compare(pos, placeholder.size(), placeholder) == 0) {
                    out += value;
                    pos += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            // A percent sign that starts no listed placeholder is copied like any other character,
            // as in "width: 100%".
            out += page[pos++];
        }
    }
    page.swap(out);
}

}  // namespace qmvc
