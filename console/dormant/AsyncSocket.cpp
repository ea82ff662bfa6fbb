/*
 * Turns the state of one TCP socket into virtual notifications, at most one for each Pump.
 * Connect, Attach and Listen give m_conn its socket and reset the two flags Pump reads:
 * m_bListening picks OnAccept over data handling, and m_bCloseDelivered stops further polling once
 * the end has been told. Receive and Send use the same m_conn, so their callers need not know
 * whether TLS is on. Pump never raises OnSend.
 */
#include "console/dormant/AsyncSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace dormant {

bool AsyncSocket::Connect(const std::string& host, int port) {
    m_bListening = false;
    m_bCloseDelivered = false;
    const bool connected = m_conn.Connect(host, port, false);
    // A failure that left errno at 0 is told as ECONNREFUSED, since 0 would tell OnConnect of a
    // success.
    const int error = connected ? 0 : (errno != 0 ? errno : ECONNREFUSED);
    OnConnect(error);
    return connected;
}

void AsyncSocket::Attach(std::unique_ptr<CQMSocketConn> socket) {
    m_bListening = false;
    m_bCloseDelivered = false;
    m_conn.Attach(std::move(socket));
}

bool AsyncSocket::Listen(int port) {
    auto socket = std::make_unique<CQMSocketConn>();
    if (!socket->Create() || !socket->Listen(port)) {
        return false;
    }
    // Attach clears m_bListening, so the flag has to be set after it.
    Attach(std::move(socket));
    m_bListening = true;
    return true;
}

int AsyncSocket::GetLocalPort() const {
    const CQMSocketConn* socket = m_conn.GetConn();
    return socket != nullptr ? socket->GetLocalPort() : 0;
}

bool AsyncSocket::Accept(AsyncSocket& connected) {
    CQMSocketConn* socket = m_conn.GetConn();
    if (!m_bListening || socket == nullptr) {
        return false;
    }
    std::unique_ptr<CQMSocketConn> accepted = socket->Accept();
    if (!accepted) {
        return false;
    }
    connected.Attach(std::move(accepted));
    return true;
}

int AsyncSocket::Receive(char* buffer, int length, int) {
    CQMSocketConn* socket = m_conn.GetConn();
    if (buffer == nullptr || length <= 0 || socket == nullptr || m_conn.IsClosed()) {
        errno = ENOTCONN;
        return -1;
    }
    if (!m_conn.IsSecure()) {
        return socket->RecvSome(buffer, length);
    }
    const int n = m_conn.Recv(buffer, length);
    // The secure connection's -2 becomes -1 with EWOULDBLOCK, giving callers one convention with
    // and without TLS.
    if (n == -2) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return n;
}

int AsyncSocket::Send(const char* buffer, int length, int) {
    if (buffer == nullptr || length < 0) {
        errno = EINVAL;
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    return m_conn.Send(buffer, length) == length ? length : -1;
}

void AsyncSocket::Close() {
    m_conn.Close();
    m_bListening = false;
}

bool AsyncSocket::IsOpen() const {
    return !m_conn.IsClosed() && m_conn.GetConn() != nullptr && m_conn.GetConn()->GetHandle() >= 0;
}

void AsyncSocket::OnAccept(int) {}
void AsyncSocket::OnConnect(int) {}
void AsyncSocket::OnReceive(int) {}
void AsyncSocket::OnSend(int) {}
void AsyncSocket::OnClose(int) {}

bool AsyncSocket::Pump(int timeoutMs) {
    if (!IsOpen() || m_bCloseDelivered) {
        return false;
    }
    // Decrypted bytes may wait in the TLS session with nothing left on the socket.
    if (m_conn.IsSecure() && m_conn.HasPendingData()) {
        OnReceive(0);
        return true;
    }
    const int fd = m_conn.GetConn()->GetHandle();
    // Only POLLIN is asked for; poll reports errors and hang-ups unasked.
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) {
        return false;
    }
    if (m_bListening) {
        OnAccept((p.revents & POLLERR) != 0 ? EIO : 0);
        return true;
    }
    if ((p.revents & POLLIN) != 0) {
        // The peer's end is told as the close notification, once; data before it as data.
        char byte;
        // Peeking leaves the byte for Receive. Only 0 means the peer's end; a failed peek also
        // goes to OnReceive, whose own Receive then meets the error.
        if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) {
            OnReceive(0);
            return true;
        }
        // Set before the call, because the handler may delete this object.
        m_bCloseDelivered = true;
        OnClose(0);
        return true;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // Reached on an error or hang-up without readable data. A hang-up with no pending error is
    // told as ECONNRESET, so that it differs from the orderly end's 0.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error == 0) {
        error = ECONNRESET;
    }
    m_bCloseDelivered = true;
    OnClose(error);
    return true;
}

}  // namespace dormant
