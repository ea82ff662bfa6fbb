#pragma once

#include <string>

#include "console/core/Presence.h"

namespace console {

// The agents tab.
class ISiteAgents {
public:
    virtual ~ISiteAgents() = default;
    // The rows of its list: the number of other online agents.
    virtual int GetRowCount() const = 0;
    virtual void AddAgent(const std::string& userId, const std::string& displayName,
                          EOnlineStatus status) = 0;
    virtual void RemoveAgent(const std::string& userId) = 0;
    virtual void SetAgentStatus(const std::string& userId, EOnlineStatus status) = 0;
    virtual void ClearAll() = 0;
    virtual void UpdateCaption() = 0;
    virtual void ChatWithSelected() = 0;
};

}  // namespace console
