/*
 * Makes invisible format characters visible by replacing each with its code point in brackets. The
 * text is decoded to UTF-32 first, so that each character is tested whole and not byte by byte.
 */
#include "console/core/DisplayText.h"

#include <cstdio>

#include "common/StringUtil.h"

namespace console {

bool IsHiddenFormatCharacter(char32_t c) {
    return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0xE0000 && c <= 0xE007F);
}

std::string ShowFormatCharacters(const std::string& utf8) {
    // Most texts hold none: they come back as they are, unconverted.
    const std::u32string characters = qm::Utf8ToUtf32(utf8);
    bool any = false;
    for (char32_t c : characters) {
        any = any || IsHiddenFormatCharacter(c);
    }
    if (!any) {
        // Returning the input itself keeps its bytes exactly, with no round trip through the
        // conversion.
        return utf8;
    }
    std::u32string shown;
    for (char32_t c : characters) {
        if (!IsHiddenFormatCharacter(c)) {
            shown += c;
            continue;
        }
        char name[16];
        // U+202E becomes "[U+202E]"; the longest result, such as "[U+E007F]", has nine characters
        // and fits the buffer with its terminator.
        std::snprintf(name, sizeof name, "[U+%04X]", static_cast<unsigned>(c));
        for (const char* p = name; *p != '\0'; ++p) {
            shown += static_cast<char32_t>(*p);
        }
    }
    return qm::ToUtf8(shown);
}

}  // namespace console
