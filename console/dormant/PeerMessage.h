#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dormant {

// One message received from another agent's console: four header lines, then a line with the
// payload's length in bytes, then the payload. What the four lines mean was never fixed.
class CPeerMessage {
public:
    // The header lines in order of arrival, each byte taken as one character (0 to 255).
    std::array<std::u16string, 4> m_texts;
    // -1 until the length line has arrived.
    int32_t m_nLength = -1;
    // Allocated at the announced length, zero-filled, as the payload arrives.
    std::vector<uint8_t> m_payload;

    // All four lines are there and not empty, and the length has arrived.
    bool IsHeaderComplete() const;
};

}  // namespace dormant
