/*
 * Turns a settings text into map entries by cutting it into lines, and a map back into such a
 * text. The pair check tells which keys and values come through this round trip; an empty value
 * passes it, yet the formatter writes no line for it.
 */
#include "common/SiteSettings.h"

namespace qm {

void ParseSiteSettings(const std::u16string& text, SiteSettings& settings) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        // end lies past the LF, so each turn moves start on and the loop ends.
        end = end == std::u16string::npos ? text.size() : end + 1;
        std::u16string line = text.substr(start, end - start);
        start = end;
        if (line == u"\r\n" || line == u"\n") {
            break;
        }
        const size_t colon = line.find(u": ");
        if (colon == std::u16string::npos) {
            continue;
        }
        // The line end is CR LF; a bare LF, or none on the last line, costs the value nothing.
        if (!line.empty() && line.back() == u'\n') {
            line.pop_back();
        }
        if (!line.empty() && line.back() == u'\r') {
            line.pop_back();
        }
        const size_t valueStart = colon + 2;
        // In "Name: " the colon is at 4 and valueStart is 6, the line's length, so the key gets an
        // empty value, which replaces an earlier one.
        settings[line.substr(0, colon)] =
            valueStart < line.size() ? line.substr(valueStart) : std::u16string();
    }
}

std::u16string FormatSiteSettings(const SiteSettings& settings) {
    std::u16string text;
    for (const auto& [key, value] : settings) {
        if (!value.empty()) {
            text += key + u": " + value + u"\r\n";
        }
    }
    return text;
}

bool IsStorableSiteSetting(const std::u16string& key, const std::u16string& value) {
    const auto hasBreak = [](const std::u16string& text) {
        return text.find_first_of(u"\r\n") != std::u16string::npos;
    };
    return !key.empty() && key.find(u": ") == std::u16string::npos && !hasBreak(key) &&
           !hasBreak(value);
}

}  // namespace qm
