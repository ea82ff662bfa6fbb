/*
 * Decodes PNG bytes, cuts a strip into cells whose mask-coloured pixels get clear alpha, and packs
 * such cells into an image list. Input that cannot be used raises no error here: it leads to an
 * invalid image, then to no cells, then to a list without images.
 */
#include "console/ui/ImageStrip.h"

#include <wx/bitmap.h>
#include <wx/mstream.h>

namespace console::ui {

wxImage ImageFromPng(std::span<const unsigned char> png) {
    if (png.empty()) {
        return wxImage();
    }
    // wxImage keeps one global list of handlers and owns what is added to it, so a handler is made
    // only when none is registered.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    wxMemoryInputStream stream(png.data(), png.size());
    wxImage image;
    // A failed load leaves the image invalid, which is the answer.
    image.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return image;
}

std::vector<wxImage> SplitStrip(const wxImage& strip, const wxSize& cell, const wxColour& mask) {
    std::vector<wxImage> cells;
    if (!strip.IsOk() || cell.x <= 0 || strip.GetHeight() != cell.y) {
        return cells;
    }
    // A partial cell at the right is dropped: a width of 50 with cells of 16 gives lefts 0, 16 and
    // 32, since 48 + 16 passes 50.
    for (int left = 0; left + cell.x <= strip.GetWidth(); left += cell.x) {
        wxImage image = strip.GetSubImage(wxRect(wxPoint(left, 0), cell));
        // The mask colour becomes clear alpha: one kind of transparency for every use of a cell.
        image.SetMask(false);
        // Without a mask, new alpha starts fully opaque; alpha that the picture brought along is
        // kept.
        if (!image.HasAlpha()) {
            image.InitAlpha();
        }
        const unsigned char* rgb = image.GetData();
        unsigned char* alpha = image.GetAlpha();
        const size_t pixels = static_cast<size_t>(cell.x) * static_cast<size_t>(cell.y);
        for (size_t i = 0; i < pixels; ++i) {
            // Only an exact match is cleared; a pixel of 254, 0, 255 keeps its alpha under the
            // magenta mask.
            if (rgb[3 * i] == mask.Red() && rgb[3 * i + 1] == mask.Green() &&
                rgb[3 * i + 2] == mask.Blue()) {
                alpha[i] = 0;
            }
        }
        cells.push_back(std::move(image));
    }
    return cells;
}

std::unique_ptr<wxImageList> ImageListFromStrip(const wxImage& strip, const wxSize& cell,
                                                const wxColour& mask) {
    const std::vector<wxImage> cells = SplitStrip(strip, cell, mask);
    auto images =
        std::make_unique<wxImageList>(cell.x, cell.y, true, static_cast<int>(cells.size()));
    for (const wxImage& image : cells) {
        images->Add(wxBitmap(image));
    }
    return images;
}

}  // namespace console::ui
