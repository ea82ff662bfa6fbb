/*
 * Draws vector shapes through a graphics context into a transparent image and returns that as a
 * bitmap. The icon bundle repeats the drawing at each of its sizes instead of scaling one bitmap.
 * No state is kept between calls.
 */
#include "qmupdate/UpdatePictures.h"

#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/pen.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qmupdate {

wxBitmap UpdatePicture(int size) {
    wxImage image(size, size);
    image.InitAlpha();
    // InitAlpha starts opaque; zeroing keeps the corners outside the rounded square transparent,
    // and the whole bitmap when no context can be made.
    std::memset(image.GetAlpha(), 0, static_cast<size_t>(size) * size);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (gc) {
        // Shapes are laid out on a 32-unit grid: at size 48, s is 1.5 and the 30-unit square spans
        // 45 pixels.
        const double s = size / 32.0;
        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(wxColour(47, 123, 214)));
        gc->DrawRoundedRectangle(1 * s, 1 * s, 30 * s, 30 * s, 6 * s);
        gc->SetBrush(*wxWHITE_BRUSH);
        wxGraphicsPath arrow = gc->CreatePath();
        arrow.MoveToPoint(13 * s, 5 * s);
        arrow.AddLineToPoint(19 * s, 5 * s);
        arrow.AddLineToPoint(19 * s, 14 * s);
        arrow.AddLineToPoint(24 * s, 14 * s);
        arrow.AddLineToPoint(16 * s, 22 * s);
        arrow.AddLineToPoint(8 * s, 14 * s);
        arrow.AddLineToPoint(13 * s, 14 * s);
        arrow.CloseSubpath();
        gc->FillPath(arrow);
        // Size 16 gives width 1 and 48 gives 3; below 16 the cast yields 0, which max lifts to 1.
        gc->SetPen(wxPen(*wxWHITE, std::max(1, static_cast<int>(2 * s))));
        gc->SetBrush(*wxTRANSPARENT_BRUSH);
        wxGraphicsPath tray = gc->CreatePath();
        tray.MoveToPoint(7 * s, 21 * s);
        tray.AddLineToPoint(7 * s, 26 * s);
        tray.AddLineToPoint(25 * s, 26 * s);
        tray.AddLineToPoint(25 * s, 21 * s);
        gc->StrokePath(tray);
        gc.reset();  // the drawing reaches the image when the context goes
    }
    return wxBitmap(image);
}

wxIconBundle UpdateIcons() {
    wxIconBundle icons;
    for (int size : {16, 32, 48}) {
        wxIcon icon;
        icon.CopyFromBitmap(UpdatePicture(size));
        icons.AddIcon(icon);
    }
    return icons;
}

}  // namespace qmupdate
