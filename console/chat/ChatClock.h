#pragma once

#include <ctime>

namespace chat {

class IChatClock {
public:
    virtual ~IChatClock() = default;
    // Seconds since 1970, as the local time shows them.
    virtual time_t Now() = 0;
};

}  // namespace chat
