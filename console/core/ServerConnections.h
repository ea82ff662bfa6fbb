#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/core/AgentIdentity.h"
#include "console/core/MessagePort.h"
#include "console/core/SwitchboardSocket.h"

namespace console {

// The agent connections of one console: those opened and not yet let go (the main frame's list),
// the one signed in on (from "AUTHED" until it is lost or replaced), and those retired after they
// were lost or signed in elsewhere, kept until the application ends. All on the user-interface
// thread: the connections' threads only post their news.
class CServerConnections {
public:
    explicit CServerConnections(std::shared_ptr<CAgentIdentity> identity)
        : m_identity(std::move(identity)) {}
    ~CServerConnections();
    CServerConnections(const CServerConnections&) = delete;
    CServerConnections& operator=(const CServerConnections&) = delete;

    // The agents' group chat: the message window of the agent connections.
    void SetGroupChatPort(std::shared_ptr<CMessagePort> port) { m_groupChat = std::move(port); }
    void SetConnectTimeoutMs(int milliseconds) { m_nConnectTimeoutMs = milliseconds; }

    // A new agent connection (server mode) whose notices go to the owner, connecting to the
    // address on its own thread (which sends firstCommand as soon as it is connected;
    // msg::Connected tells how it went), and listed. Null, and nothing listed, when it cannot
    // start (no host or port).
    CSwitchboardSocket::Ptr Open(const std::string& address, std::shared_ptr<CMessagePort> owner,
                                 const std::string& downloadPage,
                                 std::vector<std::string> firstCommand);
    // A listed connection, or the held one; null when neither.
    CSwitchboardSocket::Ptr Find(SocketId socket) const;
    const std::vector<CSwitchboardSocket::Ptr>& Listed() const { return m_listed; }
    void Add(CSwitchboardSocket::Ptr socket);
    // Takes it off the list; freed when nothing else holds it.
    void Remove(SocketId socket);

    // The signed-in connection. Holding another closes the one held before.
    CSwitchboardSocket::Ptr Held() const { return m_held; }
    void Hold(CSwitchboardSocket::Ptr socket);
    // Off the list and no longer held; kept until the application ends.
    void Retire(SocketId socket);
    size_t RetiredCount() const { return m_retired.size(); }
    // Silenced (its closing reports nothing), closed and retired.
    void Abandon(SocketId socket);

    // Silences (no notice of their closing reaches a window) and closes every listed and the held
    // connection, and lets them go.
    void CloseAll();

    // "host:port" split at the first colon; without one the host is empty and the whole text is
    // the port; a port that does not start with a digit is 0.
    static void SplitAddress(const std::string& address, std::string& host, int& port);

private:
    std::shared_ptr<CAgentIdentity> m_identity;
    std::shared_ptr<CMessagePort> m_groupChat;
    int m_nConnectTimeoutMs = 30000;
    std::vector<CSwitchboardSocket::Ptr> m_listed;
    CSwitchboardSocket::Ptr m_held;
    std::vector<CSwitchboardSocket::Ptr> m_retired;
};

}  // namespace console
