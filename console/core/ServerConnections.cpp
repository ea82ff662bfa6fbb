/*
 * Keeps agent connections in three places: a list of opened ones, one held as signed in, and a
 * retired store. Open configures a socket, starts it and lists it; Hold makes one the signed-in
 * connection, and Retire or Abandon moves it to the store. Lookups go by socket id and try the
 * held connection before the list, so a retired one is no longer found.
 */
#include "console/core/ServerConnections.h"

#include <algorithm>

#include "console/core/TextHelpers.h"

namespace console {

CServerConnections::~CServerConnections() {
    if (m_held) {
        m_held->Close();
    }
}

// "chat:443" gives host "chat" and port 443, while "443" alone gives an empty host, which Open
// refuses. In "chat:-5" the text after the colon starts with no digit, so the port is 0.
void CServerConnections::SplitAddress(const std::string& address, std::string& host, int& port) {
    const size_t colon = address.find(':');
    if (colon == std::string::npos) {
        host.clear();
        port = LeadingNumber(address);
        return;
    }
    host = address.substr(0, colon);
    const std::string rest = address.substr(colon + 1);
    port = !rest.empty() && rest[0] >= '0' && rest[0] <= '9' ? LeadingNumber(rest) : 0;
}

CSwitchboardSocket::Ptr CServerConnections::Open(const std::string& address,
                                                 std::shared_ptr<CMessagePort> owner,
                                                 const std::string& downloadPage,
                                                 std::vector<std::string> firstCommand) {
    std::string host;
    int port = 0;
    SplitAddress(address, host, port);
    CSwitchboardSocket::Ptr socket = CSwitchboardSocket::Create();
    socket->SetMessageWindow(m_groupChat);
    socket->SetOwnerWindow(std::move(owner));
    socket->SetIdentity(m_identity);
    socket->SetDownloadPage(downloadPage);
    socket->SetConnectTimeoutMs(m_nConnectTimeoutMs);
    // Everything is set before the start, because the connection then runs on its own thread. A
    // socket that fails here was never listed.
    if (host.empty() || port <= 0 || !socket->StartConnect(host, port, std::move(firstCommand))) {
        return nullptr;
    }
    m_listed.push_back(socket);
    return socket;
}

CSwitchboardSocket::Ptr CServerConnections::Find(SocketId socket) const {
    if (m_held && m_held->GetId() == socket) {
        return m_held;
    }
    for (const CSwitchboardSocket::Ptr& listed : m_listed) {
        if (listed->GetId() == socket) {
            return listed;
        }
    }
    return nullptr;
}

void CServerConnections::Add(CSwitchboardSocket::Ptr socket) {
    if (socket) {
        m_listed.push_back(std::move(socket));
    }
}

void CServerConnections::Remove(SocketId socket) {
    m_listed.erase(std::remove_if(m_listed.begin(), m_listed.end(),
                                  [socket](const CSwitchboardSocket::Ptr& listed) {
                                      return listed->GetId() == socket;
                                  }),
                   m_listed.end());
}

void CServerConnections::Hold(CSwitchboardSocket::Ptr socket) {
    if (m_held == socket) {
        return;
    }
    // The new connection is in place before the old one closes, so a lookup during the close finds
    // the new one. The local pointer keeps the old one alive until then.
    CSwitchboardSocket::Ptr old = std::move(m_held);
    m_held = std::move(socket);
    if (old) {
        Remove(old->GetId());
        old->Close();
    }
}

void CServerConnections::Retire(SocketId socket) {
    // This reference keeps the socket alive while the list and the held slot let it go. An unknown
    // id changes nothing.
    CSwitchboardSocket::Ptr found = Find(socket);
    if (!found) {
        return;
    }
    Remove(socket);
    if (m_held == found) {
        m_held.reset();
    }
    m_retired.push_back(std::move(found));
}

namespace {

// Silenced first, so that its closing reports nothing.
void CloseSilently(CSwitchboardSocket& socket) {
    socket.SetOwnerWindow(nullptr);
    socket.SetNotifyOnClose(false);
    socket.Close();
}

}  // namespace

void CServerConnections::Abandon(SocketId socket) {
    if (CSwitchboardSocket::Ptr found = Find(socket)) {
        CloseSilently(*found);
        Retire(socket);
    }
}

void CServerConnections::CloseAll() {
    std::vector<CSwitchboardSocket::Ptr> sockets;
    // The members are emptied before the first close, so nothing is listed or held while the
    // sockets close. Retired ones are not touched.
    sockets.swap(m_listed);
    if (m_held) {
        sockets.push_back(std::move(m_held));
    }
    for (const CSwitchboardSocket::Ptr& socket : sockets) {
        CloseSilently(*socket);
    }
}

}  // namespace console
