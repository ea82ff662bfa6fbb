#pragma once

// Rich text as the chat's controls hold it, without a toolkit: paragraphs of runs, each run a
// text or an emoticon picture with its character format. The RTF reader and writer, and the
// transcript's line forms, work on it; a window renders it into its rich-text control.
//
// Colours are colour values as the platform wrote them: 0x00BBGGRR (red in the low byte), so
// 0xFF0000 is blue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chat {

using ColorValue = uint32_t;

inline constexpr ColorValue kColorBlack = 0x000000;
inline constexpr ColorValue kColorSystemGreen = 0x008000;
inline constexpr ColorValue kColorRemoteBlue = 0xFF0000;
inline constexpr ColorValue kColorOwnName = 0x333333;

inline uint8_t RedOf(ColorValue c) {
    return static_cast<uint8_t>(c & 0xFF);
}
inline uint8_t GreenOf(ColorValue c) {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
inline uint8_t BlueOf(ColorValue c) {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}
inline ColorValue MakeColor(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<ColorValue>(red) | (static_cast<ColorValue>(green) << 8) |
           (static_cast<ColorValue>(blue) << 16);
}

struct CharFormat {
    std::string face = "MS Sans Serif";
    int sizeTwips = 200;  // 10 points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::optional<ColorValue> color;  // none: the automatic (window text) colour

    bool operator==(const CharFormat&) const = default;
};

struct ParaFormat {
    int startIndentTwips = 0;
    int spaceAfterTwips = 0;

    bool operator==(const ParaFormat&) const = default;
};

struct RichRun {
    std::string text;   // UTF-8; empty for a picture
    int emoticon = -1;  // the emoticon's number for a picture run
    CharFormat format;

    bool IsPicture() const { return emoticon >= 0; }
    bool operator==(const RichRun&) const = default;
};

struct RichParagraph {
    ParaFormat format;
    std::vector<RichRun> runs;

    bool operator==(const RichParagraph&) const = default;
};

struct RichDocument {
    std::vector<RichParagraph> paragraphs;

    // The text of every paragraph, joined by line feeds; a picture as its emoticon code.
    std::string PlainText() const;
    bool operator==(const RichDocument&) const = default;
};

}  // namespace chat
