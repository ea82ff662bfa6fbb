/*
 * Returns null for both optional threads, which StartServer tests for, and does nothing in the
 * other hooks.
 */
#include "switchboard/ServerHooks.h"

#include "switchboard/AgentListener.h"

namespace switchboard {

void RegisterConnectionKinds() {}

std::unique_ptr<msdk::Thread> MakeStaleVisitorsThread() {
    return nullptr;
}

std::unique_ptr<msdk::Thread> MakeVisitorPipesThread() {
    return nullptr;
}

void ClearSettingsCache() {}

}  // namespace switchboard
