/*
 * Reads the system's wall clock and monotonic clock behind the ServerClock interface; SystemClock
 * hands out shared ownership of one stateless instance, created at the first call.
 */
#include "switchboard/process/ServerClock.h"

#include <ctime>

namespace switchboard {

namespace {

class SystemServerClock : public ServerClock {
public:
    int64_t Seconds() const override { return static_cast<int64_t>(time(nullptr)); }
    std::chrono::steady_clock::time_point Steady() const override {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

std::shared_ptr<ServerClock> SystemClock() {
    static const std::shared_ptr<ServerClock> clock = std::make_shared<SystemServerClock>();
    return clock;
}

}  // namespace switchboard
