#pragma once

// Small pieces of the property grid's item kinds that no window of the console uses: a colour as
// hexadecimal text, and the four-number item (left, top, right, bottom) with its "All" and side
// children.

#include <cstdint>
#include <string>

namespace console::workspace {

// Red in the low byte, then green, then blue: "RRGGBB" in upper-case hexadecimal.
std::string ColorToHexText(uint32_t color);

// The numbers of a four-number item and of its "All" child. A child's new text is read as the
// grid's number item reads it (its leading number).
class CCustomItemChilds {
public:
    enum Side { kLeft, kTop, kRight, kBottom };

    // The item's text: "%i; %i; %i; %i" of left, top, right and bottom.
    std::string GetText() const;
    int Get(Side side) const { return m_numbers[side]; }
    int GetAll() const { return m_all; }
    // "All" changed: every side takes its number. Answers the item's new text.
    std::string OnAllChanged(const std::string& text);
    // A side changed: it takes its number and "All" goes back to 0. Answers the item's new text.
    std::string OnSideChanged(Side side, const std::string& text);

private:
    int m_numbers[4] = {0, 0, 0, 0};
    int m_all = 0;
};

}  // namespace console::workspace
