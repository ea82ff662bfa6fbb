#pragma once
// A headless user-interface thread on the manual clock of tests/support: its delayed tasks (the
// sign-in's pauses, the start-up's later tries) run only when the test moves the clock on.
#include <chrono>

#include "console/core/HeadlessUiThread.h"
#include "tests/support/ManualClock.h"

namespace consoletest {

class ManualUi {
public:
    qmtest::ManualClock clock;
    console::CHeadlessUiThread ui{[this] { return clock.Steady(); }};

    // Moves the clock to when the next delayed task is due and lets it run (before anything
    // queued afterwards); false when none waits.
    bool RunNextDelayed() {
        const auto due = ui.NextDue();
        if (!due) {
            return false;
        }
        const auto now = clock.Steady();
        if (*due > now) {
            clock.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(*due - now));
        }
        ui.Wake();
        return true;
    }
    // Waits until the count-th delayed task of the thread's life has been asked for, then runs
    // the next one due; false when it was not asked for within the bound.
    bool RunDelay(size_t count, int timeoutMs = 30000) {
        return ui.WaitForDelays(count, timeoutMs) && RunNextDelayed();
    }
    // The delays asked for from the index on, in milliseconds.
    std::vector<int64_t> DelaysFrom(size_t first) const {
        std::vector<int64_t> out;
        const auto delays = ui.Delays();
        for (size_t i = first; i < delays.size(); ++i) {
            out.push_back(delays[i].count());
        }
        return out;
    }
};

}  // namespace consoletest
