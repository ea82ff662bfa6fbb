#pragma once

// The file a test of a whole program names in QM_TEST_LOG, where the program appends its visible
// reactions one line each. The console writes it through its test hooks; the updater, a program
// of a few windows, writes it directly.

#include <string>

namespace console::ui {

// Appends one line to the file; lines of several threads never mix.
void AppendTestLogLine(const std::string& path, const std::string& line);

// The updater's side: whether QM_TEST_LOG names a file, and one line appended to it.
bool TestLogEnabled();
void TestLog(const std::string& line);

}  // namespace console::ui
