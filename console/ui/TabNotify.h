#pragma once

// A tab control that tells its parent about tab changes and asks it before a tab closes: a click
// that selects another tab posts a tab-changed notice to the parent's port; the close button
// sends a tab-close notice instead of closing, and the tab closes only when the parent answers
// non-zero (the chat area first asks whether a running chat is to end).

#include <wx/aui/auibook.h>

#include <memory>

#include "console/core/MessagePort.h"

namespace console::ui {

class CTabNotify : public wxAuiNotebook {
public:
    CTabNotify(wxWindow* parent, wxWindowID id = wxID_ANY);

    // The parent's port; without one no tab closes through the button.
    void SetNotifyPort(std::shared_ptr<CMessagePort> port) { m_parent = std::move(port); }

private:
    void OnTabClicked(wxAuiNotebookEvent& event);
    void OnPageClose(wxAuiNotebookEvent& event);

    std::shared_ptr<CMessagePort> m_parent;
};

}  // namespace console::ui
