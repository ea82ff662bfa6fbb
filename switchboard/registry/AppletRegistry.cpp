#include "switchboard/registry/AppletRegistry.h"

#include "common/QMClientSocket.h"
#include "switchboard/registry/NamedConnections.h"

namespace switchboard {

namespace {

// AppletConnectionMap: the applet connections by visitor key.
NamedConnections g_applets(AppletMapMutex);

}  // namespace

bool RegisterAppletConnection(const std::string& visitorKey,
                              std::shared_ptr<CQMClientSocket> connection,
                              const std::string& peerAddress, const std::string& previousKey) {
    // Entries that leave the map are let go after the lock: a last holder deletes there.
    NamedConnections::Entry removed;
    NamedConnections::Entry replaced;
    CMutexLock lock(&g_applets.Mutex());
    const NamedConnections::Entry* current = g_applets.FindLocked(visitorKey);
    if (current != nullptr && current->Connection != connection && current->Connection &&
        !current->Connection->IsClosing() && current->PeerAddress != peerAddress) {
        // Another visitor's chat page must not take over this one's notifications.
        return false;
    }
    if (!previousKey.empty() && previousKey != visitorKey) {
        g_applets.RemoveLocked(previousKey, connection.get(), removed);
    }
    replaced = g_applets.PutLocked(visitorKey, {std::move(connection), peerAddress});
    lock.Unlock();
    return true;
}

bool UnregisterAppletConnection(const std::string& visitorKey, const CQMClientSocket* connection) {
    return g_applets.Remove(visitorKey, connection);
}

bool NotifyApplet(const std::string& visitorKey, int state) {
    std::shared_ptr<CQMClientSocket> connection = g_applets.Find(visitorKey);
    return connection && connection->SendTokens({"VSC", "1", std::to_string(state)});
}

void ClearAppletConnectionsForTesting() {
    g_applets.Clear();
}

}  // namespace switchboard
