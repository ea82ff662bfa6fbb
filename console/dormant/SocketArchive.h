#pragma once

#include <string>

namespace dormant {

class AsyncSocket;

// The output archive over a socket: written bytes collect until Flush hands them to the socket's
// Send (through TLS once the socket uses it).
class SocketArchive {
public:
    explicit SocketArchive(AsyncSocket& socket) : m_socket(socket) {}
    ~SocketArchive();
    SocketArchive(const SocketArchive&) = delete;
    SocketArchive& operator=(const SocketArchive&) = delete;

    void Write(const std::string& bytes);
    // False when the socket did not take every byte; what was collected is dropped either way.
    bool Flush();
    // Flushes; nothing is written afterwards.
    void Close();

private:
    AsyncSocket& m_socket;
    std::string m_buffer;
    bool m_bClosed = false;
};

}  // namespace dormant
