#pragma once

// The tests' one bounded wait: a condition checked again and again until it holds or the time
// runs out, never a fixed sleep that hopes the condition holds by then.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace qmtest {

inline constexpr int kWaitMs = 30000;

// How many times longer than on a quiet machine a wait may take. The test command sets
// QM_TEST_WAIT_SCALE from the machine's load per processor when the tests start; a met wait
// ends at once whatever its bound.
inline int WaitScale() {
    static const int scale = [] {
        const char* text = std::getenv("QM_TEST_WAIT_SCALE");
        return std::clamp(text != nullptr ? std::atoi(text) : 1, 1, 16);
    }();
    return scale;
}

// True once the condition holds; false when it still does not after the bound (scaled). Between
// two checks the step runs (a short pause by default; a window's event loop where the condition
// depends on it). A wait that runs out says where it stands, so that a failed or timed-out run
// names the wait as well as the test.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs,
                      const std::function<void()>& step = {}, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE()) {
    const long long bound = static_cast<long long>(timeoutMs) * WaitScale();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "wait at %s:%d: condition not met within %lld ms\n", file, line,
                         bound);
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
