#pragma once

// The "Calendar" pane of the visitor panes' shortcut bar: a month calendar without the line of
// today's date, as the pane's first item, which keeps the pane's height less 150 pixels (or the
// month's own height where that is more and the pane has room).

#include <wx/calctrl.h>
#include <wx/panel.h>

namespace console::ui {

class CShortcutPaneCalendar : public wxPanel {
public:
    static constexpr int kInitialHeight = 300;

    // Creates the pane with its calendar as a child of the shortcut bar's client parent.
    bool Create(wxWindow* parent);
    wxCalendarCtrl* GetCalendar() { return m_pCalendar; }
    // The calendar's height in a pane of that height.
    int CalendarHeight(int paneHeight) const;

private:
    void OnSize(wxSizeEvent& event);

    wxCalendarCtrl* m_pCalendar = nullptr;
};

}  // namespace console::ui
