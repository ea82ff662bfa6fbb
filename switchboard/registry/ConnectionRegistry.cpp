/*
 * Keeps live connections by name and queues text on one of them or on those of a whole site. A
 * site send first takes the names from the site connection map, whose lock is released by then,
 * looks them up in RegisteredConnections and calls the given send on each connection found.
 */
#include "switchboard/registry/ConnectionRegistry.h"

#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

NamedConnections RegisteredConnections(RegistryMutex);

void RegisterConnection(const std::string& name, ConnectionPtr connection) {
    // The entry's peer address stays empty, as nothing here compares it.
    RegisteredConnections.Put(name, {std::move(connection), std::string()});
}

bool UnregisterConnection(const std::string& name, const CQMClientSocket* connection) {
    return RegisteredConnections.Remove(name, connection);
}

ConnectionPtr FindConnection(const std::string& name) {
    return RegisteredConnections.Find(name);
}

bool SendToConnection(const std::string& name, const std::string& text) {
    // The local pointer shares ownership, so the connection outlives the send even if another
    // thread unregisters it meanwhile.
    ConnectionPtr connection = FindConnection(name);
    return connection && connection->SendLine(text);
}

namespace {

// Calls send for each connection of the site that this server holds, except the named one;
// true when one of them took it.
template <typename Send>
bool SendToSite(const std::string& site, const std::string& exceptName, const Send& send) {
    bool sent = false;
    for (const ConnectionPtr& connection :
         RegisteredConnections.FindAll(SiteConnectionNames(site, Settings().Address, exceptName))) {
        // The call stands on the left of ||; the other way round, the first success would keep the
        // remaining connections from being sent to.
        sent = send(*connection) || sent;
    }
    return sent;
}

std::string ServerFrame(const std::string& payload) {
    // The length counts the payload's bytes, not its characters: a lone "é" in UTF-8 is announced
    // as 2.
    return qm::JoinTokens({"MSG", "SERVER", "DN", std::to_string(payload.size())}) + payload;
}

}  // namespace

bool BroadcastToSite(const std::string& text, const std::string& site,
                     const std::string& exceptName) {
    return SendToSite(site, exceptName,
                      [&](CQMClientSocket& connection) { return connection.SendLine(text); });
}

bool SendServerMessage(const std::string& payload, const std::string& site) {
    // The excepted name leaves out a connection registered as SERVER, the sender named in the
    // frame.
    return BroadcastToSite(ServerFrame(payload), site, "SERVER");
}

bool SendServerUpdate(const std::string& key, const std::string& payload, const std::string& site) {
    const std::string frame = ServerFrame(payload);
    // Capturing by reference is enough, because SendToSite makes its calls before it returns.
    return SendToSite(site, "SERVER", [&](CQMClientSocket& connection) {
        return connection.SendLatest(key, frame);
    });
}

void ClearConnectionsForTesting() {
    RegisteredConnections.Clear();
}

}  // namespace switchboard
