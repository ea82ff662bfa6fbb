/*
 * Clears the external tools' entries after an anchor item in a popup, so they can be rebuilt.
 */
#include "console/ui/ControlTools.h"

#include <vector>

namespace console::ui {

wxIMPLEMENT_DYNAMIC_CLASS(CControlTools, wxObject);

void CControlTools::LayOut(wxMenu* popup, int anchorId, bool customizing) {
    if (popup == nullptr) {
        return;
    }
    const wxMenuItemList& items = popup->GetMenuItems();
    bool after = false;
    std::vector<wxMenuItem*> tools;
    for (wxMenuItem* item : items) {
        if (after && item->GetId() >= kFirstToolCommand && item->GetId() <= kLastToolCommand) {
            tools.push_back(item);
        }
        // Set after the test, so the anchor itself is not collected.
        after = after || item->GetId() == anchorId;
    }
    if (!after) {
        return;
    }
    // Destroy changes the menu's list, so removal waits until the walk is over.
    for (wxMenuItem* item : tools) {
        popup->Destroy(item);
    }
    m_bVisible = customizing;
}

}  // namespace console::ui
