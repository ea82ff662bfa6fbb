#pragma once

#include <atomic>

#include "common/Thread.h"

namespace switchboard {

// The TCP acceptor: holds each accepted connection in its SignInLobby, on its own thread, until
// the connection has said enough to be worth a thread of its own, then gives it a
// CAgentClientThread; up to MaxConnections established ones. A connection beyond that is closed
// at once without a byte; so is one from an address that has MaxPendingSignInsPerAddress
// connections waiting for their sign-in; the refusals are logged at WARNING, at most once per
// kRefusalReportSeconds. Connections waiting for their sign-in have places of their own: when
// MaxPendingSignIns of them wait, or the descriptors have run out, the one that has waited
// longest is closed to make room (logged the same way), and one whose sign-in takes longer than
// SignInTimeout is closed; so an agent can always sign in, while any number of idle connections
// come. A failed accept is logged and waited out, so that a passing lack of descriptors never
// ends the server: while descriptors are exhausted and no connection waits for its sign-in, it
// tries again after pauses that grow up to a second, logging the start and the end of that run
// of failures once each.
class CListenForAgentsThread : public msdk::Thread {
public:
    static constexpr int kRefusalReportSeconds = 10;

    ~CListenForAgentsThread() override;
    // The port actually listened on, once listening (0 before); for port 0 in tests.
    int GetListeningPort() const { return m_port; }
    // Closes the published listening socket, which wakes a waiting accept.
    static void CloseListeningSocket();

protected:
    void Run() override;

private:
    std::atomic<int> m_port{0};
};

}  // namespace switchboard
