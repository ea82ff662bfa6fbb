/*
 * Maps names to connection pointers under RegistryMutex and sends text through them. A lookup
 * raises the connection's use count, and ConnectionRef lowers it after the send, so no socket is
 * written to while the mutex is held. A send to a site takes its names from CopySiteConnections
 * and then looks up each one here.
 */
#include "switchboard/ConnectionRegistry.h"

#include <map>

#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "switchboard/LiveRegistry.h"
#include "switchboard/ServerSettings.h"

namespace switchboard {

msdk::Mutex RegistryMutex;

namespace {

std::map<std::string, CQMClientSocket*>& Registry() {
    static std::map<std::string, CQMClientSocket*> registry;
    return registry;
}

}  // namespace

void RegisterConnection(const std::string& name, CQMClientSocket* connection) {
    CMutexLock lock(&RegistryMutex);
    lock.Lock();
    Registry()[name] = connection;
}

bool UnregisterConnection(const std::string& name, CQMClientSocket* connection) {
    CMutexLock lock(&RegistryMutex);
    lock.Lock();
    auto it = Registry().find(name);
    if (it == Registry().end() || it->second != connection) {
        return false;
    }
    Registry().erase(it);
    return true;
}

CQMClientSocket* FindConnection(const std::string& name) {
    CMutexLock lock(&RegistryMutex);
    lock.Lock();
    auto it = Registry().find(name);
    if (it == Registry().end() || it->second == nullptr) {
        return nullptr;
    }
    // Raised before the mutex is released; otherwise the connection could be unregistered and go
    // between the lookup and the raise.
    it->second->IncrementUseCount();
    return it->second;
}

void ReleaseConnection(CQMClientSocket* connection) {
    if (connection != nullptr) {
        connection->DecrementUseCount();
    }
}

void SendToConnection(const std::string& name, const std::string& text) {
    ConnectionRef connection(name);
    if (connection) {
        connection->SendLine(text);
    }
}

bool BroadcastToSite(const std::string& text, const std::string& site,
                     const std::string& exceptName) {
    bool sent = false;
    const std::string& ownAddress = Settings().Address;
    for (const auto& [name, properties] : CopySiteConnections(site)) {
        if (name == exceptName) {
            continue;
        }
        // An entry without an Address property is passed over like one held by another server.
        auto address = properties.find("Address");
        if (address == properties.end() || address->second != ownAddress) {
            continue;
        }
        // A name from the site's list may have no connection here by now; the reference is then
        // empty and the loop goes on.
        ConnectionRef connection(name);
        if (connection) {
            connection->SendLine(text);
            sent = true;
        }
    }
    return sent;
}

bool SendServerMessage(const std::string& payload, const std::string& site) {
    // The length counts the payload's bytes: "hello" gives the tokens MSG SERVER DN 5 and then
    // hello.
    std::string frame =
        qm::JoinTokens({"MSG", "SERVER", "DN", std::to_string(payload.size())}) + payload;
    // The result is dropped: the function returns true even when no connection got the message.
    BroadcastToSite(frame, site, "SERVER");
    return true;
}

void ClearConnectionsForTesting() {
    CMutexLock lock(&RegistryMutex);
    lock.Lock();
    Registry().clear();
}

}  // namespace switchboard
