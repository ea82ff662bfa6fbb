#include "console/ui/QuillmereWxApp.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cstdlib>

#include "common/Log.h"
#include "common/QMSecureConn.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/pages/ExternalObject.h"
#include "console/ui/ConsoleTestHooks.h"
#include "console/ui/DesktopServices.h"
#include "console/ui/MainFrame.h"
#include "console/ui/SplashWnd.h"
#include "console/ui/WindowTrace.h"
#include "console/wxport/WxUiThread.h"

namespace console::ui {

CQuillmereWxApp::CQuillmereWxApp() = default;
CQuillmereWxApp::~CQuillmereWxApp() = default;

bool CQuillmereWxApp::OnInit() {
    // The toolkit's log goes to the error stream: a log window would wait for a click that a
    // desktop without a user never gives.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // The console's own log: INFO and above; QM_CONSOLE_LOG=DEBUG (or DEBUG1 to DEBUG4) adds the
    // debug lines.
    const char* level = std::getenv("QM_CONSOLE_LOG");
    FILELog::ReportingLevel() =
        level != nullptr && *level != '\0' ? FILELog::FromString(level) : logINFO;
    SetAppName("Quillmere");
    SetClassName("Quillmere");
    wxInitAllImageHandlers();

    // The environment may ask for the test hooks; nothing else looks at it.
    m_testHooks = CTestHooks::FromEnvironment();
    m_ui = std::make_unique<CWxUiThread>();
    m_settings = std::make_unique<CSettings>();
    m_app = std::make_unique<CQuillmereApp>();
    m_desktop = std::make_unique<CDesktopServices>(m_testHooks ? m_testHooks->DesktopSpawner()
                                                               : SystemProcessSpawner());
    m_external = std::make_unique<pages::CWBHostDispImpl>(*m_app, *m_settings, *m_desktop);

    const std::string caFile = m_settings->GetServerCAFile();
    if (!caFile.empty() && !CQMSecureConn::SetTrustedCertificate(caFile)) {
        FILE_LOG(logWARNING) << "The server certificate file " << caFile << " could not be read";
    }

    m_app->SetSettings(m_settings.get());
    m_app->SetUiThread(m_ui.get());
    m_app->SetProcessSpawner(&SystemProcessSpawner());
    m_app->SetSoundPort(m_desktop.get());

    StartupOptions options;
    for (int i = 1; i < argc; ++i) {
        options.arguments.push_back(argv[i].ToStdString(wxConvUTF8));
    }
    options.programFolder = GetProgramFolder();
    if (!m_app->InitInstance(*this, options)) {
        // A later console that had the first restore its window, or a start-up sign-in that was
        // cancelled: the loop starts only to end, with the exit code 0.
        if (m_pFrame != nullptr && !m_pFrame->IsClosingForGood()) {
            m_pFrame->CloseForGood();
        }
        CallAfter([this] { ExitMainLoop(); });
    }
    return true;
}

bool CQuillmereWxApp::CreateMainFrame() {
    m_pFrame = new CMainFrame(*m_app, *m_settings, *m_external, *m_desktop, *m_ui);
    m_app->SetMainFrame(m_pFrame);
    m_app->SetFrameLogic(&m_pFrame->GetLogic());
    // The window's visible side, as the test hooks see it when they are installed.
    m_pFrame->SetConsoleUi(m_testHooks ? m_testHooks->Decorate(*m_pFrame) : *m_pFrame);
    m_settings->SetMainFrame(m_pFrame);
    m_pFrame->GetLogic().SetIdleSource(m_desktop.get());
    m_pFrame->GetLogic().SetSoundPort(m_desktop.get());
    m_desktop->SetMessageBox([this](const std::string& text) {
        if (m_pFrame != nullptr) {
            m_pFrame->Ui().MessageBox(text, "Quillmere", MessageBoxIcon::kNone,
                                      MessageBoxButtons::kOk);
        }
    });
    m_desktop->SetSettingsDialog([this] {
        if (m_pFrame != nullptr) {
            m_pFrame->ShowSettingsDialog();
        }
    });
    if (!m_pFrame->OnCreate()) {
        FILE_LOG(logERROR) << "The main window could not be created";
        return false;
    }
    m_framePort = m_pFrame->GetPort();
    // Over the new main window while it opens, unless the command line said "-nologo".
    CSplashWnd::EnableSplashScreen(m_app->GetShowSplash());
    CSplashWnd::ShowSplashScreen(m_pFrame);
    CMainFrame* frame = m_pFrame;
    m_pFrame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() == frame) {
            // Nothing reaches the frame once it goes.
            m_app->SetMainFrame(nullptr);
            m_app->SetConsoleUi(nullptr);
            m_app->SetFrameLogic(nullptr);
            m_settings->SetMainFrame(nullptr);
            m_desktop->SetMessageBox(nullptr);
            m_desktop->SetSettingsDialog(nullptr);
            m_pFrame = nullptr;
        }
    });
    if (m_testHooks) {
        m_testHooks->StartControl([this](const std::string& line) {
            if (m_pFrame != nullptr) {
                m_pFrame->OnTestControl(line);
            }
        });
    }
    return true;
}

void CQuillmereWxApp::ShowMainFrame() {
    if (m_pFrame != nullptr) {
        m_pFrame->ShowAtStartup();
    }
}

void CQuillmereWxApp::RestoreWindow() {
    // The port outlives the frame: a message for a frame that has gone is dropped.
    if (std::shared_ptr<CMessagePort> port = m_framePort) {
        port->Post(msg::RestoreWindow{});
    }
}

int CQuillmereWxApp::OnExit() {
    if (m_testHooks) {
        m_testHooks->StopControl();
    }
    if (m_app) {
        m_app->SetServerSocket(nullptr);
        m_app->ExitInstance();
    }
    Trace("Exit");
    return wxApp::OnExit();
}

}  // namespace console::ui
