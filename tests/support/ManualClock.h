#pragma once

// A server clock that moves only when the test moves it.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "switchboard/process/ServerClock.h"

namespace qmtest {

class ManualClock : public switchboard::ServerClock {
public:
    // Starts at the given second since 1970 (2026-01-01 00:00:00 UTC unless told).
    explicit ManualClock(int64_t seconds = 1767225600) : m_milliseconds(seconds * 1000) {}

    int64_t Seconds() const override { return m_milliseconds.load() / 1000; }
    std::chrono::steady_clock::time_point Steady() const override {
        return std::chrono::steady_clock::time_point(
            std::chrono::milliseconds(m_milliseconds.load()));
    }
    void Advance(std::chrono::milliseconds span) { m_milliseconds += span.count(); }

private:
    std::atomic<int64_t> m_milliseconds;
};

}  // namespace qmtest
