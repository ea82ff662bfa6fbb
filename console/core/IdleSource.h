#pragma once

#include <cstdint>
#include <optional>

namespace console {

// The time since the user's last input; nullopt where the desktop cannot tell (never idle).
class IIdleSource {
public:
    virtual ~IIdleSource() = default;
    virtual std::optional<uint64_t> IdleMs() = 0;
};

}  // namespace console
