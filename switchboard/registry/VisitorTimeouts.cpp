#include "switchboard/registry/VisitorTimeouts.h"

#include <mutex>

namespace switchboard {

namespace {
std::mutex g_timeoutsMutex;
VisitorTimeouts g_timeouts;
}  // namespace

VisitorTimeouts GetVisitorTimeouts() {
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    return g_timeouts;
}

void SetVisitorTimeoutsForTesting(const VisitorTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    g_timeouts = timeouts;
}

}  // namespace switchboard
