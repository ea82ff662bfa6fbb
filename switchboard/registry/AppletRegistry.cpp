#include "switchboard/registry/AppletRegistry.h"

#include <map>

#include "common/QMClientSocket.h"
#include "common/StringUtil.h"

namespace switchboard {

namespace {

struct AppletEntry {
    std::shared_ptr<CQMClientSocket> Connection;
    std::string PeerAddress;
};

std::map<std::string, AppletEntry>& AppletConnectionMap() {
    static std::map<std::string, AppletEntry> map;
    return map;
}

}  // namespace

bool RegisterAppletConnection(const std::string& visitorKey,
                              std::shared_ptr<CQMClientSocket> connection,
                              const std::string& peerAddress, const std::string& previousKey) {
    // Entries that leave the map are let go after the lock: a last holder deletes there.
    AppletEntry removed;
    AppletEntry replaced;
    CMutexLock lock(&AppletMapMutex);
    auto& map = AppletConnectionMap();
    auto current = map.find(visitorKey);
    if (current != map.end() && current->second.Connection != connection &&
        current->second.Connection && !current->second.Connection->IsClosing() &&
        current->second.PeerAddress != peerAddress) {
        // Another visitor's chat page must not take over this one's notifications.
        return false;
    }
    if (!previousKey.empty() && previousKey != visitorKey) {
        auto it = map.find(previousKey);
        if (it != map.end() && it->second.Connection == connection) {
            removed = std::move(it->second);
            map.erase(it);
        }
    }
    AppletEntry& entry = map[visitorKey];
    replaced = std::move(entry);
    entry = AppletEntry{std::move(connection), peerAddress};
    lock.Unlock();
    return true;
}

bool UnregisterAppletConnection(const std::string& visitorKey, const CQMClientSocket* connection) {
    AppletEntry removed;
    CMutexLock lock(&AppletMapMutex);
    auto it = AppletConnectionMap().find(visitorKey);
    if (it == AppletConnectionMap().end() || it->second.Connection.get() != connection) {
        return false;
    }
    removed = std::move(it->second);
    AppletConnectionMap().erase(it);
    lock.Unlock();
    return true;
}

bool NotifyApplet(const std::string& visitorKey, int state) {
    std::shared_ptr<CQMClientSocket> connection;
    {
        CMutexLock lock(&AppletMapMutex);
        auto it = AppletConnectionMap().find(visitorKey);
        if (it == AppletConnectionMap().end() || !it->second.Connection) {
            return false;
        }
        connection = it->second.Connection;
    }
    connection->SendTokens({"VSC", "1", std::to_string(state)});
    return true;
}

void ClearAppletConnectionsForTesting() {
    std::map<std::string, AppletEntry> removed;
    CMutexLock lock(&AppletMapMutex);
    removed.swap(AppletConnectionMap());
    lock.Unlock();
}

}  // namespace switchboard
