#pragma once

// The workspace windows' own pictures, drawn by the program: the splash (138) and the band along
// the options dialog's left edge (208).

#include <wx/bitmap.h>

namespace console::ui {

wxBitmap SplashPicture();
// The band for a dialog of that height in pixels.
wxBitmap OptionsBandPicture(int width, int height);

}  // namespace console::ui
