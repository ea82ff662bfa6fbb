/*
 * Connects a plain socket, attaches it only once connected, and sets the host to verify before TLS
 * is started.
 */
#include "console/dormant/QMSecureSocket.h"

#include <memory>

#include "console/dormant/QMSocket.h"

namespace dormant {

bool CQMSecureSocket::Connect(const std::string& host, int port, bool secure) {
    auto socket = std::make_unique<CQMSocket>();
    if (!socket->Connect(host, port)) {
        return false;
    }
    Attach(std::move(socket));
    SetVerifyHost(host);
    return !secure || StartTls(nullptr, false);
}

}  // namespace dormant
