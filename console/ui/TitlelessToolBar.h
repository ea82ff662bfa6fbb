#pragma once

// A tool bar that floats without a caption or system menu (the emoticon bar): a transient
// popup, so the window manager never decorates it and it hides itself when the agent clicks
// outside it, as a bar that loses the focus does.

#include <wx/bitmap.h>
#include <wx/popupwin.h>

#include <functional>
#include <string>
#include <vector>

namespace console::ui {

class CTitlelessToolBar : public wxPopupTransientWindow {
public:
    struct Button {
        int id = 0;
        wxBitmap picture;
        std::string toolTip;
    };
    using Pick = std::function<void(int id)>;

    // The buttons in one row (the bar floats horizontally); a click hands its id to pick.
    CTitlelessToolBar(wxWindow* parent, const std::vector<Button>& buttons, Pick pick);

    // Floats the bar with its top left corner at the screen point and shows it.
    void FloatAt(const wxPoint& screenPoint);
    // Hidden: the bar has gone away (clicked outside, picked, or hidden by its owner).
    void SetOnHidden(std::function<void()> onHidden) { m_onHidden = std::move(onHidden); }

protected:
    void OnDismiss() override;

private:
    Pick m_pick;
    std::function<void()> m_onHidden;
};

// The emoticon bar's eight buttons: the pictures of the emoticon strip, the commands of the
// emoticons, each with its text as the tip.
std::vector<CTitlelessToolBar::Button> EmoticonButtons();

}  // namespace console::ui
