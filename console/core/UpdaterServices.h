#pragma once

// Where the console and the updater meet: only through the program folder and the marker of a
// running console. Both programs take these names from here.

namespace console {

// The updater's new copy of itself, which it leaves beside the console when it cannot replace
// its own program file; the console moves it over kUpdaterProgram at its next start.
constexpr char kUpdaterSideFile[] = "qmupdate.mvx";
constexpr char kUpdaterProgram[] = "qmupdate";
// The console's program file.
constexpr char kConsoleProgram[] = "Quillmere";
// While a console runs it holds this per-user lock (in $XDG_RUNTIME_DIR); the updater waits
// while it is held and replaces nothing meanwhile. It stands for the console's window class.
constexpr char kConsoleLockName[] = "Quillmere.lock";

}  // namespace console
