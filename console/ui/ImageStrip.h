#pragma once

// Image lists from picture strips: one picture of equal cells side by side, whose mask colour
// stands for transparent (the cells come out with an alpha channel, those pixels clear).

#include <wx/colour.h>
#include <wx/image.h>
#include <wx/imaglist.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace console::ui {

// Magenta: the strips' transparent colour.
inline const wxColour kStripMaskColour(255, 0, 255);

// A PNG held in memory; an invalid image for bytes that are none.
wxImage ImageFromPng(std::span<const unsigned char> png);
// The whole cells of the strip, left to right; none when the strip is not one cell high.
std::vector<wxImage> SplitStrip(const wxImage& strip, const wxSize& cell,
                                const wxColour& mask = kStripMaskColour);
// An image list of the cell's size holding the strip's cells.
std::unique_ptr<wxImageList> ImageListFromStrip(const wxImage& strip, const wxSize& cell,
                                                const wxColour& mask = kStripMaskColour);

}  // namespace console::ui
