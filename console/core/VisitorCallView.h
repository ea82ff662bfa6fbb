/*
 * Lets code drive a chat tab's session view without knowing its concrete class; the virtual
 * destructor allows an implementation to be deleted through this interface.
 */
#pragma once

#include <optional>
#include <string>

namespace console {

// One chat tab's session view.
class IVisitorCallView {
public:
    virtual ~IVisitorCallView() = default;
    virtual void ConnectSession(int port, const std::string& sessionKey) = 0;
    virtual void Highlight() = 0;
    virtual void PointLeft() = 0;
    virtual void PointRight() = 0;
    virtual void OnTransfer() = 0;
    virtual void PushPage(const std::optional<std::string>& address) = 0;
    virtual bool IsAgentChat() const = 0;
};

}  // namespace console
