#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

namespace qmupdate {

// The updater's picture beside its texts: the console's blue with a white arrow into a tray.
wxBitmap UpdatePicture(int size);
// The window's icons, big and small, of the same picture.
wxIconBundle UpdateIcons();

}  // namespace qmupdate
