#pragma once

// What the console's start-up needs of the window side and of its surroundings; the start-up
// itself is CQuillmereApp::InitInstance.

#include <string>
#include <vector>

#include <functional>

#include "console/core/ConsoleUi.h"
#include "console/core/MessagePort.h"
#include "console/core/SingleInstance.h"

namespace console {

// The window side of the start-up. RestoreWindow (of IInstanceWindow) is called on the single
// instance's listener thread when a later console starts, from the moment the main window shows
// until ExitInstance.
class IStartupWindows : public IInstanceWindow {
public:
    // Creates the main frame with its logic and hands both to the application (SetMainFrame,
    // SetFrameLogic); false when it cannot (the console ends).
    virtual bool CreateMainFrame() = 0;
    // Restores the layout and shows the main window; the plug-ins are loaded by then.
    virtual void ShowMainFrame() = 0;
};

struct StartupOptions {
    // The command line after the program's name.
    std::vector<std::string> arguments;
    // The folder of the console's program file, with its trailing "/".
    std::string programFolder;
    // Where the single-instance lock lives.
    std::string instanceFolder = InstanceFolder();
};

// The command line's switches: "-Automation" or "-Embedding" (each also with "/", any case) ask
// for an automation server, which this console is not; "-nologo" hides the splash window.
struct CommandLine {
    bool automation = false;
    bool showSplash = true;
};
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Moves the updater's side file over the updater in the program folder when there is one: the
// first try at once, up to three more a second apart on the thread's timers (without a thread,
// the first alone). done, when given, learns once whether it was moved; nothing pending counts
// as not moved.
void FinishUpdaterReplacement(const std::string& programFolder, IUiThread* ui,
                              std::function<void(bool moved)> done = {});

// Starts the updater of the program folder, not waiting for it; false when there is none.
bool StartUpdater(const std::string& programFolder, IProcessSpawner& spawner);

inline constexpr char kAnotherInstanceText[] =
    "Another instance of Quillmere is running.  \nDouble-click on the Quillmere icon in the tray "
    "(near the clock).";

}  // namespace console
