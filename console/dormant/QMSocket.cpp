/*
 * Narrows the common connection's answers: a send is whole or failed, and a receive may wait
 * first. A receive's 0 is ambiguous, since a quiet time-out leaves the socket open while a failed
 * wait or the peer's end closes it.
 */
#include "console/dormant/QMSocket.h"

#include <poll.h>

namespace dormant {

CQMSocket::CQMSocket() {
    // The wait before a receive is this class's own (in seconds); the plain one does not wait.
    SetRecvTimeout(-1);
    Create();
}

bool CQMSocket::Connect(const std::string& host, int port) {
    return Create() && CQMSocketConn::Connect(host, port);
}

int CQMSocket::Send(const char* bytes, int length) {
    if (bytes == nullptr || length < 0) {
        return -1;
    }
    // A partial send also gives -1, so some bytes may already be out when the caller sees the
    // failure.
    return CQMSocketConn::Send(bytes, length) == length ? length : -1;
}

int CQMSocket::Send(const char* bytes, int length, int) {
    return Send(bytes, length);
}

int CQMSocket::Recv(char* buffer, int length) {
    if (buffer == nullptr || length <= 0) {
        return 0;
    }
    if (m_nReceiveTimeoutSeconds > 0) {
        const int ready = WaitFor(POLLIN, m_nReceiveTimeoutSeconds * 1000);
        if (ready == 0) {
            return 0;
        }
        if (ready < 0) {
            Close();
            return 0;
        }
    }
    const int n = CQMSocketConn::Recv(buffer, length);
    if (n == 0) {
        Close();
    }
    return n;
}

int CQMSocket::Recv(char* buffer, int length, int) {
    return Recv(buffer, length);
}

}  // namespace dormant
