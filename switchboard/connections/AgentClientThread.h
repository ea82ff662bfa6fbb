#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/QMClientSocket.h"
#include "common/QMSocketConn.h"
#include "common/Thread.h"
#include "switchboard/connections/FirstLine.h"

namespace switchboard {

// One accepted connection whose first line has been read and answered (see SignInLobby): makes
// the connection object of its kind, runs it until it ends, then hands itself to the collector. It
// counts as live from its construction until its connection has ended (or, never started, until it
// goes).
//
// An agent connection waits for its sign-in from its acceptance until it has signed in
// (SignedIn); a kind that has no sign-in of its own (a session, applet or loopback gateway
// connection) is admitted by its first line. From then on it is established. Waiting connections
// are kept apart so that they never hold the places of established ones: the acceptor drops the
// oldest of them when too many wait or the descriptors run out, and every one whose sign-in takes
// too long.
class CAgentClientThread : public msdk::Thread {
public:
    using Clock = std::chrono::steady_clock;

    CAgentClientThread(std::unique_ptr<CQMSocketConn> socket, ConnectionKind kind,
                       std::vector<std::string> tokens, Clock::time_point accepted);
    ~CAgentClientThread() override;

    // Connections accepted and not yet ended, in this process.
    static size_t LiveConnections();
    // Of them, those established, and those still waiting for their sign-in.
    static size_t EstablishedConnections();
    static size_t WaitingConnections();
    // Of those waiting, the ones from the address.
    static size_t WaitingFrom(const std::string& peer);
    // When the one that has waited longest was accepted; false when none waits.
    static bool OldestWaitingAccepted(Clock::time_point& accepted);
    // Connections closed by DropOldestWaiting or DropWaitingSince whose threads have not ended.
    static size_t DroppedConnections();
    // The agent connection has signed in: it is established from now on.
    static void SignedIn(const CQMClientSocket* connection);
    // Closes the connection that has waited longest for its sign-in; false when none waits. Its
    // peer address, for the log, in peer.
    static bool DropOldestWaiting(std::string& peer);
    // Closes every connection that has waited for its sign-in since before the time; how many.
    static size_t DropWaitingSince(Clock::time_point acceptedBefore);
    // For the server's stop, once no connection is accepted any more: closes every connection
    // (each one's end-of-connection steps run, so the others hear of it), then waits, without
    // limit, until every connection thread has ended and has been joined. A connection that
    // gets past its first line afterwards is closed at once.
    static void EndAll();

    // The connection object that serves a kind of first line; null for a refusal.
    static std::shared_ptr<CQMClientSocket> MakeConnection(ConnectionKind kind,
                                                           const std::vector<std::string>& tokens);

protected:
    void Run() override;

private:
    // Takes this connection out of the live count, once.
    void Uncount();
    // Whether the connection may run: false (with nothing handed over) once EndAll has begun.
    bool HandOver(const std::shared_ptr<CQMClientSocket>& connection);

    std::unique_ptr<CQMSocketConn> m_socket;
    const ConnectionKind m_kind;
    const std::vector<std::string> m_tokens;
    std::atomic<bool> m_counted{true};
};

}  // namespace switchboard
