#pragma once

// The pieces of a direct connection between two agents' consoles, past the server, which the
// console carries but never creates or starts: the connection socket with the receive format of
// a message, a listening socket and the thread class that would have opened the connection.

#include <cstdint>
#include <memory>
#include <string>

#include "console/core/MessagePort.h"
#include "console/dormant/AsyncSocket.h"
#include "console/dormant/PeerMessage.h"

namespace dormant {

// Receives messages of the peer format: four header lines (ended by a line feed; a carriage
// return before it stays in the line), a line whose leading digits give the payload's length,
// then the payload, read 1024 bytes at most at a time. A finished message is kept until the next
// notification, which deletes it: nothing hands it on.
//
// Bounds against a peer nobody has authenticated: a header line longer than the line buffer, a
// length line without digits, a negative length or one above kMaxPayload end the connection.
//
// Created on the heap: its close notification deletes it. Whatever ends the connection while it
// reads (the peer's end, a read error, a bound) goes through that notification too, since
// nothing else owns the socket.
class CPeerSocket : public AsyncSocket {
public:
    static constexpr size_t kLineBufferSize = 4096;
    static constexpr int kReadSize = 1024;
    static constexpr int32_t kMaxPayload = 1024 * 1024;
    static constexpr const char* kOutOfMemoryText = "Out of memory error";

    CPeerSocket() = default;

    // Nothing is read while the socket is not active.
    void SetActive(bool active) { m_bActive = active; }
    // Where the out-of-memory box goes; none shows nowhere.
    void SetMessageWindow(std::shared_ptr<console::CMessagePort> window) {
        m_window = std::move(window);
    }

    void OnReceive(int error) override;
    void OnSend(int error) override;
    // Deletes the message being received and closes the socket, then deletes it.
    void OnClose(int error) override;

    // Takes one header line: into the first empty text, or as the length once all four are set.
    // False when the length line is refused.
    bool AddHeaderLine(const std::u16string& line);

    bool IsMessageReady() const { return m_bMessageReady; }
    bool IsClosed() const { return m_bClosed; }
    // The message being received or the finished one; null before the first line.
    const CPeerMessage* GetMessage() const { return m_message.get(); }

protected:
    ~CPeerSocket() override = default;

private:
    // What a step of reading leaves: go on, stop this call, or the socket is gone.
    enum class Step { kGoOn, kStop, kGone };

    Step ReadHeaderByte();
    Step ReadPayload();
    // Would-block stops the call quietly; an error or the peer's end ends the connection.
    Step OnReadFailed(int result);
    // The close notification, which deletes the socket.
    Step End(int error);

    bool m_bActive = false;
    bool m_bMessageReady = false;
    bool m_bClosed = false;
    std::unique_ptr<CPeerMessage> m_message;
    std::string m_lineBuffer;
    // Payload bytes received so far.
    size_t m_nFill = 0;
    std::shared_ptr<console::CMessagePort> m_window;
};

// Listens for peers; its accept notification does nothing beyond the base's, so no connection
// is ever taken.
class CListeningSocket : public AsyncSocket {
public:
    void OnAccept(int error) override;
};

// The thread that would have opened the connection to a peer; it holds no connection code.
class CConnectToPeer {
public:
    virtual ~CConnectToPeer() = default;
    // Made only through its class's creation function.
    static std::unique_ptr<CConnectToPeer> CreateObject();
    virtual bool InitInstance();
    virtual int ExitInstance();

protected:
    CConnectToPeer() = default;
};

}  // namespace dormant
