#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/core/ConsoleUi.h"

// Opaque here, so that the users of the idle source need no X headers.
struct _XDisplay;

namespace console {

// The user's idle time as the X server's screen saver extension counts it (the time since the
// last key press or pointer movement on the display). Where it cannot tell, the user is never
// idle: no display (a Wayland session without X, a service), a display that does not open, or a
// server without the extension.
//
// One connection of its own to the display; use it from one thread (the user-interface timer).
class CXssIdleSource : public IIdleSource {
public:
    // The display by name; empty: the one $DISPLAY names.
    explicit CXssIdleSource(const std::string& displayName = std::string());
    ~CXssIdleSource() override;
    CXssIdleSource(const CXssIdleSource&) = delete;
    CXssIdleSource& operator=(const CXssIdleSource&) = delete;

    std::optional<uint64_t> IdleMs() override;
    // Whether it can tell at all.
    bool Available() const { return m_pInfo != nullptr; }

private:
    _XDisplay* m_pDisplay = nullptr;
    // The extension's XScreenSaverInfo (a typedef of an unnamed struct, so not declarable here).
    void* m_pInfo = nullptr;
};

}  // namespace console
