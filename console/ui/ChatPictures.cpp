/*
 * Draws the chat windows' small pictures with vector calls, so no image files are needed here.
 * ChatStripPicture maps a strip number and an index to one of the drawing helpers, and
 * ChatStripImages calls it for each index from 0 to 8 to fill an image list. An index without a
 * drawing comes back as an invalid bitmap, which the list replaces with a blank. No bitmap is kept
 * here between calls, so a caller that wants to reuse one must hold it.
 */
#include "console/ui/ChatPictures.h"

#include <wx/brush.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/pen.h>

#include <cstring>
#include <functional>

#include "console/ui/Pictures.h"

namespace console::ui {

namespace {

// The shapes below use fixed coordinates meant for 16; only Letter positions itself from this
// value, so a new size means redrawing the rest.
constexpr int kSize = 16;

wxBitmap Letter(const wxString& letter, wxFontInfo font) {
    return DrawPicture(kSize, kSize, [&](wxGraphicsContext& gc) {
        gc.SetFont(wxFont(font.Family(wxFONTFAMILY_ROMAN)), wxColour(40, 40, 40));
        double w = 0;
        double h = 0;
        gc.GetTextExtent(letter, &w, &h);
        // Centred by the measured extent: a letter 10 wide starts at (16 - 10) / 2 = 3.
        gc.DrawText(letter, (kSize - w) / 2, (kSize - h) / 2);
    });
}

wxBitmap Smiley(const wxColour& face) {
    return DrawPicture(kSize, kSize, [&](wxGraphicsContext& gc) {
        gc.SetPen(wxPen(face.ChangeLightness(60)));
        gc.SetBrush(wxBrush(face));
        // The half-pixel edges, 1.5 and 1.5 + 13 = 14.5, let a one-pixel outline fill whole pixels
        // instead of blurring across two.
        gc.DrawEllipse(1.5, 1.5, 13, 13);
        gc.SetBrush(wxBrush(wxColour(40, 40, 40)));
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.DrawEllipse(5, 5, 2, 2.5);
        gc.DrawEllipse(9, 5, 2, 2.5);
        // The eyes were drawn without an outline; the mouth is only stroked, so it would not show
        // without a pen set again.
        gc.SetPen(wxPen(wxColour(40, 40, 40), 1));
        wxGraphicsPath mouth = gc.CreatePath();
        mouth.MoveToPoint(4.5, 9.5);
        // The curve does not reach its control point: its lowest point is y = (9.5 + 13) / 2 =
        // 11.25.
        mouth.AddQuadCurveToPoint(8, 13, 11.5, 9.5);
        gc.StrokePath(mouth);
    });
}

// A speech bubble of that colour; a person's head and shoulders when person is set.
wxBitmap Bubble(const wxColour& colour, bool person) {
    return DrawPicture(kSize, kSize, [&](wxGraphicsContext& gc) {
        gc.SetPen(wxPen(colour.ChangeLightness(60)));
        gc.SetBrush(wxBrush(colour));
        if (person) {
            gc.DrawEllipse(5, 1.5, 6, 6);
            gc.DrawRoundedRectangle(2.5, 8.5, 11, 6.5, 3);
            return;
        }
        wxGraphicsPath bubble = gc.CreatePath();
        bubble.AddRoundedRectangle(1.5, 2.5, 13, 9, 2.5);
        // The tail is a second, open outline: filling closes it, while stroking draws just its two
        // slanted sides. It starts at y = 11, inside the body, which ends at 11.5.
        bubble.MoveToPoint(4, 11);
        bubble.AddLineToPoint(3.5, 14.5);
        bubble.AddLineToPoint(7.5, 11);
        gc.FillPath(bubble);
        gc.StrokePath(bubble);
    });
}

wxBitmap Page(const wxColour& colour) {
    return DrawPicture(kSize, kSize, [&](wxGraphicsContext& gc) {
        gc.SetPen(wxPen(wxColour(90, 90, 90)));
        gc.SetBrush(wxBrush(*wxWHITE));
        gc.DrawRectangle(3.5, 1.5, 9, 13);
        gc.SetPen(wxPen(colour));
        // Gives four lines of text, at 4.5, 7, 9.5 and 12, all above the page's lower edge at
        // 14.5.
        for (double y = 4.5; y < 13; y += 2.5) {
            gc.StrokeLine(5, y, 11, y);
        }
    });
}

wxBitmap Book() {
    return DrawPicture(kSize, kSize, [&](wxGraphicsContext& gc) {
        gc.SetPen(wxPen(wxColour(60, 40, 20)));
        gc.SetBrush(wxBrush(wxColour(170, 110, 50)));
        gc.DrawRoundedRectangle(2.5, 1.5, 11, 13, 1.5);
        gc.SetBrush(wxBrush(*wxWHITE));
        gc.DrawRectangle(4.5, 3.5, 7, 3);
    });
}

wxBitmap Clock() {
    return DrawPicture(kSize, kSize, [&](wxGraphicsContext& gc) {
        gc.SetPen(wxPen(wxColour(60, 60, 90)));
        gc.SetBrush(wxBrush(wxColour(235, 235, 250)));
        gc.DrawEllipse(1.5, 1.5, 13, 13);
        gc.StrokeLine(8, 8, 8, 3.5);
        gc.StrokeLine(8, 8, 11, 9.5);
    });
}

// Blue and green are used by both strip 134 and strip 135, so a change here recolours both.
const wxColour kChatBlue(80, 140, 220);
const wxColour kAgentGreen(90, 170, 90);
const wxColour kFlashOrange(245, 150, 40);

}  // namespace

wxBitmap ChatStripPicture(int strip, int n) {
    switch (strip) {
        case 191:
            switch (n) {
                case 0:
                    return Letter("B", wxFontInfo(10).Bold());
                case 1:
                    return Letter("I", wxFontInfo(10).Italic());
                case 2:
                    return Letter("U", wxFontInfo(10).Underlined());
                case 3:
                    return Smiley(wxColour(255, 215, 60));
                default:
                    return wxBitmap();
            }
        case 134:
            switch (n) {
                case 0:
                    return Bubble(wxColour(200, 200, 200), true);
                case 1:
                    return Bubble(kChatBlue, false);
                case 2:
                    return Bubble(kAgentGreen, true);
                case 3:
                    return Bubble(kFlashOrange, false);
                case 8:
                    return Book();
                default:
                    // Indices 4 to 7 share one page picture.
                    return n >= 4 && n < 8 ? Page(kChatBlue) : wxBitmap();
            }
        case 135:
            switch (n) {
                case 0:
                    return Bubble(wxColour(200, 200, 200), true);
                case 1:
                    return Page(kChatBlue);
                case 2:
                    return Page(kAgentGreen);
                case 7:
                    return Clock();
                default:
                    // Indices 3 to 6 share a grey page; 8 has no drawing in this strip.
                    return n >= 3 && n < 7 ? Page(wxColour(150, 150, 150)) : wxBitmap();
            }
        default:
            return wxBitmap();
    }
}

std::unique_ptr<wxImageList> ChatStripImages(int strip) {
    // Nine entries, because 8 is the highest index that has a drawing (the book in strip 134).
    auto images = std::make_unique<wxImageList>(kSize, kSize, true, 9);
    for (int n = 0; n < 9; ++n) {
        wxBitmap picture = ChatStripPicture(strip, n);
        if (!picture.IsOk()) {
            // The blank keeps a picture's place in the list equal to n and makes each list nine
            // long: strip 191 gets blanks at 4 to 8, an unknown strip gets nine.
            picture = DrawPicture(kSize, kSize, [](wxGraphicsContext&) {});
        }
        images->Add(picture);
    }
    return images;
}

wxBitmap ChatBackgroundStrip() {
    return DrawPicture(22, 64, [](wxGraphicsContext& gc) {
        // The shade changes only from left to right, so copies stacked vertically join without a
        // seam.
        wxGraphicsBrush shade = gc.CreateLinearGradientBrush(0, 0, 22, 0, wxColour(214, 226, 242),
                                                             wxColour(244, 244, 245));
        gc.SetBrush(shade);
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.DrawRectangle(0, 0, 22, 64);
    });
}

}  // namespace console::ui
