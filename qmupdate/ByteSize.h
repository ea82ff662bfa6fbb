#pragma once

#include <cstdint>
#include <string>

namespace qmupdate {

// A byte count for people: "532 bytes", "1.30 KB", "20.4 MB", "1.00 GB"; three significant digits,
// the rest cut off, not rounded.
std::string FormatByteSize(uint64_t bytes);

}  // namespace qmupdate
