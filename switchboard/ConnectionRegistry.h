#pragma once

#include <string>

#include "common/Thread.h"

class CQMClientSocket;

// Named connections (agent ids, and "agent|session key" for session connections) and the sends
// that go through them. A registry entry does not own its connection; the use count keeps a
// connection alive while another thread writes to it.
namespace switchboard {

extern msdk::Mutex RegistryMutex;

// Stores the connection under the name, replacing an earlier entry.
void RegisterConnection(const std::string& name, CQMClientSocket* connection);
// Removes the name only while it still names this connection, so that the end of a replaced
// connection never removes its successor. False when nothing was removed.
bool UnregisterConnection(const std::string& name, CQMClientSocket* connection);
// The connection with its use count raised, or null; the caller calls ReleaseConnection.
CQMClientSocket* FindConnection(const std::string& name);
void ReleaseConnection(CQMClientSocket* connection);

// Holds a found connection for the scope of one use.
class ConnectionRef {
public:
    explicit ConnectionRef(const std::string& name) : m_connection(FindConnection(name)) {}
    ~ConnectionRef() { ReleaseConnection(m_connection); }
    ConnectionRef(const ConnectionRef&) = delete;
    ConnectionRef& operator=(const ConnectionRef&) = delete;
    CQMClientSocket* get() const { return m_connection; }
    CQMClientSocket* operator->() const { return m_connection; }
    explicit operator bool() const { return m_connection != nullptr; }

private:
    CQMClientSocket* m_connection;
};

// Sends the text to the named connection; nothing happens for an unknown name.
void SendToConnection(const std::string& name, const std::string& text);
// Sends the text to every connection of the site held by this server (its "Address" property
// is our Address), in ascending name order, except the named one. True when one send happened.
bool BroadcastToSite(const std::string& text, const std::string& site,
                     const std::string& exceptName);
// The server's own message to every connection of the site: "MSG SERVER DN <length>" and the
// payload.
bool SendServerMessage(const std::string& payload, const std::string& site);

void ClearConnectionsForTesting();

}  // namespace switchboard
