#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "qmupdate/UpdateMover.h"
#include "qmupdate/UpdateSource.h"
#include "qmupdate/UpdateVersion.h"

namespace qmupdate {

// What the worker tells the dialog and asks of it. Every call but PostDone returns once the
// dialog has handled it on its own thread (the texts stay valid, the question blocks the worker);
// PostDone is the worker's last call on every path.
class IUpdateDialog {
public:
    virtual ~IUpdateDialog() = default;
    // The status line.
    virtual void OnStatus(const std::string& text) = 0;
    // The failure box, naming where the full setup program is.
    virtual void OnFailed(const std::string& setupAddress) = 0;
    // The Retry/Cancel box while the console runs; true: Retry.
    virtual bool AskRetryWhileConsoleRuns() = 0;
    // Joins the worker's thread and closes the dialog.
    virtual void PostDone() = 0;
};

// What the worker needs of its surroundings; tests give their own.
struct UpdateSurroundings {
    // The updater's own folder, with its trailing "/": the installation.
    std::string installFolder;
    CUpdateSource source;
    std::function<bool()> consoleRunning;
    std::function<void(int milliseconds)> sleep;
    // Starts the program as a process of its own without waiting; false when it cannot.
    std::function<bool(const std::string& path)> startProgram;
    // For tests: the rename every step of the move uses.
    RenameFunction rename;
    uint64_t maxArchiveBytes = uint64_t{1} << 30;
};

// The update from start to end: waits until the console has closed, fetches the archive and its
// signed manifest over HTTPS into a private folder on the installation's filesystem, checks the
// manifest against the built-in key, the archive against the manifest's digest and the
// manifest's version against the installed one (only a newer one goes on), unpacks the archive
// there with the installation's own modes, moves it into the installation with the new version
// file (undone as a whole when a step fails), and starts the console. Any failure shows
// the failure message and leaves the installation as it was, with no console started.
class CUpdateWorker {
public:
    CUpdateWorker(UpdateSurroundings surroundings, IUpdateDialog& dialog);

    // The worker thread's body.
    void RunUpdate();

    // The dialog's close request (Esc). True: the worker ends without changing anything at its
    // next step; false: files are moving already, and the dialog must wait for the end.
    bool RequestCancel();

private:
    enum class Stage { kPreparing, kCancelled, kMoving };

    void WaitForConsoleExit();
    // The version that the verified manifest names.
    CVersion DownloadUpdate(const std::string& workFolder);
    void ExtractUpdate(const std::string& archive, const std::string& folder);
    bool Cancelled() const { return m_stage == Stage::kCancelled; }

    UpdateSurroundings m_surroundings;
    IUpdateDialog& m_dialog;
    std::atomic<Stage> m_stage{Stage::kPreparing};
};

// The folder of the updater's own program with its trailing "/"; empty when it cannot be found.
std::string GetInstallFolder();

}  // namespace qmupdate
