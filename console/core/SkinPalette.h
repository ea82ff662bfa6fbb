#pragma once

// The skins the console ships are palettes in a small text format of its own (the file names of
// the themes stay the lookup keys): lines "Name = #rrggbb", grouped in "[Section]" blocks where
// one file holds several colour sets; lines starting with ";" are comments. A theme without a
// section takes the lines before the first section. Every colour of SkinPalette must be given;
// a file that is not text (a Windows visual-style binary, say) does not load.

#include <cstdint>
#include <optional>
#include <string>

namespace console {

struct SkinColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const SkinColour&) const = default;
};

struct SkinPalette {
    SkinColour Face;     // window and bar backgrounds
    SkinColour Text;     // text on them
    SkinColour Caption;  // pane captions
    SkinColour CaptionText;
    SkinColour Highlight;  // selection, hovered menu entry, active caption's second colour
    SkinColour HighlightText;
    SkinColour Menu;  // menu bar and menus
    SkinColour MenuText;
    SkinColour Border;  // sashes and borders
    SkinColour Page;    // the panes' lists and the console's own web pages
    SkinColour PageText;
    SkinColour Link;
};

// The palette of the section (compared without case; empty: the lines before any section);
// none when the file cannot be read, is not text, lacks the section or a colour, or has a
// colour that is not "#rrggbb".
std::optional<SkinPalette> LoadSkinPalette(const std::string& path, const std::string& section);
std::optional<SkinPalette> ParseSkinPalette(const std::string& text, const std::string& section);

// "#rrggbb".
std::string SkinColourText(const SkinColour& colour);
// The style sheet for the toolkit's native widgets (menu bar, menus, windows).
std::string SkinToolkitCss(const SkinPalette& palette);
// The style sheet given to the console's web panes: custom properties that the console's own
// pages use (--qm-page-background, --qm-page-text, --qm-link); other sites keep their looks.
std::string SkinPageCss(const SkinPalette& palette);

}  // namespace console
