#pragma once

#include <string>

namespace console {

// The calls frame's address box.
class ICallsFrameWnd {
public:
    virtual ~ICallsFrameWnd() = default;
    virtual std::string GetAddressText() = 0;
};

}  // namespace console
