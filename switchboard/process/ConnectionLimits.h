#pragma once

#include "switchboard/process/ServerSettings.h"

namespace switchboard {

// Applies the settings that bound connections: line and payload caps, output queue bound and
// send time-out, the process-wide buffer bound; and makes room for MaxConnections descriptors.
void ApplyConnectionLimits(const ServerSettings& settings);

}  // namespace switchboard
