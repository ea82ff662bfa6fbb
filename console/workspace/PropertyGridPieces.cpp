/*
 * Turns a packed colour and the four-number item into the text the grid shows; a change to the
 * item updates its numbers first and then answers the whole text.
 */
#include "console/workspace/PropertyGridPieces.h"

#include <cstdio>

#include "console/workspace/PropertyGridOptions.h"

namespace console::workspace {

std::string ColorToHexText(uint32_t color) {
    // Masking keeps each part to two digits, so six digits and the terminator fit: 0xABCDEF gives
    // "EFCDAB".
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF,
                  (color >> 16) & 0xFF);
    return text;
}

std::string CCustomItemChilds::GetText() const {
    char text[64];
    std::snprintf(text, sizeof text, "%i; %i; %i; %i", m_numbers[kLeft], m_numbers[kTop],
                  m_numbers[kRight], m_numbers[kBottom]);
    return text;
}

std::string CCustomItemChilds::OnAllChanged(const std::string& text) {
    m_all = LeadingInteger(text);
    for (int& number : m_numbers) {
        number = m_all;
    }
    return GetText();
}

std::string CCustomItemChilds::OnSideChanged(Side side, const std::string& text) {
    m_numbers[side] = LeadingInteger(text);
    m_all = 0;
    return GetText();
}

}  // namespace console::workspace
