/*
 * Relays tab-changed notices from the port its panes use to its parent's port.
 */
#include "console/ui/SplitterWndEx.h"

namespace console::ui {

CSplitterWndEx::CSplitterWndEx(wxWindow* parent, IUiThread& ui, wxWindowID id)
    : wxSplitterWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxSP_3DSASH | wxSP_BORDER) {
    m_port = CMessagePort::Create(ui, [this](Event& event) {
        if (auto* notice = std::get_if<msg::TabChanged>(&event)) {
            return OnTabChanged(*notice);
        }
        return 0;
    });
}

CSplitterWndEx::~CSplitterWndEx() {
    // Panes may still share the port, whose handler uses this window, so it is closed before the
    // window goes.
    m_port->Close();
}

int CSplitterWndEx::OnTabChanged(const msg::TabChanged& notice) {
    // Without a parent port the notice ends here.
    if (m_parent) {
        m_parent->Send(msg::TabChanged{notice.wParam, notice.lParam});
    }
    return 0;
}

}  // namespace console::ui
