#pragma once

#include <cstdint>
#include <string>

namespace console {

// The most a compressed body may claim to inflate to ("DataLen"); a larger claim is refused
// before anything is allocated for it.
constexpr int64_t kMaxInflatedLength = 64 * 1024 * 1024;

// The base64 text decoded and inflated (zlib); the expected length is the "DataLen" header.
// Empty when the text does not decode, the stream is broken or incomplete, it inflates to more
// than the expected length, or the expected length is negative or over kMaxInflatedLength.
// The output grows with what the stream really holds, so a false claim costs nothing.
std::string UncompressBase64(const std::string& text, int64_t expectedLength);

}  // namespace console
