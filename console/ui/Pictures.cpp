/*
 * Draws the console's icons, presence dots, skin pieces, header bands and emoticons in code
 * instead of loading them. Picture is the way in: it looks in a cache and, on a miss, has Make
 * choose a painter, which draws through DrawPicture on a transparent image. A number Make does not
 * know goes on to SkinPiece, and one unknown there too becomes an invalid bitmap. The cache is a
 * static map without a lock, so the pictures are to be asked for on the user-interface thread.
 */
#include "console/ui/Pictures.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <functional>
#include <map>
#include <memory>

namespace console::ui {

namespace {

const wxColour kBlue(47, 123, 214);
const wxColour kDarkBlue(26, 70, 128);
const wxColour kBand(226, 236, 248);

// The console's mark: a speech bubble with a magnifier ring.
void PaintMark(wxGraphicsContext& gc, double size, const wxColour& fill) {
    // The shapes are laid out on a grid of 24 units and scaled: at size 32 a unit is 1.33 pixels,
    // and the ring of 8 units is about 10.7 across.
    const double s = size / 24.0;
    wxGraphicsPath bubble = gc.CreatePath();
    bubble.AddRoundedRectangle(1 * s, 3 * s, 22 * s, 14 * s, 3 * s);
    bubble.MoveToPoint(6 * s, 16 * s);
    bubble.AddLineToPoint(5 * s, 22 * s);
    bubble.AddLineToPoint(11 * s, 16 * s);
    gc.SetBrush(wxBrush(fill));
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.FillPath(bubble);
    // The width is cut to whole pixels but kept at 1 or more: size 22 gives 1.83, drawn as 1, and
    // size 32 gives 2.67, drawn as 2.
    gc.SetPen(wxPen(*wxWHITE, std::max(1, static_cast<int>(2 * s))));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawEllipse(8 * s, 6 * s, 8 * s, 8 * s);
    gc.StrokeLine(14.5 * s, 12.5 * s, 17.5 * s, 15.5 * s);
}

wxBitmap Dot(const wxColour& colour) {
    return DrawPicture(16, 16, [&](wxGraphicsContext& gc) {
        // A lightness below 100 darkens, so the rim is a deeper shade of the dot's own colour.
        gc.SetPen(wxPen(colour.ChangeLightness(70)));
        gc.SetBrush(wxBrush(colour));
        gc.DrawEllipse(2, 2, 12, 12);
        // Partly transparent white, which lets the colour through as a highlight.
        gc.SetBrush(wxBrush(wxColour(255, 255, 255, 110)));
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.DrawEllipse(4.5, 3.5, 5, 4);
    });
}

wxBitmap Header(const wxString& title) {
    return DrawPicture(220, 26, [&](wxGraphicsContext& gc) {
        PaintMark(gc, 22, kBlue);
        gc.SetFont(wxFont(wxFontInfo(11).Bold()), kDarkBlue);
        // Starts at 28 to clear the mark, which takes the first 22 pixels.
        gc.DrawText(title, 28, 3);
    });
}

// The corners have a fixed size, while the pieces between them are 8 long and look the same all
// along that length, so they can be repeated or stretched without a seam.
wxBitmap SkinPiece(PictureId id) {
    const int edge = 6;
    const int band = 40;
    auto fill = [](int w, int h, const wxColour& colour) {
        return DrawPicture(w, h, [&](wxGraphicsContext& gc) {
            gc.SetBrush(wxBrush(colour));
            gc.SetPen(*wxTRANSPARENT_PEN);
            gc.DrawRectangle(0, 0, w, h);
        });
    };
    switch (id) {
        case PictureId::kSkinTopLeft:
        case PictureId::kSkinTopRight:
            return fill(edge, band, kBand);
        case PictureId::kSkinTop:
            return DrawPicture(8, band, [&](wxGraphicsContext& gc) {
                // Fades downward into kBand, the flat colour of the other pieces.
                gc.SetBrush(
                    gc.CreateLinearGradientBrush(0, 0, 0, band, wxColour(240, 246, 253), kBand));
                gc.SetPen(*wxTRANSPARENT_PEN);
                gc.DrawRectangle(0, 0, 8, band);
                gc.SetPen(wxPen(kBlue, 2));
                // Two pixels wide and centred on 39, the line fills the last two rows of the 40.
                gc.StrokeLine(0, band - 1, 8, band - 1);
            });
        case PictureId::kSkinLeft:
        case PictureId::kSkinRight:
            return fill(edge, 8, kBand);
        case PictureId::kSkinBottomLeft:
        case PictureId::kSkinBottomRight:
        case PictureId::kSkinBottom:
            return fill(id == PictureId::kSkinBottom ? 8 : edge, edge, kBand);
        // Also reached by numbers that Make passed on without knowing them.
        default:
            return wxBitmap();
    }
}

wxBitmap Emoticons() {
    return DrawPicture(8 * 19, 19, [](wxGraphicsContext& gc) {
        for (int i = 0; i < 8; ++i) {
            // Each face has a cell of 19 pixels; its circle takes 17 and leaves one free on either
            // side, so neighbours do not touch.
            const double x = i * 19;
            gc.SetPen(wxPen(wxColour(170, 120, 0)));
            gc.SetBrush(wxBrush(wxColour(255, 212, 60)));
            gc.DrawEllipse(x + 1, 1, 17, 17);
            gc.SetBrush(wxBrush(wxColour(60, 40, 0)));
            gc.SetPen(*wxTRANSPARENT_PEN);
            gc.DrawEllipse(x + 5, 6, 2.5, 3);
            gc.DrawEllipse(x + 11.5, 6, 2.5, 3);
            gc.SetPen(wxPen(wxColour(60, 40, 0), 1.5));
            gc.SetBrush(*wxTRANSPARENT_BRUSH);
            wxGraphicsPath mouth = gc.CreatePath();
            // smile, frown, open, puzzled, wink, unsure, flat, cross
            switch (i) {
                case 1:
                    // Angles are in radians and y grows downward, so 4.0 to 5.4 lies above the
                    // centre: an arch with its top at 15 - 4 = 11, the corners lower.
                    mouth.AddArc(x + 9.5, 15, 4, 4.0, 5.4, true);
                    break;
                case 2:
                    mouth.AddCircle(x + 9.5, 13, 2.2);
                    break;
                // Two faces share this wavy mouth.
                case 3:
                case 5:
                    mouth.MoveToPoint(x + 6, 13);
                    mouth.AddCurveToPoint(x + 8, 11, x + 11, 15, x + 13, 12);
                    break;
                case 6:
                    mouth.MoveToPoint(x + 6, 13);
                    mouth.AddLineToPoint(x + 13, 13);
                    break;
                case 7:
                    mouth.MoveToPoint(x + 6, 11);
                    mouth.AddLineToPoint(x + 13, 15);
                    mouth.MoveToPoint(x + 13, 11);
                    mouth.AddLineToPoint(x + 6, 15);
                    break;
                default:
                    // Faces 0 and 4. From 0.5 to 2.6 the arc lies below its centre, lowest at 10 +
                    // 4 = 14, so the corners turn up.
                    mouth.AddArc(x + 9.5, 10, 4, 0.5, 2.6, true);
                    break;
            }
            gc.StrokePath(mouth);
        }
    });
}

wxBitmap Make(PictureId id) {
    using P = PictureId;
    switch (id) {
        case P::kConsole:
        case P::kTraySecondFrame:
        // One mark in three colours; only the fill tells the states apart.
        case P::kTrayOffline: {
            const wxColour colour =
                id == P::kTrayOffline
                    ? wxColour(140, 148, 158)
                    : (id == P::kTraySecondFrame ? wxColour(240, 160, 30) : kBlue);
            return DrawPicture(32, 32, [&](wxGraphicsContext& gc) { PaintMark(gc, 32, colour); });
        }
        case P::kWebSite:
            return DrawPicture(16, 16, [](wxGraphicsContext& gc) {
                gc.SetPen(wxPen(kBlue, 1.5));
                gc.SetBrush(wxBrush(wxColour(220, 234, 250)));
                gc.DrawEllipse(1.5, 1.5, 13, 13);
                gc.DrawEllipse(5, 1.5, 6, 13);
                gc.StrokeLine(1.5, 8, 14.5, 8);
            });
        case P::kStatusAvailable:
            return Dot(wxColour(46, 170, 80));
        case P::kStatusAway:
            return Dot(wxColour(236, 190, 40));
        case P::kStatusBeRightBack:
            return Dot(wxColour(240, 130, 40));
        case P::kStatusBusy:
            return Dot(wxColour(210, 50, 50));
        case P::kStatusOffline:
            return Dot(wxColour(150, 156, 164));
        case P::kEmoticons:
            return Emoticons();
        case P::kCloseButton:
        case P::kCloseButtonPressed:
            return DrawPicture(16, 15, [&](wxGraphicsContext& gc) {
                // Pressed and unpressed differ in the fill alone, so swapping them does not shift
                // the cross.
                gc.SetBrush(wxBrush(id == P::kCloseButtonPressed ? kDarkBlue : kBlue));
                gc.SetPen(*wxTRANSPARENT_PEN);
                gc.DrawRoundedRectangle(0, 0, 16, 15, 3);
                gc.SetPen(wxPen(*wxWHITE, 2));
                gc.StrokeLine(4.5, 4, 11.5, 11);
                gc.StrokeLine(11.5, 4, 4.5, 11);
            });
        case P::kHeaderSignIn:
            return Header("Quillmere Sign In");
        case P::kHeaderError:
            return Header("Quillmere");
        case P::kHeaderGettingStarted:
            return Header("Getting Started");
        case P::kHeaderDefault:
            return Header("Quillmere");
        case P::kHeaderSignUp:
            return Header("Sign Up");
        // The skin pieces, and whatever has no picture at all.
        default:
            return SkinPiece(id);
    }
}

}  // namespace

wxBitmap Picture(PictureId picture) {
    // Lives as long as the program, and entries are not removed. An invalid bitmap is kept as
    // well, so an unknown number is tried only once.
    static std::map<int, wxBitmap> cache;
    const int id = static_cast<int>(picture);
    auto found = cache.find(id);
    if (found == cache.end()) {
        found = cache.emplace(id, Make(picture)).first;
    }
    // A copy that shares its data with the cached bitmap, as the toolkit's bitmaps are reference
    // counted.
    return found->second;
}

wxIcon IconPicture(PictureId id) {
    wxIcon icon;
    icon.CopyFromBitmap(Picture(id));
    return icon;
}

wxBitmap DrawPicture(int width, int height, const std::function<void(wxGraphicsContext&)>& paint) {
    wxImage image(width, height);
    image.InitAlpha();
    // InitAlpha leaves the image opaque. The channel is zeroed before the context is created from
    // the image, so that whatever paint does not touch stays transparent.
    memset(image.GetAlpha(), 0, static_cast<size_t>(width) * height);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    // Without a context paint is not called and the bitmap stays fully transparent.
    if (gc) {
        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        paint(*gc);
        gc.reset();  // the drawing reaches the image when the context goes
    }
    return wxBitmap(image);
}

}  // namespace console::ui
