#pragma once

// A server clock that moves only when the test moves it.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "switchboard/ServerClock.h"

namespace qmtest {

class ManualClock : public switchboard::ServerClock {
public:
    // Starts at the given second since 1970 (2026-01-01 00:00:00 UTC unless told).
    explicit ManualClock(int64_t seconds = 1767225600) : m_milliseconds(seconds * 1000) {}

    int64_t Seconds() const override { return m_milliseconds.load() / 1000; }
    std::chrono::steady_clock::time_point Steady() const override {
        ++m_steadyReads;
        return std::chrono::steady_clock::time_point(
            std::chrono::milliseconds(m_milliseconds.load()));
    }
    void Advance(std::chrono::milliseconds span) { m_milliseconds += span.count(); }
    // How often the monotonic time was read: a thread that pauses reads it to set its end, so
    // a test can tell that the pause has begun before it moves the clock.
    int SteadyReads() const { return m_steadyReads.load(); }

private:
    std::atomic<int64_t> m_milliseconds;
    mutable std::atomic<int> m_steadyReads{0};
};

}  // namespace qmtest
