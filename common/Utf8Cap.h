#pragma once

#include <cstddef>
#include <string>

namespace qm {

// The first bytes of the UTF-8 text, at most maxBytes and never ending inside a character.
inline std::string CapUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    size_t end = maxBytes;
    // Back off continuation bytes (10xxxxxx) so the cut falls before a character's first byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace qm
