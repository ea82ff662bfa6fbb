#pragma once

// The asynchronous socket that the dormant connections are built on: one TCP socket whose
// readiness is turned into notifications (a connection waiting on a listening socket, data or
// the peer's end, an error) delivered by Pump on the thread that calls it, as the window
// messages of a user-interface thread delivered them. Receiving never waits; sending writes
// everything within the connection's send time-out. A subclass may switch the connection to TLS
// (Connection), which receiving and sending then go through.

#include <memory>
#include <string>

#include "common/QMSecureConn.h"

namespace dormant {

class AsyncSocket {
public:
    AsyncSocket() = default;
    virtual ~AsyncSocket() = default;
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Connects to a dotted address or a name within the connect time-out; the name is what a
    // later switch to TLS verifies the peer's certificate against. Then OnConnect with 0 or the
    // error.
    virtual bool Connect(const std::string& host, int port);
    // Takes over a connected socket.
    virtual void Attach(std::unique_ptr<CQMSocketConn> socket);
    // Listens on the port of every address (0 picks a free one).
    bool Listen(int port);
    int GetLocalPort() const;
    // Takes the next waiting connection of this listening socket into the other one.
    bool Accept(AsyncSocket& connected);

    // One receive that never waits: the count; 0 when the peer has ended the connection; -1 with
    // errno set, EWOULDBLOCK when nothing is there yet. The flags are not used.
    virtual int Receive(char* buffer, int length, int flags = 0);
    // The length when every byte went out within the send time-out, else -1.
    virtual int Send(const char* buffer, int length, int flags = 0);
    virtual void Close();
    bool IsOpen() const;

    // The notifications; the base ones do nothing.
    virtual void OnAccept(int error);
    virtual void OnConnect(int error);
    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    virtual void OnClose(int error);

    // Waits up to the time for the socket and delivers one notification: OnAccept on a listening
    // socket, OnReceive for data, OnClose once when the peer has ended the connection (after the
    // data before it) or for an error. The notification is the last thing it does, so a handler
    // may delete the socket. False when nothing was delivered.
    bool Pump(int timeoutMs);

protected:
    CQMSecureConn& Connection() { return m_conn; }

private:
    CQMSecureConn m_conn;
    bool m_bListening = false;
    bool m_bCloseDelivered = false;
};

}  // namespace dormant
