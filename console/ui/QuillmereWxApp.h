#pragma once

// The console's application object on wxWidgets: it starts the program (settings, the trusted
// certificate, the window.external object, the main frame, the sign-in at start-up) and ends
// it (the frame's close signs out; what remains is let go here).

#include <wx/app.h>

#include <memory>

#include "console/core/MessagePort.h"
#include "console/core/Startup.h"

namespace console {
class CWxUiThread;
namespace pages {
class CWBHostDispImpl;
}
}  // namespace console
class CQuillmereApp;
class CSettings;

namespace console::ui {

class CDesktopServices;
class CMainFrame;
class CTestHooks;

class CQuillmereWxApp : public wxApp, public IStartupWindows {
public:
    CQuillmereWxApp();
    ~CQuillmereWxApp() override;

    bool OnInit() override;
    int OnExit() override;

    // The start-up's windows.
    bool CreateMainFrame() override;
    void ShowMainFrame() override;
    // From a later console, on the single instance's thread.
    void RestoreWindow() override;

private:
    // Installed at start when the environment asks for them; declared first, so it goes last.
    std::unique_ptr<CTestHooks> m_testHooks;
    std::unique_ptr<CWxUiThread> m_ui;
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CQuillmereApp> m_app;
    std::unique_ptr<CDesktopServices> m_desktop;
    std::unique_ptr<pages::CWBHostDispImpl> m_external;
    CMainFrame* m_pFrame = nullptr;
    std::shared_ptr<CMessagePort> m_framePort;
};

}  // namespace console::ui
