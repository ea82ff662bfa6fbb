#pragma once

// The console's notification popups: through the desktop's notification server (libnotify)
// where one runs, else a small window of our own that slides in at the bottom-right of the
// work area, stays a while and slides out; several stack upward. A click on it (except on its
// close button) brings the console's window back.

#include <wx/popupwin.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

#include "console/core/FrameLayout.h"

namespace console::ui {

class CNotificationPopup : public wxPopupWindow {
public:
    enum class State { kSliding, kShown, kLeaving, kClosed };
    // itemId: the item clicked (the close button's id, or the text items').
    using ClickHandler = std::function<void(CNotificationPopup&, int itemId)>;
    using StateHandler = std::function<void(CNotificationPopup&, State)>;

    CNotificationPopup(wxWindow* parent, const std::string& caption, const std::string& title,
                       const std::string& text, int index, ClickHandler click,
                       StateHandler changed);
    // Slides the popup in; it closes itself after its show time unless held.
    void Start();
    // Keeps it up until it is clicked (for a look at it).
    void Hold() { m_bHold = true; }
    // Starts the slide out (a click, or the show time over).
    void Leave();
    State GetState() const { return m_state; }
    const std::vector<PopupItem>& GetItems() const { return m_items; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnClick(wxMouseEvent& event);
    void OnTick(wxTimerEvent& event);
    void SetState(State state);

    std::vector<PopupItem> m_items;
    LayoutRect m_rest;
    int m_startY = 0;
    ClickHandler m_click;
    StateHandler m_changed;
    wxTimer m_timer;
    wxLongLong m_phaseStart = 0;
    State m_state = State::kSliding;
    bool m_bHold = false;
};

// The desktop's notification server through libnotify.
class CDesktopNotifier {
public:
    // False when no notification server answers: the caller shows its own popup.
    static bool Available();
    static constexpr int kUntilClosed = 0;
    // Shows a notification for timeoutMs (kUntilClosed: until the user closes it); activate runs
    // when the user clicks it. False when it could not be shown.
    static bool Show(const std::string& summary, const std::string& body, const char* icon,
                     int timeoutMs, std::function<void()> activate);
};

}  // namespace console::ui
