// The application's start-up and exit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Startup.h"
#include "console/core/UpdaterServices.h"

namespace console {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (const std::string& argument : arguments) {
        if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
            continue;
        }
        const std::string word = qm::ToUpper(argument.substr(1));
        if (word == "AUTOMATION" || word == "EMBEDDING") {
            line.automation = true;
        } else if (word == "NOLOGO") {
            line.showSplash = false;
        }
    }
    return line;
}

bool FinishUpdaterReplacement(const std::string& programFolder, ISleeper& sleeper) {
    const std::string side = programFolder + kUpdaterSideFile;
    const int fd = open(side.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;  // nothing pending
    }
    close(fd);
    const std::string target = programFolder + kUpdaterProgram;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (std::rename(side.c_str(), target.c_str()) == 0) {
            FILE_LOG(logINFO) << "Replaced the updater with its new copy";
            return true;
        }
        sleeper.SleepMs(1000);
    }
    // Not reported: the side file stays for the next start.
    FILE_LOG(logWARNING) << "The updater's new copy could not replace " << target;
    return false;
}

bool StartUpdater(const std::string& programFolder, IProcessSpawner& spawner) {
    const std::string updater = programFolder + kUpdaterProgram;
    if (programFolder.empty() || access(updater.c_str(), X_OK) != 0) {
        FILE_LOG(logWARNING) << "A newer version is available, but there is no updater at "
                             << updater;
        return false;
    }
    FILE_LOG(logINFO) << "Starting the updater " << updater;
    return spawner.Spawn({updater});
}

}  // namespace console

bool CQuillmereApp::InitInstance(console::IStartupWindows& windows,
                                 const console::StartupOptions& options) {
    // A peer that goes while we write must not end the console.
    signal(SIGPIPE, SIG_IGN);
    m_instance = std::make_unique<console::CSingleInstance>(options.instanceFolder);
    if (!options.instanceFolder.empty() && !m_instance->TryLock(0)) {
        // The running console brings its window back; this one ends without a word.
        if (m_instance->AskToRestore()) {
            FILE_LOG(logINFO) << "A console runs already; asked it to restore its window";
            return false;
        }
        // It holds the lock without a window yet, or is ending.
        if (!m_instance->TryLock(500)) {
            if (m_pUi != nullptr) {
                m_pUi->MessageBox(console::kAnotherInstanceText, "Quillmere",
                                  console::MessageBoxIcon::kInformation,
                                  console::MessageBoxButtons::kOk);
            }
            return false;
        }
    }
    m_strProgramFolder = options.programFolder;
    console::FinishUpdaterReplacement(options.programFolder, GetSleeper());

    const console::CommandLine line = console::ParseCommandLine(options.arguments);
    if (line.automation) {
        return false;
    }
    m_bShowSplash = line.showSplash;
    if (!windows.CreateMainFrame()) {
        return false;
    }
    // The main frame's first show: its plug-ins, then the window.
    if (m_pFrameLogic != nullptr) {
        m_pFrameLogic->LoadPlugins(options.programFolder + "Plugins");
    }
    windows.ShowMainFrame();
    if (m_instance->HoldsLock()) {
        m_instance->Listen(windows);
    }
    m_bSignInCancelled = false;
    SignInAtStartup();
    // A sign-in dialog closed at start-up ends the console before its loop runs.
    return !m_bSignInCancelled;
}

int CQuillmereApp::ExitInstance() {
    // Stops answering later consoles and lets the lock go: the updater may go on now.
    m_instance.reset();
    if (m_bStartUpdaterAtExit) {
        m_bStartUpdaterAtExit = false;
        console::StartUpdater(m_strProgramFolder, m_pSpawner != nullptr
                                                      ? *m_pSpawner
                                                      : console::SystemProcessSpawner());
    }
    return 0;
}
