#pragma once

// A chat page's session connection as its logic sees it: the lines and frames it sends, and what
// the connection reports. The console's adapter (SwitchboardSession.h) puts the server
// connection of the core behind it; tests put scripted ones.

#include <cstdint>
#include <string>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/chat/SessionEvents.h"

namespace chat {

class ISessionConnection {
public:
    virtual ~ISessionConnection() = default;

    virtual SessionId Id() const = 0;
    // Plain TCP to the host and port; TLS starts when the server accepts the first line. False
    // when the connection failed (no notice follows then).
    virtual bool Connect(const std::string& host, int port) = 0;
    // The command word, the connection's transaction id, the other tokens, CR LF.
    virtual void SendCommand(const std::vector<std::string>& tokens) = 0;
    // The text as it stands.
    virtual void SendLine(const std::string& text) = 0;
    // One MSG frame with the message's flag and target; false when it could not be sent.
    virtual bool SendMessage(const CProtocolMessage& message) = 0;
    // Connected and not closing.
    virtual bool IsRunning() = 0;
    // Closes; OnSessionClosed follows unless the notice was switched off.
    virtual void Close() = 0;
    virtual void SetNotifyOnClose(bool notify) = 0;
};

}  // namespace chat
