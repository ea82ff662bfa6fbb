#pragma once

// The tests' one bounded wait: a condition checked again and again until it holds or the time
// runs out, never a fixed sleep that hopes the condition holds by then.

#include <chrono>
#include <functional>
#include <thread>

namespace qmtest {

inline constexpr int kWaitMs = 30000;

// True once the condition holds; false when it still does not after the bound. Between two
// checks the step runs (a short pause by default; a window's event loop where the condition
// depends on it).
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs,
                      const std::function<void()>& step = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (step) {
            step();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

}  // namespace qmtest
