/*
 * An interface that lets callers ask for NavigateToKB without knowing the implementing view.
 */
#pragma once

namespace console {

class IKBView {
public:
    virtual ~IKBView() = default;
    virtual void NavigateToKB() = 0;
};

}  // namespace console
