#pragma once

// The server's shut-down flag, behind its own mutex.
namespace switchboard {

bool IsShuttingDown();
void SetShuttingDown(bool shuttingDown = true);

}  // namespace switchboard
