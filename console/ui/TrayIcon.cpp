/*
 * Passes the toolkit's tray events on to two callbacks, which are called untested and so must not
 * be empty.
 */
#include "console/ui/TrayIcon.h"

#include <wx/bmpbndl.h>

#include "console/ui/Pictures.h"

namespace console::ui {

CTrayIcon::CTrayIcon(std::function<wxMenu*()> buildMenu, std::function<void()> restore)
    : m_buildMenu(std::move(buildMenu)), m_restore(std::move(restore)) {
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) { m_restore(); });
}

bool CTrayIcon::DesktopHasTray() {
    return wxTaskBarIcon::IsAvailable();
}

bool CTrayIcon::SetPicture(PictureId id) {
    return SetIcon(wxBitmapBundle(Picture(id)), "Quillmere");
}

wxMenu* CTrayIcon::CreatePopupMenu() {
    // The toolkit deletes the menu after use, so it must be a new one.
    return m_buildMenu();
}

}  // namespace console::ui
