#pragma once

// What the fuzz targets share: a check that stops the run with the input kept, and the cut of
// an input into receives of varying sizes.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A failed check is a finding: libFuzzer keeps the input that aborted.
inline void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// The size of the receive numbered round, 1 to 97 bytes, as the seed varies it.
inline size_t ChunkSize(unsigned seed, size_t round, size_t left) {
    const size_t chunk = 1 + (seed * 131 + round * 17) % 97;
    return chunk < left ? chunk : left;
}

// The same, with the text that broke it shown (control and non-ASCII bytes as \xhh).
inline void Check(bool condition, const char* what, const std::string& detail);

}  // namespace fuzz

#include <string>

namespace fuzz {

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline void Check(bool condition, const char* what, const std::string& detail) {
    if (!condition) {
        std::string shown;
        for (unsigned char c : detail) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += c >= ' ' && c < 0x7F ? std::string(1, static_cast<char>(c)) : hex;
        }
        std::fprintf(stderr, "%s\n", shown.c_str());
        Check(false, what);
    }
}

inline bool IsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        char32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, value = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (extra == 3 && (value < 0x10000 || value > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace fuzz
