#pragma once

#include <cstdint>
#include <string>

namespace switchboard {

// Presence numbers of an agent.
enum EAgentStatus : int32_t {
    kStatusAvailable = 1,
    kStatusAway = 2,
    kStatusBeRightBack = 3,
    kStatusBusy = 4,
    kStatusOther = 6,
};

// The number of a presence word; the current number for an unknown word.
int32_t StatusFromWord(const std::string& word, int32_t current);
// The word of a presence number; "OLN" for any number outside 1 to 4.
std::string WordFromStatus(int32_t status);

}  // namespace switchboard
