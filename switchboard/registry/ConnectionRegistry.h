#pragma once

#include <string>

#include "switchboard/registry/Mutexes.h"
#include "switchboard/registry/NamedConnections.h"

// Named connections (agent ids, and "agent|session key" for session connections) and the sends
// that go through them. Sends only queue the bytes on the connection (its own loop writes them),
// so no lock here is held across I/O.
namespace switchboard {

// The registry itself, under RegistryMutex, for callers that change several entries in one hold.
extern NamedConnections RegisteredConnections;

// Stores the connection under the name, replacing an earlier entry.
void RegisterConnection(const std::string& name, ConnectionPtr connection);
// Removes the name only while it still names this connection, so that the end of a replaced
// connection never removes its successor. False when nothing was removed.
bool UnregisterConnection(const std::string& name, const CQMClientSocket* connection);
// The connection registered under the name, or null.
ConnectionPtr FindConnection(const std::string& name);

// Sends the text to the named connection; false for an unknown name or a refused send.
bool SendToConnection(const std::string& name, const std::string& text);
// Sends the text to every connection of the site held by this server (its "Address" property
// is our Address), in ascending name order, except the named one. True when a connection took
// it.
bool BroadcastToSite(const std::string& text, const std::string& site,
                     const std::string& exceptName);
// The server's own message to every connection of the site: "MSG SERVER DN <length>" and the
// payload. True when a connection took it.
bool SendServerMessage(const std::string& payload, const std::string& site);
// As SendServerMessage, for a message that only tells the latest state of what the key names: a
// connection that still holds an earlier one of the key unwritten sends this one instead
// (CQMClientSocket::SendLatest).
bool SendServerUpdate(const std::string& key, const std::string& payload, const std::string& site);

void ClearConnectionsForTesting();

}  // namespace switchboard
