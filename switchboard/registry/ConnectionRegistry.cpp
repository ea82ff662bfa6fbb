#include "switchboard/registry/ConnectionRegistry.h"

#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

NamedConnections RegisteredConnections(RegistryMutex);

void RegisterConnection(const std::string& name, ConnectionPtr connection) {
    RegisteredConnections.Put(name, {std::move(connection), std::string()});
}

bool UnregisterConnection(const std::string& name, const CQMClientSocket* connection) {
    return RegisteredConnections.Remove(name, connection);
}

ConnectionPtr FindConnection(const std::string& name) {
    return RegisteredConnections.Find(name);
}

bool SendToConnection(const std::string& name, const std::string& text) {
    ConnectionPtr connection = FindConnection(name);
    return connection && connection->SendLine(text);
}

bool BroadcastToSite(const std::string& text, const std::string& site,
                     const std::string& exceptName) {
    bool sent = false;
    for (const ConnectionPtr& connection :
         RegisteredConnections.FindAll(SiteConnectionNames(site, Settings().Address, exceptName))) {
        sent = connection->SendLine(text) || sent;
    }
    return sent;
}

bool SendServerMessage(const std::string& payload, const std::string& site) {
    std::string frame =
        qm::JoinTokens({"MSG", "SERVER", "DN", std::to_string(payload.size())}) + payload;
    return BroadcastToSite(frame, site, "SERVER");
}

void ClearConnectionsForTesting() {
    RegisteredConnections.Clear();
}

}  // namespace switchboard
