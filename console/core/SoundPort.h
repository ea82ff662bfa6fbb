#pragma once

#include <string>

namespace console {

// Plays a sound file without waiting.
class ISoundPort {
public:
    virtual ~ISoundPort() = default;
    virtual void PlayAsync(const std::string& file) = 0;
};

}  // namespace console
