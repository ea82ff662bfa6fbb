/*
 * Builds a row of picture buttons in a popup and reports each click through m_pick with the
 * command id given for that button. Whoever makes the bar may set a hidden handler and then call
 * FloatAt as often as needed; OnDismiss runs the handler after the base class has done its part.
 */
#include "console/ui/TitlelessToolBar.h"

#include <wx/bmpbuttn.h>
#include <wx/sizer.h>

#include "console/pages/CommandMap.h"
#include "console/ui/Pictures.h"

namespace console::ui {

CTitlelessToolBar::CTitlelessToolBar(wxWindow* parent, const std::vector<Button>& buttons,
                                     Pick pick)
    : wxPopupTransientWindow(parent, wxBORDER_SIMPLE), m_pick(std::move(pick)) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (const Button& b : buttons) {
        // Command ids lie beyond the toolkit's window ids: the button keeps its own.
        auto* button = new wxBitmapButton(this, wxID_ANY, b.picture, wxDefaultPosition,
                                          wxSize(25, 25), wxBORDER_NONE);
        button->SetToolTip(wxString::FromUTF8(b.toolTip));
        // Copied, since b belongs to the caller's list, which may be gone by the time of a click.
        const int id = b.id;
        button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) {
            // The pick may hide the bar; the bar stays usable for the next one.
            if (m_pick) {
                m_pick(id);
            }
        });
        row->Add(button);
    }
    SetSizerAndFit(row);
}

void CTitlelessToolBar::FloatAt(const wxPoint& screenPoint) {
    // An empty size leaves no rectangle to keep clear of, so the bar starts at the point itself.
    Position(screenPoint, wxSize(0, 0));
    Popup();
}

void CTitlelessToolBar::OnDismiss() {
    wxPopupTransientWindow::OnDismiss();
    if (m_onHidden) {
        m_onHidden();
    }
}

std::vector<CTitlelessToolBar::Button> EmoticonButtons() {
    std::vector<CTitlelessToolBar::Button> buttons;
    const wxBitmap strip = Picture(PictureId::kEmoticons);
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned id = pages::cmd::kEmoticonFirst + i;
        // Button 2, for example, gets kEmoticonFirst + 2 and the 19 pixels from x = 38.
        buttons.push_back({static_cast<int>(id),
                           strip.GetSubBitmap(wxRect(static_cast<int>(i) * 19, 0, 19, 19)),
                           pages::cmd::EmoticonText(id)});
    }
    return buttons;
}

}  // namespace console::ui
