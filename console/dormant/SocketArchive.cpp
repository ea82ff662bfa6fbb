/*
 * Buffers output for a socket and sends it in one piece on Flush; the socket must outlive the
 * archive, whose destructor still flushes.
 */
#include "console/dormant/SocketArchive.h"

#include "console/dormant/AsyncSocket.h"

namespace dormant {

SocketArchive::~SocketArchive() {
    Close();
}

void SocketArchive::Write(const std::string& bytes) {
    if (!m_bClosed) {
        m_buffer += bytes;
    }
}

bool SocketArchive::Flush() {
    if (m_buffer.empty()) {
        return true;
    }
    const std::string bytes = std::move(m_buffer);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    m_buffer.clear();
    const int length = static_cast<int>(bytes.size());
    return m_socket.Send(bytes.data(), length) == length;
}

void SocketArchive::Close() {
    if (!m_bClosed) {
        Flush();
        m_bClosed = true;
    }
}

}  // namespace dormant
