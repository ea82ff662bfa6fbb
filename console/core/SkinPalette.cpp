/*
 * Reads a colour palette from text and writes palettes back out as style sheets. LoadSkinPalette
 * reads the file up to a size limit and passes the text to ParseSkinPalette, which walks it line
 * by line and fills the fields through the table of names. Parsing is all or nothing: a caller
 * gets a complete palette or none, so the two style sheet functions need no check for absent
 * colours. No state is kept between calls.
 */
#include "console/core/SkinPalette.h"

#include <strings.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace console {

namespace {

// A skin is a few hundred bytes; anything this large is not one of ours.
constexpr size_t kMaxSkinFile = 64 * 1024;

using Member = SkinColour SkinPalette::*;
// Ties each name in the file to its field, and its size also sets how many colours
// ParseSkinPalette demands. A new field of SkinPalette needs a row here and a larger count;
// without the row it would silently stay black, its default.
constexpr std::array<std::pair<const char*, Member>, 12> kColours = {{
    {"Face", &SkinPalette::Face},
    {"Text", &SkinPalette::Text},
    {"Caption", &SkinPalette::Caption},
    {"CaptionText", &SkinPalette::CaptionText},
    {"Highlight", &SkinPalette::Highlight},
    {"HighlightText", &SkinPalette::HighlightText},
    {"Menu", &SkinPalette::Menu},
    {"MenuText", &SkinPalette::MenuText},
    {"Border", &SkinPalette::Border},
    {"Page", &SkinPalette::Page},
    {"PageText", &SkinPalette::PageText},
    {"Link", &SkinPalette::Link},
}};

// The carriage return is in the set because getline leaves it at the end of a line written with CR
// LF.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Exactly seven characters, so the short form "#fff" and a colour followed by a remark are both
// refused. In "#1f0080" the first pair gives 1 * 16 + 15 = 31.
std::optional<SkinColour> ParseColour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') {
        return std::nullopt;
    }
    uint8_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const int high = HexDigit(text[1 + 2 * i]);
        const int low = HexDigit(text[2 + 2 * i]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        parts[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return SkinColour{parts[0], parts[1], parts[2]};
}

}  // namespace

std::optional<SkinPalette> ParseSkinPalette(const std::string& text, const std::string& section) {
    // A zero byte marks a binary file. It must also be kept out because strcasecmp below stops at
    // one and would compare only part of a name.
    if (text.size() > kMaxSkinFile || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    SkinPalette palette;
    std::array<bool, kColours.size()> seen{};
    // With no section asked for, reading starts inside the wanted part and needs no header to
    // count as found.
    bool inSection = section.empty();
    bool sectionFound = section.empty();
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            // This also refuses a lone "[", so the line has at least two characters below and
            // size() - 2 cannot wrap around.
            if (line.back() != ']') {
                return std::nullopt;
            }
            const std::string name = Trim(line.substr(1, line.size() - 2));
            // For an empty section any header ends the wanted lines for good. For a named one a
            // repeated header resumes reading, and its later values replace the earlier ones.
            inSection = !section.empty() && strcasecmp(name.c_str(), section.c_str()) == 0;
            sectionFound = sectionFound || inSection;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            return std::nullopt;
        }
        // Comes after the check for "=", so a malformed line in another section still fails the
        // whole file, while a bad colour there goes unnoticed.
        if (!inSection) {
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        // A name that matches no row is passed over without an error, so a file may carry
        // additional entries.
        for (size_t i = 0; i < kColours.size(); ++i) {
            if (strcasecmp(key.c_str(), kColours[i].first) != 0) {
                continue;
            }
            const std::optional<SkinColour> colour = ParseColour(Trim(line.substr(equals + 1)));
            if (!colour) {
                return std::nullopt;
            }
            palette.*kColours[i].second = *colour;
            seen[i] = true;
        }
    }
    if (!sectionFound) {
        return std::nullopt;
    }
    // Without this a forgotten colour would show up as black instead of failing the load.
    for (bool given : seen) {
        if (!given) {
            return std::nullopt;
        }
    }
    return palette;
}

std::optional<SkinPalette> LoadSkinPalette(const std::string& path, const std::string& section) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    // The last block is usually short: read() then fails although bytes arrived, and gcount()
    // keeps them. A file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // Checked after each block, so a huge file is given up at most one block past the limit.
        if (text.size() > kMaxSkinFile) {
            return std::nullopt;
        }
    }
    return ParseSkinPalette(text, section);
}

std::string SkinColourText(const SkinColour& colour) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "#";
    for (uint8_t part : {colour.red, colour.green, colour.blue}) {
        // High half first, always two digits: 165 gives 10 and 5, so "a5", and 7 gives "07".
        text += kHex[part >> 4];
        text += kHex[part & 15];
    }
    return text;
}

// Labels are coloured by rules of their own, which win over a colour inherited from the menu item.
// That is why hovering needs the separate last rule for the label; the item's hover rule alone
// would leave its text in the MenuText colour.
std::string SkinToolkitCss(const SkinPalette& p) {
    const std::string face = SkinColourText(p.Face);
    const std::string text = SkinColourText(p.Text);
    const std::string menu = SkinColourText(p.Menu);
    const std::string menuText = SkinColourText(p.MenuText);
    const std::string highlight = SkinColourText(p.Highlight);
    const std::string highlightText = SkinColourText(p.HighlightText);
    const std::string border = SkinColourText(p.Border);
    // Child combinators only: an open menu's nodes sit under its title's, so a rule for the
    // hovered title's labels would otherwise colour every item of its menu as well.
    return "window, dialog { background-color: " + face + "; color: " + text +
           "; }\n"
           "menubar { background-color: " +
           menu + "; background-image: none; color: " + menuText + "; border-bottom: 1px solid " +
           border +
           "; }\n"
           "menubar > menuitem, menubar > menuitem > label { color: " +
           menuText +
           "; }\n"
           "menu, .menu, .context-menu { background-color: " +
           menu + "; color: " + menuText +
           "; }\n"
           "menu > menuitem, menu > menuitem > label { color: " +
           menuText +
           "; }\n"
           "menu > menuitem:disabled, menu > menuitem:disabled > label { color: mix(" +
           menuText + ", " + menu +
           ", 0.45); }\n"
           "menubar > menuitem:hover, menu > menuitem:hover { background-color: " +
           highlight + "; color: " + highlightText +
           "; }\n"
           "menubar > menuitem:hover > label, menu > menuitem:hover > label { color: " +
           highlightText + "; }\n";
}

std::string SkinPageCss(const SkinPalette& p) {
    return ":root { --qm-page-background: " + SkinColourText(p.Page) +
           "; --qm-page-text: " + SkinColourText(p.PageText) +
           "; --qm-link: " + SkinColourText(p.Link) + "; }\n";
}

}  // namespace console
