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
    if (dynamic_cast<wxAuiTabCtrl*>(event.GetEventObject()) == nullptr) {
        return;
    }
    const int before = GetSelection();
    // Once the click has been handled: did it change the tab?
    CallAfter([this, before] {
        if (GetSelection() != before && m_parent) {
            m_parent->Post(msg::TabChanged{0, 0});
        }
    });
}

void CTabNotify::OnPageClose(wxAuiNotebookEvent& event) {
    const bool agreed = m_parent && m_parent->Send(msg::TabClose{wxAUI_BUTTON_CLOSE}) != 0;
    if (!agreed) {
        event.Veto();
    }
}

}  // namespace console::ui
