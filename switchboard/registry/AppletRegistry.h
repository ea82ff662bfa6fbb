#pragma once

#include <memory>
#include <string>

#include "common/Thread.h"
#include "switchboard/registry/Mutexes.h"

class CQMClientSocket;

// The applet connections of chat pages, by the visitor key they registered with, and the chat
// state lines they receive. An entry holds its connection until the connection's end removes it.
namespace switchboard {

// Files the connection, whose peer has the given address, under the key. An entry of the key
// that names another live connection is replaced only when that one has the same peer address
// (a chat page that reopens); otherwise the key stays with it and the answer is false. With a
// non-empty previousKey, that key's entry is removed first when it still names this connection
// (a connection that registers again under another key). All in one hold of the mutex.
bool RegisterAppletConnection(const std::string& visitorKey,
                              std::shared_ptr<CQMClientSocket> connection,
                              const std::string& peerAddress,
                              const std::string& previousKey = std::string());
// Removes the key's entry only while it names this connection, so that a replaced connection
// never removes its successor. True when it removed the entry.
bool UnregisterAppletConnection(const std::string& visitorKey, const CQMClientSocket* connection);

// Queues "VSC 1 <state>" for the applet connection of the visitor key; false when there is none
// or it refused the line. The map's mutex is released before the line is queued.
bool NotifyApplet(const std::string& visitorKey, int state);

void ClearAppletConnectionsForTesting();

}  // namespace switchboard
