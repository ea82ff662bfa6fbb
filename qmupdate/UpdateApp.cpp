/*
 * Starts and ends the updater's graphical program. OnInit brings up the network first, then
 * gathers what the worker needs from its surroundings and hands it to the dialog; OnExit takes the
 * network down again. RunProgram is passed along as the call that launches a program.
 */
#include "qmupdate/UpdateApp.h"

#include <spawn.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <thread>

#include "common/Log.h"
#include "console/core/SingleInstance.h"
#include "console/ui/TestLog.h"
#include "qmupdate/Download.h"
#include "qmupdate/UpdateDlg.h"
#include "qmupdate/UpdateTexts.h"

extern char** environ;

namespace qmupdate {

bool RunProgram(const std::string& path) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    // Its own session: the console outlives the updater and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // The path is the only argument, and the null ends the list as posix_spawn requires.
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    // The path is used as given, without a search through PATH, and the program inherits this
    // environment.
    const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return false;
    }
    console::ui::TestLog("Started " + path);
    return true;
}

bool CUpdateApp::OnInit() {
    // A log window would wait for a click; the toolkit's messages go to the error stream.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    SetAppName("qmupdate");
    if (!InitNetwork()) {
        console::ui::TestLog(std::string("MessageBox ") + kUpdateCaption + "|" +
                             kSocketsFailedText);
        if (!console::ui::TestLogEnabled()) {
            wxMessageBox(kSocketsFailedText, kUpdateCaption, wxOK);
        }
        // After a false here wxWidgets does not call OnExit, so CleanupNetwork runs only when
        // InitNetwork succeeded.
        return false;
    }
    UpdateSurroundings surroundings;
    surroundings.installFolder = GetInstallFolder();
    surroundings.source = GetUpdateSource();
    surroundings.consoleRunning = [] { return console::IsConsoleRunning(); };
    surroundings.sleep = [](int milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    surroundings.startProgram = RunProgram;
    // No delete belongs here: the dialog ends itself with Destroy.
    auto* dialog = new CUpdateDlg(std::move(surroundings));
    SetTopWindow(dialog);
    dialog->Show();
    return true;
}

int CUpdateApp::OnExit() {
    CleanupNetwork();
    return wxApp::OnExit();
}

}  // namespace qmupdate
