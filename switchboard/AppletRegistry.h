#pragma once

#include <string>

#include "common/Thread.h"

class CQMClientSocket;

// The applet connections of chat pages, by the visitor key they registered with, and the chat
// state lines they receive. An entry does not own its connection: a connection removes its own
// entry before it goes.
namespace switchboard {

extern msdk::Mutex AppletMapMutex;

// Files the connection under the key, replacing an earlier entry of the key. With a non-empty
// previousKey, the entry of that key is removed first when it still names this connection (a
// connection that registers again under another key). Both in one hold of the mutex.
void RegisterAppletConnection(const std::string& visitorKey, CQMClientSocket* connection,
                              const std::string& previousKey = std::string());
// Removes the key's entry only while it names this connection, so that a replaced connection
// never removes its successor. True when it removed the entry.
bool UnregisterAppletConnection(const std::string& visitorKey, CQMClientSocket* connection);

// Sends "VSC 1 <state>" to the applet connection of the visitor key; false when there is none.
// Sends while holding AppletMapMutex, so the connection cannot go meanwhile.
bool NotifyApplet(const std::string& visitorKey, int state);

void ClearAppletConnectionsForTesting();

}  // namespace switchboard
