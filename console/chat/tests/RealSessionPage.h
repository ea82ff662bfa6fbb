#pragma once
// One chat page's logic on the console's real session connection (the core's server socket
// behind the page's adapter), with the fakes of ChatFakes.h around it. The logic runs on the
// headless user-interface thread, as the window's would; tests act through Run.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/chat/switchboard/SwitchboardSession.h"
#include "console/chat/tests/ChatFakes.h"
#include "console/core/HeadlessUiThread.h"

namespace chattest {

struct TlsPage {
    console::CHeadlessUiThread& ui;
    FakeWindow window;
    FakeView view;
    FakeApp app;
    ManualTimers timers;
    chat::CSwitchboardSessionFactory sessions;
    std::unique_ptr<chat::CVisitorCallLogic> logic;

    TlsPage(console::CHeadlessUiThread& thread, bool agentChat) : ui(thread), sessions(thread) {
        logic = std::make_unique<chat::CVisitorCallLogic>(
            agentChat, chat::ChatPageServices{window, view, app, timers, timers, sessions});
        window.logic = logic.get();
        timers.fire = [this](int id) { logic->OnTimer(id); };
    }
    ~TlsPage() {
        ui.Invoke([this] { logic.reset(); });
    }
    TlsPage(const TlsPage&) = delete;
    TlsPage& operator=(const TlsPage&) = delete;

    void Run(const std::function<void()>& code) { ui.Invoke(code); }
    std::vector<std::string> WindowCalls() {
        std::vector<std::string> calls;
        Run([&] { calls = window.Calls(); });
        return calls;
    }
    std::vector<std::string> ViewCalls() {
        std::vector<std::string> calls;
        Run([&] { calls = view.Calls(); });
        return calls;
    }
    // Waits (bounded) until the condition, read on the user-interface thread, holds.
    bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            bool met = false;
            Run([&] { met = condition(); });
            if (met) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

}  // namespace chattest
