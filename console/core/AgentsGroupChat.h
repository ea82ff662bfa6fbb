#pragma once

namespace console {

// The agents' group chat pane: the message window of the agent connection.
class IAgentsGroupChat {
public:
    virtual ~IAgentsGroupChat() = default;
    virtual void OnSend() = 0;
};

}  // namespace console
