#pragma once

// The splitter of the main window and of the visitor monitor: a 3-D sash and border as the desktop
// draws them, no live dragging; tab-changed notices of the tab controls inside it go on to its
// parent.

#include <wx/splitter.h>

#include <memory>

#include "console/core/MessagePort.h"

namespace console {
class IUiThread;
}

namespace console::ui {

class CSplitterWndEx : public wxSplitterWindow {
public:
    CSplitterWndEx(wxWindow* parent, IUiThread& ui, wxWindowID id = wxID_ANY);
    ~CSplitterWndEx() override;

    // The port its panes notify; what it does not handle itself is dropped.
    const std::shared_ptr<CMessagePort>& GetPort() const { return m_port; }
    void SetParentPort(std::shared_ptr<CMessagePort> port) { m_parent = std::move(port); }

private:
    int OnTabChanged(const msg::TabChanged& notice);

    std::shared_ptr<CMessagePort> m_port;
    std::shared_ptr<CMessagePort> m_parent;
};

}  // namespace console::ui
