#include "console/ui/ModalHost.h"

namespace console::ui {

namespace {

class CShowingHost : public IModalHost {
public:
    int ShowModal(wxDialog& dialog) override { return dialog.ShowModal(); }
};

CShowingHost g_showing;
// Set at start, on the user-interface thread, before any window runs a dialog.
IModalHost* g_host = &g_showing;

}  // namespace

IModalHost& ModalHost() {
    return *g_host;
}

void SetModalHost(IModalHost* host) {
    g_host = host != nullptr ? host : &g_showing;
}

}  // namespace console::ui
