#pragma once

#include <cstdint>
#include <string>

#include "console/core/PictureIds.h"

namespace console {

// An agent's presence: the own status that the console announces with "CHG", and the others'
// that the server's presence lines carry, by the server's numbers.
enum class EOnlineStatus : int32_t {
    kNotSignedIn = -1,
    kAvailable = 1,
    kAway = 2,
    kBeRightBack = 3,
    kBusy = 4,
    kOffline = 6,
};

// Available, away, be right back or busy.
bool IsSignedIn(EOnlineStatus status);
// The word of the presence lines: "NLN", "AWY", "BRB", "BSY"; "OLN" for any other status.
const char* StatusWord(EOnlineStatus status);
// The status of a word; a word the table does not hold (compared whole) is available.
EOnlineStatus StatusFromWord(const std::string& word);
// What the agents' list shows: "Available", "Away", "Be Right Back", "Busy"; "Offline" else.
const char* StatusLabel(EOnlineStatus status);
// The status button's picture; the offline one for a status not signed in.
PictureId StatusPicture(EOnlineStatus status);

}  // namespace console
