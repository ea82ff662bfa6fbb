#pragma once

#include <memory>

#include "console/chat/SessionConnection.h"
#include "console/chat/SessionEvents.h"

namespace chat {

// Makes a chat page's session connections.
class ISessionFactory {
public:
    virtual ~ISessionFactory() = default;
    // A new connection that reports to the events; null when none can be made.
    virtual std::unique_ptr<ISessionConnection> CreateSession(ISessionEvents& events) = 0;
};

}  // namespace chat
