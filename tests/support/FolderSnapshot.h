#pragma once

// Everything below a folder as one comparable text: every entry's relative path, kind, permission
// bits and, for a file, its bytes (a link: its target). Two equal snapshots mean a byte-identical
// tree.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace qmtest {

inline std::string FolderSnapshot(const std::string& folder) {
    std::vector<std::string> lines;
    // The entries' paths begin with the folder's; a link is named, never followed.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            continue;
        }
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        std::string line = path.substr(base.size()) + " " + mode;
        if (S_ISDIR(info.st_mode)) {
            line += " folder";
        } else if (S_ISLNK(info.st_mode)) {
            line += " link " + std::filesystem::read_symlink(it->path()).string();
        } else {
            line += " file " + ReadFileText(path);
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

}  // namespace qmtest
