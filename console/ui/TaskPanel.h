#pragma once

// A task panel: groups of link and text items down a scrolled column, the special group drawn
// highlighted. A click on a link item tells the owner the item's id.

#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <functional>

#include "console/chat/VisitorPanes.h"

namespace console::ui {

class CTaskPanel : public wxScrolledWindow {
public:
    static constexpr int kWidth = 210;
    using ClickHandler = std::function<void(int itemId)>;

    CTaskPanel(wxWindow* parent, wxWindowID id, ClickHandler onClick);

    // Shows the groups; the same content again changes nothing on screen.
    void SetContent(const chat::TaskPanelContent& groups);
    const chat::TaskPanelContent& GetContent() const { return m_content; }
    // What a click on the item does (tests and the keyboard).
    void ClickItem(int itemId);

private:
    ClickHandler m_onClick;
    chat::TaskPanelContent m_content;
    bool m_bShown = false;
};

// Two panels' contents are the same.
bool SameTaskContent(const chat::TaskPanelContent& a, const chat::TaskPanelContent& b);

}  // namespace console::ui
