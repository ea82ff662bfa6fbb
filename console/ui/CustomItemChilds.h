#pragma once

// The four-number item of the property grid (left, top, right, bottom, shown "%i; %i; %i; %i")
// with its children "All", "Left", "Top", "Right" and "Bottom": "All" gives every side its
// number, a side takes its own and sets "All" back to 0. No window of the console makes one;
// the console carries it with the other pieces of the grid's item kinds.

#include <wx/propgrid/props.h>

#include "console/workspace/PropertyGridPieces.h"

namespace console::ui {

class CCustomItemChilds : public wxStringProperty {
public:
    explicit CCustomItemChilds(const wxString& label, const wxString& name = wxPG_LABEL);

    // The grid's hook when a child's value changed: the item's new text.
    wxVariant ChildChanged(wxVariant& thisValue, int childIndex,
                           wxVariant& childValue) const override;
    // The children show the numbers again.
    void RefreshChildren() override;

    const workspace::CCustomItemChilds& Numbers() const { return m_numbers; }

private:
    // The grid asks for the new text through a const hook; the numbers change with it.
    mutable workspace::CCustomItemChilds m_numbers;
};

// The colour's text for the grid (red in the low byte): "RRGGBB".
inline wxString ColorToHexText(const wxColour& colour) {
    return wxString::FromUTF8(workspace::ColorToHexText(
        static_cast<uint32_t>(colour.Red()) | static_cast<uint32_t>(colour.Green()) << 8 |
        static_cast<uint32_t>(colour.Blue()) << 16));
}

}  // namespace console::ui
