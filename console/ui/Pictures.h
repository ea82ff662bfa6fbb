#pragma once

// The console's pictures, drawn by the program itself: icons (128 the console, 207 its second
// tray frame, 208 offline), the status bar's buttons (131 web site; 200 to 204 the presence:
// available, away, be right back, busy, offline), the skin pieces of the HTML dialog (216 to
// 223), its close button (225, 226) and header bands (239 sign-in, 243 error, 245 getting
// started, 246 default, 262 sign-up), and the emoticons (178: eight 19 x 19 images in a row).

#include <wx/bitmap.h>
#include <wx/icon.h>

#include <functional>

#include "console/core/PictureIds.h"

class wxGraphicsContext;

namespace console::ui {

// The picture; an invalid bitmap for a number the console has no picture for.
wxBitmap Picture(PictureId id);
wxIcon IconPicture(PictureId id);

// A transparent bitmap of the size, painted by the function.
wxBitmap DrawPicture(int width, int height, const std::function<void(wxGraphicsContext&)>& paint);

}  // namespace console::ui
