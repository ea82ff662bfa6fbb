/*
 * Appends lines to the file named in the environment, reading that name anew at each call and
 * opening and closing the file for each line under one lock.
 */
#include "console/ui/TestLog.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace console::ui {

namespace {

std::mutex g_lock;

const char* LogPath() {
    const char* path = std::getenv("QM_TEST_LOG");
    // A variable set to nothing counts as unset.
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

}  // namespace

void AppendTestLogLine(const std::string& path, const std::string& line) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

bool TestLogEnabled() {
    return LogPath() != nullptr;
}

void TestLog(const std::string& line) {
    if (const char* path = LogPath()) {
        AppendTestLogLine(path, line);
    }
}

}  // namespace console::ui
