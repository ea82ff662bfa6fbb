/*
 * Keeps one process-wide set of time spans behind a mutex and copies it whole in and out, so that
 * a reader never gets half of a replacement.
 */
#include "switchboard/registry/VisitorTimeouts.h"

#include "common/Thread.h"

namespace switchboard {

namespace {
msdk::Mutex g_timeoutsMutex;
VisitorTimeouts g_timeouts QM_GUARDED_BY(g_timeoutsMutex);
}  // namespace

VisitorTimeouts GetVisitorTimeouts() {
    CMutexLock lock(&g_timeoutsMutex);
    return g_timeouts;
}

void SetVisitorTimeouts(const VisitorTimeouts& timeouts) {
    CMutexLock lock(&g_timeoutsMutex);
    g_timeouts = timeouts;
}

void SetVisitorTimeoutsForTesting(const VisitorTimeouts& timeouts) {
    SetVisitorTimeouts(timeouts);
}

}  // namespace switchboard
