#pragma once

// The tray icon: the presence at a glance, the tray menu, and the way back to a hidden window.

#include <wx/taskbar.h>

#include "console/core/PictureIds.h"

#include <functional>

namespace console::ui {

class CTrayIcon : public wxTaskBarIcon {
public:
    // The menu is built anew each time it opens; a double click or "Open" restores the window.
    CTrayIcon(std::function<wxMenu*()> buildMenu, std::function<void()> restore);
    // Whether the desktop shows tray icons at all; without one the window is never hidden.
    static bool DesktopHasTray();
    bool SetPicture(PictureId id);

protected:
    wxMenu* CreatePopupMenu() override;

private:
    std::function<wxMenu*()> m_buildMenu;
    std::function<void()> m_restore;
};

}  // namespace console::ui
