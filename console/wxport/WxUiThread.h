#pragma once

#include "console/core/MessagePort.h"

namespace console {

// The user-interface thread of a wxWidgets program: queued tasks run through the application's
// CallAfter, on the main thread, in order. Tasks queued while no application exists are refused;
// those the application drops as it ends are destroyed unrun (which ends a waiting send).
class CWxUiThread : public IUiThread {
public:
    bool Queue(std::function<void()> task) override;
    bool IsUiThread() const override;
};

}  // namespace console
