#pragma once

#include <chrono>
#include <thread>

namespace qmtest {

// Checks the condition until it holds; false when it did not within ten seconds. For what another
// process does in its own time: the bound only keeps a broken program from hanging the run.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace qmtest
