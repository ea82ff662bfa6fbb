#pragma once

// What the application object reaches of the main window: its panes and its chat input. The
// main frame implements it; the application works without one (all of it is then "no main
// window").

#include <memory>
#include <string>

#include "console/core/ChatInput.h"
#include "console/core/ChatServices.h"
#include "console/core/MessagePort.h"
#include "console/core/WindowMessages.h"

namespace console {

class IMainFrame {
public:
    virtual ~IMainFrame() = default;
    // The main window's message port (what is "posted to the application's main window").
    virtual std::shared_ptr<CMessagePort> GetPort() = 0;
    // Each null when the pane does not exist.
    virtual ISiteVisitorsDlg* GetSiteVisitorsDlg() = 0;
    virtual ISiteCallsDlg* GetSiteCallsDlg() = 0;
    virtual ISiteAgents* GetSiteAgents() = 0;
    virtual ICallsView* GetCallsView() = 0;
    virtual IShortcutPaneFolders* GetQuickTextPane() = 0;
    virtual IChatInput* GetActiveInputWnd() = 0;
    // Applies the theme again (after a change of the skin file or the title-bar setting).
    virtual void ApplyTheme(int skin) = 0;
};

}  // namespace console
