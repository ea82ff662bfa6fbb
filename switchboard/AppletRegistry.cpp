/*
 * Finds a visitor's applet connection by key and sends state changes to it. The map is shared
 * between threads, and each function takes AppletMapMutex for its whole run. It doesn't own the
 * connections, so one must be unregistered before it is deleted.
 */
#include "switchboard/AppletRegistry.h"

#include <map>

#include "common/QMClientSocket.h"
#include "common/StringUtil.h"

namespace switchboard {

msdk::Mutex AppletMapMutex;

namespace {

std::map<std::string, CQMClientSocket*>& AppletConnectionMap() {
    static std::map<std::string, CQMClientSocket*> map;
    return map;
}

}  // namespace

void RegisterAppletConnection(const std::string& visitorKey, CQMClientSocket* connection,
                              const std::string& previousKey) {
    CMutexLock lock(&AppletMapMutex);
    lock.Lock();
    if (!previousKey.empty() && previousKey != visitorKey) {
        auto it = AppletConnectionMap().find(previousKey);
        // A newer connection may have taken over the old key; its entry must stay.
        if (it != AppletConnectionMap().end() && it->second == connection) {
            AppletConnectionMap().erase(it);
        }
    }
    AppletConnectionMap()[visitorKey] = connection;
}

bool UnregisterAppletConnection(const std::string& visitorKey, CQMClientSocket* connection) {
    CMutexLock lock(&AppletMapMutex);
    lock.Lock();
    auto it = AppletConnectionMap().find(visitorKey);
    if (it == AppletConnectionMap().end() || it->second != connection) {
        return false;
    }
    AppletConnectionMap().erase(it);
    return true;
}

bool NotifyApplet(const std::string& visitorKey, int state) {
    CMutexLock lock(&AppletMapMutex);
    lock.Lock();
    auto it = AppletConnectionMap().find(visitorKey);
    if (it == AppletConnectionMap().end() || it->second == nullptr) {
        return false;
    }
    // Sent under the lock, so the connection can't be unregistered, and then deleted, in the
    // middle of the send.
    it->second->SendTokens({"VSC", "1", std::to_string(state)});
    return true;
}

void ClearAppletConnectionsForTesting() {
    CMutexLock lock(&AppletMapMutex);
    lock.Lock();
    AppletConnectionMap().clear();
}

}  // namespace switchboard
