#pragma once

// CControlTools: the anchor of the external tools in a popup menu. The command bars create it by
// its class name ("CControlTools", as when they restore a saved layout); laid out in a popup it
// clears the tool entries that follow it, so that the list can be built again after it, and
// hides itself except while the bars are being customised.

#include <wx/menu.h>
#include <wx/object.h>

namespace console::ui {

class CControlTools : public wxObject {
public:
    // The external tools' commands.
    static constexpr int kFirstToolCommand = 33000;
    static constexpr int kLastToolCommand = 33499;

    CControlTools() = default;

    // The copy the command bars make of a control: a new one filled from it.
    void Copy(const CControlTools& other) { m_bVisible = other.m_bVisible; }
    // While the bars are customised it may be dropped only on a popup.
    static bool CanDropOn(bool popupBar) { return popupBar; }
    // Its layout as the anchor item of the popup: every later item with a tool command goes.
    // Not in a popup (no popup, or no such item): nothing.
    void LayOut(wxMenu* popup, int anchorId, bool customizing);
    bool IsVisible() const { return m_bVisible; }

private:
    bool m_bVisible = true;

    wxDECLARE_DYNAMIC_CLASS(CControlTools);
};

}  // namespace console::ui
