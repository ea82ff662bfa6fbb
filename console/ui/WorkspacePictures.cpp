/*
 * Paints the splash and the options band in memory: both hand a painting function to DrawOnBand,
 * which lays down the shared gradient first and returns the result as a bitmap.
 */
#include "console/ui/WorkspacePictures.h"

#include <wx/graphics.h>
#include <wx/image.h>

#include <algorithm>
#include <memory>

#include "console/core/PictureIds.h"
#include "console/ui/Pictures.h"

namespace console::ui {

namespace {

const wxColour kTop(47, 123, 214);
const wxColour kBottom(26, 70, 128);

// The paint function runs after the gradient, so it draws on top. If no graphics context can be
// created it is not called, and the bitmap shows the bare image.
template <typename Paint>
wxBitmap DrawOnBand(int width, int height, Paint paint) {
    wxImage image(width, height);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (gc) {
        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        gc->SetBrush(gc->CreateLinearGradientBrush(0, 0, 0, height, kTop, kBottom));
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->DrawRectangle(0, 0, width, height);
        paint(*gc);
        gc.reset();  // the drawing reaches the image when the context goes
    }
    return wxBitmap(image);
}

}  // namespace

wxBitmap SplashPicture() {
    return DrawOnBand(420, 240, [](wxGraphicsContext& gc) {
        const wxBitmap mark = Picture(PictureId::kConsole);
        // A missing picture leaves only its own place empty; the texts are drawn regardless.
        if (mark.IsOk()) {
            gc.DrawBitmap(mark, 32, 40, 64, 64);
        }
        gc.SetFont(wxFont(wxFontInfo(28).Bold()), *wxWHITE);
        gc.DrawText("Quillmere", 112, 48);
        gc.SetFont(wxFont(wxFontInfo(10)), wxColour(226, 236, 248));
        gc.DrawText("Live chat with the visitors of your web site", 114, 100);
        gc.SetPen(wxPen(wxColour(255, 255, 255, 90), 1));
        gc.StrokeLine(32, 190, 388, 190);
        gc.DrawText("Starting...", 32, 202);
    });
}

wxBitmap OptionsBandPicture(int width, int height) {
    return DrawOnBand(width, height, [width](wxGraphicsContext& gc) {
        const wxBitmap mark = Picture(PictureId::kConsole);
        if (mark.IsOk()) {
            // The mark shrinks to keep 8 pixels free on each side. A width of 120 gives 48 at x
            // 36, a width of 40 gives 24 at x 8.
            const double size = std::min(48, width - 16);
            gc.DrawBitmap(mark, (width - size) / 2, 16, size, size);
        }
        gc.SetFont(wxFont(wxFontInfo(10).Bold()), *wxWHITE);
        double textWidth = 0, textHeight = 0;
        // Measured with the font set just above, so SetFont has to come first for the centring to
        // be right.
        gc.GetTextExtent("Settings", &textWidth, &textHeight);
        gc.DrawText("Settings", (width - textWidth) / 2, 72);
    });
}

}  // namespace console::ui
