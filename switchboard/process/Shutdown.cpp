#include "switchboard/process/Shutdown.h"

#include "common/Thread.h"

namespace switchboard {

namespace {
msdk::Mutex g_shutdownMutex;
bool g_shuttingDown = false;
}  // namespace

bool IsShuttingDown() {
    CMutexLock lock(&g_shutdownMutex);
    lock.Lock();
    return g_shuttingDown;
}

void SetShuttingDown(bool shuttingDown) {
    CMutexLock lock(&g_shutdownMutex);
    lock.Lock();
    g_shuttingDown = shuttingDown;
}

}  // namespace switchboard
