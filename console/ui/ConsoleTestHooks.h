#pragma once

// What a test of the whole program sees of it and how it steers it, both off unless the
// environment asks for them:
//
// QM_TEST_LOG=<file>: every visible reaction of the windows (status texts, tray icon, status
// button, message boxes, the HTML dialog's life and the frame's panes) is appended to the file,
// one line each; message boxes are then written there instead of waiting for a click.
// QM_TEST_CONTROL=<fifo>: the program reads commands from the named pipe, one a line, and runs
// each on the user-interface thread: "js <code>" runs script in the open HTML dialog's page,
// "command <id>" sends the main frame a menu command, "log-layout" writes the frame's docking
// layout to the log, "log-menu" every command of its menu bar ("Menu <id> <path>").

#include <functional>
#include <string>

namespace console::ui {

bool TestLogEnabled();
void TestLog(const std::string& line);

// Starts the control reader when the environment names one; the handler runs on the
// user-interface thread, once for each line.
void StartTestControl(std::function<void(const std::string&)> handler);
void StopTestControl();

}  // namespace console::ui
