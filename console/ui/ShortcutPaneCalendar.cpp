#include "console/ui/ShortcutPaneCalendar.h"

#include <algorithm>

#include "console/workspace/SmallWindows.h"

namespace console::ui {

bool CShortcutPaneCalendar::Create(wxWindow* parent) {
    if (!wxPanel::Create(parent, wxID_ANY)) {
        return false;
    }
    SetName("Calendar");
    m_pCalendar =
        new wxCalendarCtrl(this, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                           wxCAL_SHOW_HOLIDAYS | wxCAL_SHOW_SURROUNDING_WEEKS);
    m_pCalendar->SetSize(-1, -1, -1, kInitialHeight, wxSIZE_ALLOW_MINUS_ONE);
    Bind(wxEVT_SIZE, &CShortcutPaneCalendar::OnSize, this);
    return true;
}

int CShortcutPaneCalendar::CalendarHeight(int paneHeight) const {
    // The pane less 150 pixels; where that leaves less than the month needs in this desktop's
    // font, the month's own height, as far as the pane has room.
    const int needed = m_pCalendar->GetBestSize().y;
    return std::max(workspace::CalendarItemHeight(paneHeight), std::min(needed, paneHeight));
}

void CShortcutPaneCalendar::OnSize(wxSizeEvent& event) {
    if (m_pCalendar != nullptr) {
        const wxSize size = event.GetSize();
        m_pCalendar->SetSize(0, 0, size.x, CalendarHeight(size.y));
    }
    event.Skip();
}

}  // namespace console::ui
