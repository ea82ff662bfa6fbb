#pragma once

#include <string>

#include "common/QMSecureConn.h"

namespace dormant {

// The TLS wrapper of the second socket set: the common TLS connection over a CQMSocket. Its
// server role, if anything ever used it, takes the certificate and key that the program loaded
// from its configuration, as the common one does; none is built in.
class CQMSecureSocket : public CQMSecureConn {
public:
    // Creates and connects a CQMSocket (failure: it is destroyed and the answer is false),
    // attaches it, and switches to TLS in the client role when secure is asked.
    bool Connect(const std::string& host, int port, bool secure) override;
};

}  // namespace dormant
