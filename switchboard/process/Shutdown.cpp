/*
 * Keeps one process-wide flag that StopServer raises; readers and writers take the same mutex, so
 * any thread may call either function.
 */
#include "switchboard/process/Shutdown.h"

#include "common/Thread.h"

namespace switchboard {

namespace {
msdk::Mutex g_shutdownMutex;
bool g_shuttingDown QM_GUARDED_BY(g_shutdownMutex) = false;
}  // namespace

bool IsShuttingDown() {
    CMutexLock lock(&g_shutdownMutex);
    return g_shuttingDown;
}

void SetShuttingDown(bool shuttingDown) {
    CMutexLock lock(&g_shutdownMutex);
    g_shuttingDown = shuttingDown;
}

}  // namespace switchboard
