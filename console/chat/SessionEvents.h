#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ProtocolMessage.h"

namespace chat {

// Which connection a notice is about; never reused within a process.
using SessionId = uint64_t;

// What a session connection reports, on the user-interface thread. Sent notices (everything but
// messages and the close) keep the connection's listener waiting until they return.
class ISessionEvents {
public:
    virtual ~ISessionEvents() = default;

    // The server accepted the "USR" line ("USR t OK ..."); TLS is up.
    virtual void OnSessionSignedIn() = 0;
    // The server answered the "ANS" line; TLS is up.
    virtual void OnJoinAnswered() = 0;
    // "JOI": a participant joined (its uid and the line's second token).
    virtual void OnJoin(const std::string& uid, const std::string& second) = 0;
    // "IRO": the participants already present are known.
    virtual void OnIro() = 0;
    // "BYE" or "application/x-qmbye": the party with that uid left.
    virtual void OnBye(const std::string& uid) = 0;
    virtual void OnTyping(const std::string& uid) = 0;
    // "text/rtf64" from another agent: the sender word of the MSG line and the base64 body.
    virtual void OnRtfMessage(const std::string& sender, const std::string& body) = 0;
    // A visitor's (or relayed) chat text: the "UID" header and the base64 body.
    virtual void OnChatText(const std::string& uid, const std::string& body) = 0;
    virtual void OnUrlPush(const std::string& url) = 0;
    // Any other message, with "From-UID" set to the MSG line's sender; relayedFromAgent when it
    // came from another agent's connection rather than from the server itself.
    virtual void OnSessionMessage(std::unique_ptr<CProtocolMessage> message,
                                  bool relayedFromAgent) = 0;
    // The connection closed (also when its owner closed it); posted, so it may arrive after a
    // newer connection took its place.
    virtual void OnSessionClosed(SessionId session) = 0;
    // A message box the connection needs shown (a refused certificate).
    virtual void OnConnectionMessageBox(const std::string& text) = 0;
    // The connection refused what came before TLS and closed (its close notice follows); the
    // text says why.
    virtual void OnSessionRefused(const std::string& text) = 0;
};

}  // namespace chat
