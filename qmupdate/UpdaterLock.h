#pragma once

#include <sys/stat.h>

#include <string>

#include "console/core/SingleInstance.h"

namespace qmupdate {

// One updater per user, the lock "Quillmere Updater": the console's single-instance lock, taken
// in a folder of that name inside the console's instance folder (mode 0700). Empty when the user
// has no private instance folder; the updater then runs without the check, as the console does.
inline std::string UpdaterLockFolder(
    const std::string& instanceFolder = console::InstanceFolder()) {
    if (instanceFolder.empty()) {
        return std::string();
    }
    const std::string folder = instanceFolder + "/Quillmere Updater";
    struct stat info {};
    if (mkdir(folder.c_str(), 0700) != 0 &&
        (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
        return std::string();
    }
    return folder;
}

}  // namespace qmupdate
