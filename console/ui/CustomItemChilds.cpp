/*
 * Keeps a four-number property and its five children in step: an edited child's text goes to
 * m_numbers, whose answer becomes the parent's text, and RefreshChildren writes the numbers back
 * into the children.
 */
#include "console/ui/CustomItemChilds.h"

namespace console::ui {

namespace {

constexpr const char* kChildren[] = {"All", "Left", "Top", "Right", "Bottom"};

}  // namespace

CCustomItemChilds::CCustomItemChilds(const wxString& label, const wxString& name)
    : wxStringProperty(label, name) {
    SetValue(wxString::FromUTF8(m_numbers.GetText()));
    for (const char* caption : kChildren) {
        AddPrivateChild(new wxIntProperty(caption, wxPG_LABEL, 0));
    }
}

wxVariant CCustomItemChilds::ChildChanged(wxVariant&, int childIndex, wxVariant& childValue) const {
    const std::string text = childValue.GetString().utf8_string();
    // Child 0 is "All"; a side's child index is one more than its Side value, so child 3 ("Right")
    // is Side 2.
    const std::string item =
        childIndex == 0
            ? m_numbers.OnAllChanged(text)
            : m_numbers.OnSideChanged(
                  static_cast<workspace::CCustomItemChilds::Side>(childIndex - 1), text);
    return wxVariant(wxString::FromUTF8(item));
}

void CCustomItemChilds::RefreshChildren() {
    // Item needs all five children, which exist only once the constructor has added them.
    if (GetChildCount() < std::size(kChildren)) {
        return;
    }
    Item(0)->SetValue(static_cast<long>(m_numbers.GetAll()));
    for (int side = 0; side < 4; ++side) {
        Item(static_cast<unsigned>(side + 1))
            ->SetValue(static_cast<long>(
                m_numbers.Get(static_cast<workspace::CCustomItemChilds::Side>(side))));
    }
}

}  // namespace console::ui
