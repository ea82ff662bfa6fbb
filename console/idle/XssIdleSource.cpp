/*
 * Opens its own X connection, checks for the screen saver extension and then asks the server for
 * the idle time on each call. Each failed step of the constructor logs its reason and leaves the
 * object usable but without an answer.
 */
#include "console/idle/XssIdleSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>

#include "common/Log.h"

namespace console {

CXssIdleSource::CXssIdleSource(const std::string& displayName) {
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (name == nullptr || *name == '\0') {
        FILE_LOG(logINFO) << "No X display: away on idle is off";
        return;
    }
    m_pDisplay = XOpenDisplay(name);
    if (m_pDisplay == nullptr) {
        FILE_LOG(logINFO) << "The X display " << name << " does not open: away on idle is off";
        return;
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(m_pDisplay, &eventBase, &errorBase)) {
        FILE_LOG(logINFO) << "The X display " << name
                          << " has no screen saver extension: away on idle is off";
        return;
    }
    // Allocated last, so a non-null pointer means that the display is open and has the extension;
    // Available and IdleMs rely on that.
    m_pInfo = XScreenSaverAllocInfo();
}

CXssIdleSource::~CXssIdleSource() {
    if (m_pInfo != nullptr) {
        XFree(m_pInfo);
    }
    if (m_pDisplay != nullptr) {
        XCloseDisplay(m_pDisplay);
    }
}

std::optional<uint64_t> CXssIdleSource::IdleMs() {
    auto* info = static_cast<XScreenSaverInfo*>(m_pInfo);
    if (info == nullptr ||
        XScreenSaverQueryInfo(m_pDisplay, DefaultRootWindow(m_pDisplay), info) == 0) {
        return std::nullopt;
    }
    // The extension counts in milliseconds already, so no conversion is needed.
    return static_cast<uint64_t>(info->idle);
}

}  // namespace console
