#pragma once

// The console's pictures, drawn by the program itself: icons (128 the console, 207 its second
// tray frame, 208 offline), the status bar's buttons (131 web site; 200 to 204 the presence:
// available, away, be right back, busy, offline), the skin pieces of the HTML dialog (216 to
// 223), its close button (225, 226) and header bands (239 sign-in, 243 error, 245 getting
// started, 246 default, 262 sign-up), and the emoticons (178: eight 19 x 19 images in a row).

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace console::ui {

// The skin pieces by their role.
enum SkinPiece : int {
    kSkinTopLeft = 216,
    kSkinTop = 217,
    kSkinTopRight = 218,
    kSkinLeft = 219,
    kSkinRight = 220,
    kSkinBottomLeft = 221,
    kSkinBottom = 222,
    kSkinBottomRight = 223,
};

// The picture of that number; an invalid bitmap for a number the console has no picture for.
wxBitmap Picture(int id);
wxIcon IconPicture(int id);

}  // namespace console::ui
