#pragma once

namespace console {

// The visitor panes frame.
class IVisitorsFrameWnd {
public:
    virtual ~IVisitorsFrameWnd() = default;
    virtual bool IsQuickTextVisible() = 0;
    virtual void ToggleQuickText() = 0;
};

}  // namespace console
