#include "switchboard/registry/ConnectionRegistry.h"

#include <map>

#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

namespace {

std::map<std::string, ConnectionPtr>& Registry() {
    static std::map<std::string, ConnectionPtr> registry;
    return registry;
}

}  // namespace

void RegisterConnection(const std::string& name, ConnectionPtr connection) {
    ConnectionPtr previous;
    CMutexLock lock(&RegistryMutex);
    ConnectionPtr& entry = Registry()[name];
    previous.swap(entry);
    entry = std::move(connection);
    // previous goes after the lock: a last holder deletes its connection there.
    lock.Unlock();
}

bool UnregisterConnection(const std::string& name, const CQMClientSocket* connection) {
    ConnectionPtr removed;
    CMutexLock lock(&RegistryMutex);
    auto it = Registry().find(name);
    if (it == Registry().end() || it->second.get() != connection) {
        return false;
    }
    removed = std::move(it->second);
    Registry().erase(it);
    lock.Unlock();
    return true;
}

ConnectionPtr FindConnection(const std::string& name) {
    CMutexLock lock(&RegistryMutex);
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second;
}

void SendToConnection(const std::string& name, const std::string& text) {
    if (ConnectionPtr connection = FindConnection(name)) {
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
        auto address = properties.find("Address");
        if (address == properties.end() || address->second != ownAddress) {
            continue;
        }
        if (ConnectionPtr connection = FindConnection(name)) {
            connection->SendLine(text);
            sent = true;
        }
    }
    return sent;
}

bool SendServerMessage(const std::string& payload, const std::string& site) {
    std::string frame =
        qm::JoinTokens({"MSG", "SERVER", "DN", std::to_string(payload.size())}) + payload;
    BroadcastToSite(frame, site, "SERVER");
    return true;
}

void ClearConnectionsForTesting() {
    std::map<std::string, ConnectionPtr> removed;
    CMutexLock lock(&RegistryMutex);
    removed.swap(Registry());
    lock.Unlock();
}

}  // namespace switchboard
