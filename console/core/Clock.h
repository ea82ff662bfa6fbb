#pragma once

#include <cstdint>
#include <ctime>

namespace console {

// Time: wall-clock seconds for stamps the user sees, a monotonic count for intervals.
class IClock {
public:
    virtual ~IClock() = default;
    virtual time_t Now() = 0;
    virtual int64_t MonotonicMs() = 0;
};

// The system's: time(2) and CLOCK_MONOTONIC.
IClock& SystemClock();

}  // namespace console
