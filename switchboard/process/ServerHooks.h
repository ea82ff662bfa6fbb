#pragma once

#include <memory>

#include "common/Thread.h"

// The parts of the server that start-up wires together: each returns null or does nothing while
// the part it stands for is not built into this server.
namespace switchboard {

// Tells the acceptor which connection object serves each kind of first line.
void RegisterConnectionKinds();
std::unique_ptr<msdk::Thread> MakeStaleVisitorsThread();
void ClearSettingsCache();

}  // namespace switchboard
