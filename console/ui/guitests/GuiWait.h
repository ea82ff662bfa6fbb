#pragma once
// Waiting in the windows' tests: the event loop runs until a condition holds.

#include <wx/app.h>

#include <chrono>
#include <functional>
#include <thread>

namespace guitest {

// Runs the event loop until the condition holds (bounded, generous).
inline bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace guitest
