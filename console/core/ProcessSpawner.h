#pragma once

#include <string>
#include <vector>

namespace console {

// Starts a program without a shell and without waiting.
class IProcessSpawner {
public:
    virtual ~IProcessSpawner() = default;
    virtual bool Spawn(const std::vector<std::string>& argv) = 0;
};

// The system's: posix_spawnp.
IProcessSpawner& SystemProcessSpawner();

}  // namespace console
