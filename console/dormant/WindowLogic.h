#pragma once

// What the dormant windows compute, without a toolkit: the toggle button's choice of bitmap, the
// alert's slide, the preview pane's layout and the chat dialog's text.

#include <string>

namespace dormant {

// --- The toggle bitmap button.

enum class ToggleBitmap {
    kNormal,
    kSelected,
    kFocused,
    kDisabled,
    kToggled,
    kToggledSelected,
    kHover,
    kToggledHover,
};

// Which of the button's bitmaps exist (the normal one always does).
struct ToggleBitmaps {
    bool selected = false;
    bool focused = false;
    bool disabled = false;
    bool toggled = false;
    bool toggledSelected = false;
    bool hover = false;
    bool toggledHover = false;
};

struct ToggleButtonState {
    bool toggled = false;
    bool hover = false;
    bool selected = false;
    bool focused = false;
    bool disabled = false;
};

// In this order, each later step replacing the choice when its bitmap exists: the toggled (or
// plain) normal bitmap; while the pointer hovers, the toggled-hover (or hover) one; for a
// selected button the toggled-selected (or selected) one; for a focused button the focused one;
// for a disabled button the disabled one.
ToggleBitmap PickToggleBitmap(const ToggleBitmaps& have, const ToggleButtonState& state);

// --- The sliding alert.

enum class AlertDirection { kDown, kRight, kLeft, kUp };

// A popup that slides in from where it starts by its own height (down, up) or width (right,
// left), kStep pixels per tick without overshooting, stays kShownMs, slides back the same way
// and is then done (the window destroys itself).
class AlertSlide {
public:
    enum class State { kSlidingIn, kShown, kSlidingOut, kDone };

    static constexpr int kStep = 10;
    static constexpr int kSlideMs = 30;
    static constexpr int kShownMs = 5000;

    AlertSlide(AlertDirection direction, int startX, int startY, int width, int height);

    // One timer tick; answers the timer's next interval, 0 once done.
    int Tick();

    State GetState() const { return m_state; }
    int GetX() const;
    int GetY() const;

private:
    AlertDirection m_direction;
    int m_startX;
    int m_startY;
    int m_distance;
    int m_offset = 0;
    State m_state = State::kSlidingIn;
};

// What a click on the alert does: a left click outside the close area posts the alert's message
// to its target before the alert closes; every left or right click closes it.
struct AlertClick {
    bool post = false;
    bool close = false;
};
AlertClick OnAlertClick(bool leftButton, bool inCloseArea);

// --- The message preview pane: a header block above the body.

struct PreviewPaneLayout {
    static constexpr int kExpandedHeader = 35;
    static constexpr int kCollapsedHeader = 5;

    int headerHeight = 0;
    // The body's place: below the header, across the whole width.
    int bodyTop = 0;
    int bodyHeight = 0;
};
PreviewPaneLayout LayoutPreviewPane(int height, bool headerExpanded);

// --- The visitor chat dialog: the text it paints, without a trailing " *".
std::string StripModifiedMark(const std::string& text);

}  // namespace dormant
