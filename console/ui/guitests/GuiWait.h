#pragma once
// Waiting in the windows' tests: the event loop runs until a condition holds.

#include <wx/app.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/Wait.h"

namespace guitest {

// Runs the event loop until the condition holds (bounded, generous).
inline bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
    return qmtest::WaitUntil(condition, timeoutMs, [] {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

}  // namespace guitest
