#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace switchboard {

// Where the parts of the server whose subject is time read it: the system's clocks in the
// server, a clock moved by hand in tests, so that their tests drive time instead of waiting.
class ServerClock {
public:
    virtual ~ServerClock() = default;
    // Seconds since 1970, the scale of the times kept in visitor records.
    virtual int64_t Seconds() const = 0;
    // Monotonic time, for pauses.
    virtual std::chrono::steady_clock::time_point Steady() const = 0;
};

// The system's wall clock and monotonic clock.
std::shared_ptr<ServerClock> SystemClock();

}  // namespace switchboard
