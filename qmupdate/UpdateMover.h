#pragma once

#include <functional>
#include <string>

namespace qmupdate {

using RenameFunction = std::function<int(const std::string& from, const std::string& to)>;

struct MoveOutcome {
    // Every entry is in place.
    bool moved = false;
    // After a failure: whether everything was put back as it was. A backup that could not be put
    // back stays in the backup folder, which the caller must then keep.
    bool restored = true;
    std::string error;
};

// Moves the unpacked update from the source folder into the destination folder (the
// installation), sub-folders recreated. Every entry counts (at any depth: files and folders), in
// the order of their names; entries named "_system_" are skipped with what they hold. A file
// that is replaced first goes to the same place below the backup folder (on the same filesystem,
// so that every step is one rename); on the first step that fails every step done is undone in
// reverse, so that the destination is as it was. A file cannot replace a folder, nor a folder a
// file. When the updater's own program cannot be put in place, its new copy goes beside it as
// the side file that the console moves over it at its next start.
//
// rename: the call each step uses (::rename unless given), for tests that make one fail.
MoveOutcome MoveUpdateFiles(const std::string& source, const std::string& destination,
                            const std::string& backup, int& counter,
                            const RenameFunction& rename = {});

}  // namespace qmupdate
