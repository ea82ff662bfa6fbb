#pragma once

#include <memory>

#include "common/QMDataLib.h"

namespace switchboard {

// A new data-access object on the server's connection string (Settings().ConnectionString),
// owned by the caller; it opens on first use. Null when there is no connection string. Each
// operation makes its own and releases it; an object is never shared between threads.
std::unique_ptr<CQMDataLib> NewDataLib();

}  // namespace switchboard
