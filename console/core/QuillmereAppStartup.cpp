// The application's start-up and exit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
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

namespace {

constexpr int kReplacementTries = 4;
constexpr std::chrono::milliseconds kReplacementPause{1000};

void TryReplacement(const std::string& programFolder, IUiThread* ui, int tries,
                    std::function<void(bool)> done) {
    const std::string side = programFolder + kUpdaterSideFile;
    const std::string target = programFolder + kUpdaterProgram;
    if (std::rename(side.c_str(), target.c_str()) == 0) {
        FILE_LOG(logINFO) << "Replaced the updater with its new copy";
        if (done) {
            done(true);
        }
        return;
    }
    if (tries + 1 < kReplacementTries && ui != nullptr &&
        ui->QueueAfter(kReplacementPause, [programFolder, ui, tries, done] {
            TryReplacement(programFolder, ui, tries + 1, done);
        })) {
        return;
    }
    // Not reported: the side file stays for the next start.
    FILE_LOG(logWARNING) << "The updater's new copy could not replace " << target;
    if (done) {
        done(false);
    }
}

}  // namespace

void FinishUpdaterReplacement(const std::string& programFolder, IUiThread* ui,
                              std::function<void(bool moved)> done) {
    const std::string side = programFolder + kUpdaterSideFile;
    const int fd = open(side.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (done) {
            done(false);  // nothing pending
        }
        return;
    }
    close(fd);
    TryReplacement(programFolder, ui, 0, std::move(done));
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
    console::FinishUpdaterReplacement(options.programFolder, m_pUiThread);
    // The installation's salt goes into every digest the console makes: the sign-in's answer to
    // the server's challenge and the report page's token.
    if (m_pSettings != nullptr && !m_pSettings->ApplyDigestSalt()) {
        FILE_LOG(logWARNING) << "DigestSalt is not 18 hexadecimal digits; using the default";
    }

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
    SignInAtStartup();
    // A sign-in dialog closed at start-up ends the console before its loop runs.
    return !m_signIn.IsClosing();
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
