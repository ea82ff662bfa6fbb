#pragma once
// The in-process GUI tests' wait: runs the event loop until the condition holds.
#include <wx/app.h>

#include <chrono>
#include <functional>
#include <thread>

namespace guitest {

// Bounded, generous; a met condition ends it at once.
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
