#pragma once

// What a test of the whole program sees of it and how it steers it, installed at start only when
// the environment asks for it; the windows themselves never ask whether a test runs.
//
// QM_TEST_LOG=<file>: the console's visible reactions are appended to the file, one line each:
// a decorator of the main window's IConsoleUi writes its status texts, tray icon, status button
// and message boxes (which it answers, OK or Yes, instead of waiting for a click), and the
// windows' trace lines (the HTML dialog's life, the frame's panes, popups) follow; modal dialogs
// are answered without showing ("Dialog <title>"), and the desktop's programs (xdg-open) are
// not started.
// QM_TEST_CONTROL=<fifo>: the program reads commands from the named pipe, one a line, and runs
// each on the user-interface thread: "js <code>" runs script in the open HTML dialog's page,
// "command <id>" sends the main frame a menu command, "log-layout" writes the frame's docking
// layout to the log, "log-menu" every command of its menu bar ("Menu <id> <path>"), "log-agents"
// the agents pane's rows, "log-addresses" the gateway addresses that name the site, "chat-tab-close
// <caption>" closes a tab as its close button does, the other "chat-" commands act on the active
// chat page and the "group-" commands on the agents' group chat
// (MainFrameChatControl.cpp); "transfer-to <name>" and "push-page <address>" answer the next
// transfer or push dialog through its own controls; "save-as <path>" has the next file dialog
// choose the path, "block-with <label>" presses that button of the next block dialog, and
// "settings-set <id> <text>" writes the text into that row of the next options dialog and
// presses its OK; "hold-boxes" keeps every message box open (logged, its event loop running, as
// a shown box that nobody clicks) until "release-boxes".

#include <functional>
#include <memory>
#include <string>

#include "console/core/ConsoleUi.h"

namespace console::ui {

class CTestHooks {
public:
    // The hooks the environment asks for; null when it asks for none.
    static std::unique_ptr<CTestHooks> FromEnvironment();
    ~CTestHooks();

    // The main window's visible side as the test sees it: logged, message boxes answered.
    IConsoleUi& Decorate(IConsoleUi& window);
    // Where the desktop's programs would start: nothing starts, the request is logged.
    IProcessSpawner& DesktopSpawner();
    // Reads the control pipe, when one is named; the handler runs on the user-interface thread,
    // once for each line.
    void StartControl(std::function<void(const std::string&)> handler);
    void StopControl();

private:
    class LoggingUi;
    class Answering;
    class NoPrograms;
    struct Control;

    explicit CTestHooks(std::string logPath);
    void Log(const std::string& line);
    // The hooks' own control commands; false for another.
    bool OnControl(const std::string& line);

    const std::string m_logPath;
    std::unique_ptr<LoggingUi> m_ui;
    std::unique_ptr<Answering> m_modal;
    std::unique_ptr<NoPrograms> m_programs;
    std::unique_ptr<Control> m_control;
    // Message boxes stay open until released (the user-interface thread's only).
    bool m_bHoldBoxes = false;
};

}  // namespace console::ui
