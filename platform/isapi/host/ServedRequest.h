#pragma once

#include "platform/isapi/BufferedRequest.h"
#include "platform/isapi/host/EventServer.h"

namespace platform::isapi {

// A request of a host on the event server: it waits as the thread that answers it must, giving
// the loop back when it runs on one.
class ServedRequest : public BufferedRequest {
public:
    using BufferedRequest::BufferedRequest;

    bool WaitReadable(int fd, int timeoutMs) override {
        return platform::isapi::WaitReadable(fd, timeoutMs);
    }
    size_t RequestsOnThread() const override { return RequestsOnThisThread(); }
};

}  // namespace platform::isapi
