/*
 * Computes what the windows show, without drawing: which bitmap a button uses, where a sliding
 * alert stands, how a preview pane is divided and what text remains without its mark. AlertSlide
 * alone keeps state: each Tick moves it on, and GetX and GetY derive the position from the current
 * offset. The other functions depend on their arguments alone.
 */
#include "console/dormant/WindowLogic.h"

#include <algorithm>

namespace dormant {

ToggleBitmap PickToggleBitmap(const ToggleBitmaps& have, const ToggleButtonState& state) {
    ToggleBitmap pick =
        state.toggled && have.toggled ? ToggleBitmap::kToggled : ToggleBitmap::kNormal;
    // A missing bitmap leaves the earlier pick: a toggled button under the pointer without a
    // toggled-hover bitmap stays kToggled and does not fall back to kHover.
    if (state.hover) {
        if (state.toggled && have.toggledHover) {
            pick = ToggleBitmap::kToggledHover;
        } else if (!state.toggled && have.hover) {
            pick = ToggleBitmap::kHover;
        }
    }
    if (state.selected) {
        if (state.toggled && have.toggledSelected) {
            pick = ToggleBitmap::kToggledSelected;
        } else if (!state.toggled && have.selected) {
            pick = ToggleBitmap::kSelected;
        }
    }
    if (state.focused && have.focused) {
        pick = ToggleBitmap::kFocused;
    }
    if (state.disabled && have.disabled) {
        pick = ToggleBitmap::kDisabled;
    }
    return pick;
}

AlertSlide::AlertSlide(AlertDirection direction, int startX, int startY, int width, int height)
    : m_direction(direction),
      m_startX(startX),
      m_startY(startY),
      m_distance(std::max(0, direction == AlertDirection::kDown || direction == AlertDirection::kUp
                                 ? height
                                 : width)) {}

// With a distance of 95, nine ticks reach 90 and the tenth stops at 95 and asks for 5000 ms. The
// next tick only changes the state; ten more lead back over 85 and 5 to 0.
int AlertSlide::Tick() {
    switch (m_state) {
        case State::kSlidingIn:
            m_offset = std::min(m_offset + kStep, m_distance);
            if (m_offset < m_distance) {
                return kSlideMs;
            }
            m_state = State::kShown;
            return kShownMs;
        case State::kShown:
            m_state = State::kSlidingOut;
            return kSlideMs;
        case State::kSlidingOut:
            m_offset = std::max(m_offset - kStep, 0);
            if (m_offset > 0) {
                return kSlideMs;
            }
            m_state = State::kDone;
            return 0;
        case State::kDone:
            return 0;
    }
    return 0;
}

int AlertSlide::GetX() const {
    switch (m_direction) {
        case AlertDirection::kRight:
            return m_startX + m_offset;
        case AlertDirection::kLeft:
            return m_startX - m_offset;
        default:
            return m_startX;
    }
}

// Screen y grows downward, so kUp subtracts: from 500 with a height of 90 the alert comes to rest
// at 410.
int AlertSlide::GetY() const {
    switch (m_direction) {
        case AlertDirection::kDown:
            return m_startY + m_offset;
        case AlertDirection::kUp:
            return m_startY - m_offset;
        default:
            return m_startY;
    }
}

// A right click outside the close area gives post false and close true.
AlertClick OnAlertClick(bool leftButton, bool inCloseArea) {
    return AlertClick{leftButton && !inCloseArea, true};
}

PreviewPaneLayout LayoutPreviewPane(int height, bool headerExpanded) {
    PreviewPaneLayout layout;
    layout.headerHeight =
        headerExpanded ? PreviewPaneLayout::kExpandedHeader : PreviewPaneLayout::kCollapsedHeader;
    layout.bodyTop = layout.headerHeight;
    // A pane of 200 leaves 165 below the expanded header; one of 20 gets a body of 0, not -15.
    layout.bodyHeight = std::max(0, height - layout.headerHeight);
    return layout;
}

std::string StripModifiedMark(const std::string& text) {
    static constexpr char kMark[] = " *";
    // The length test keeps the unsigned subtraction from wrapping on shorter text. One mark goes
    // per call: "a * *" becomes "a *".
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, kMark) == 0) {
        return text.substr(0, text.size() - 2);
    }
    return text;
}

}  // namespace dormant
