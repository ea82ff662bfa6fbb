#pragma once
// One console without a window for the logic's tests: the application, its settings in a
// temporary store, the main frame's logic on a port of the headless user-interface thread, the
// fakes of the panes and of the desktop, and the agents' group chat as a recording window.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "console/core/HeadlessUiThread.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/fakes/ConsoleUiFakes.h"
#include "console/core/fakes/RecordingFakes.h"
#include "console/core/tests/RecordingWindow.h"

#include "tests/support/Wait.h"

namespace consoletest {

// The fake frame with the logic that handles its port.
class LogicFrame : public console::fakes::FakeMainFrame {
public:
    CMainFrameLogic* logic = nullptr;
};

class HeadlessConsole {
public:
    HeadlessConsole(console::CHeadlessUiThread& ui, const std::string& folder)
        : m_ui(ui), groupChat(ui), settings(folder + "/settings.ini", folder + "/key") {
        std::filesystem::create_directories(folder + "/data");
        app.SetMainFrame(&frame);
        app.SetSettings(&settings);
        app.SetUiThread(&m_ui);
        app.SetMonotonicClock(&clock);
        app.SetSoundPort(&sound);
        app.SetProcessSpawner(&spawner);
        logic = std::make_unique<CMainFrameLogic>(app, frame, settings, desktop);
        logic->SetDataFolder(folder + "/data");
        logic->SetIdleSource(&idle);
        logic->SetSoundPort(&sound);
        logic->SetGroupChatPort(groupChat.Port());
        logic->SetMailLists(&mailQueue, &myMail);
        frame.logic = logic.get();
        CMainFrameLogic* handler = logic.get();
        frame.port = console::CMessagePort::Create(
            ui, [handler](console::Event& event) { return handler->HandleEvent(event); });
    }
    ~HeadlessConsole() {
        m_ui.Invoke([this] {
            app.ExitInstance();
            app.SignOut(true);
            frame.port->Close();
        });
        m_ui.Drain();
        app.SetServerSocket(nullptr);
    }

    // Runs the code on the user-interface thread, as the window's handlers run.
    void Run(const std::function<void()>& code) { m_ui.Invoke(code); }
    // Waits (bounded) until the condition, read on the user-interface thread, holds.
    bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = qmtest::kWaitMs) {
        return qmtest::WaitUntil(
            [&] {
                bool met = false;
                m_ui.Invoke([&] { met = condition(); });
                return met;
            },
            timeoutMs);
    }
    EOnlineStatus Status() {
        EOnlineStatus status = EOnlineStatus::kNotSignedIn;
        Run([&] { status = app.GetOwnStatus(); });
        return status;
    }
    static bool HasCall(const console::fakes::Recorder& recorder, const std::string& call) {
        for (const std::string& c : recorder.Calls()) {
            if (c == call) {
                return true;
            }
        }
        return false;
    }
    static bool HasCallStarting(const console::fakes::Recorder& recorder,
                                const std::string& start) {
        for (const std::string& c : recorder.Calls()) {
            if (c.rfind(start, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    console::CHeadlessUiThread& m_ui;
    RecordingWindow groupChat;
    LogicFrame frame;
    CSettings settings;
    console::fakes::FakeConsoleUi desktop;
    console::fakes::FakeIdleSource idle;
    console::fakes::FakeClock clock;
    console::fakes::FakeSoundPort sound;
    console::fakes::RecordingSpawner spawner;
    console::fakes::FakeMailQueueListCtrl mailQueue;
    console::fakes::FakeMailQueueListCtrl myMail;
    CQuillmereApp app;
    std::unique_ptr<CMainFrameLogic> logic;
};

}  // namespace consoletest
