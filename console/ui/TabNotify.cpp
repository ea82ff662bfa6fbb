#include "console/ui/TabNotify.h"

namespace console::ui {

CTabNotify::CTabNotify(wxWindow* parent, wxWindowID id)
    : wxAuiNotebook(
          parent, id, wxDefaultPosition, wxDefaultSize,
          wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_CLOSE_BUTTON) {
    Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGING, &CTabNotify::OnTabClicked, this);
    Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &CTabNotify::OnPageClose, this);
}

void CTabNotify::OnTabClicked(wxAuiNotebookEvent& event) {
    event.Skip();
    // The tab strip asks before it selects a clicked tab; a change made by code asks from the
    // notebook itself and tells the parent nothing.
    auto* strip = dynamic_cast<wxAuiTabCtrl*>(event.GetEventObject());
    if (strip == nullptr) {
        return;
    }
    // The tab the click asks for against the notebook's selection, both as they are when the
    // click comes (this handler runs before the notebook's own): a second quick click must not be
    // measured against a selection made after it. The strip's own old tab is no measure when the
    // tabs are split: the notebook's selection may be in another strip.
    wxWindow* clicked = strip->GetWindowFromIdx(event.GetSelection());
    if (clicked != nullptr && GetPageIndex(clicked) != GetSelection() && m_parent) {
        // Posted: the parent reads the tabs once the notebook has selected the clicked one.
        m_parent->Post(msg::TabChanged{0, 0});
    }
}

void CTabNotify::OnPageClose(wxAuiNotebookEvent& event) {
    const bool agreed = m_parent && m_parent->Send(msg::TabClose{wxAUI_BUTTON_CLOSE}) != 0;
    if (!agreed) {
        event.Veto();
    }
}

}  // namespace console::ui
