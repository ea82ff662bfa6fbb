#pragma once

// The output of the programs that tests start: a file of its own for each, never the test's.
// ctest reads a test's output until every holder has closed it, so a child that kept it open
// would leave ctest waiting on a test that has crashed.

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <string>

namespace qmtest {

// For a child between fork and exec: its output and errors go to the file (created or emptied
// with the mode), its input is empty, and no other descriptor of the test stays open in it.
// Only calls that are safe after a fork.
inline void SendChildOutputTo(const char* logPath, mode_t mode) {
    int log = open(logPath, O_WRONLY | O_CREAT | O_TRUNC, mode);
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(log, 1);
    dup2(log, 2);
    close_range(3, ~0U, 0);
}

// The last lines of a file, to show when a wait on it fails.
inline std::string FileTail(const std::string& path, size_t maxLines = 40) {
    std::ifstream in(path);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > maxLines) {
            lines.pop_front();
        }
    }
    std::string tail;
    for (const std::string& line : lines) {
        tail += line + "\n";
    }
    return tail;
}

}  // namespace qmtest
