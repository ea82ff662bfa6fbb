#pragma once

#include <cstdint>
#include <string>

#include "common/QMSocketConn.h"

namespace dormant {

// The older plain TCP socket of the console's second socket set, which nothing constructs. It is
// the common plain connection where that one is sound (a closed socket gives its descriptor up;
// every wait is bounded but the receive without a time-out, which a Close from another thread
// ends), with these differences: the socket is created at construction; a send answers its
// length or -1, never a part; the receive time-out is in seconds and 0 means none; a receive
// that finds the peer's end closes the socket.
class CQMSocket : public CQMSocketConn {
public:
    CQMSocket();

    // Created when there is none; a dotted address or a name.
    bool Connect(const std::string& host, int port) override;
    // Every byte within the send time-out: the length, else -1.
    int Send(const char* bytes, int length) override;
    int Send(const char* bytes, int length, int flags);
    // With a time-out: 0 when nothing arrived in time; a failed wait closes the socket and gives
    // 0. Then one receive: its count; the peer's end closes the socket and gives 0; -1 on error.
    int Recv(char* buffer, int length) override;
    int Recv(char* buffer, int length, int flags);

    int32_t GetReceiveTimeout() const { return m_nReceiveTimeoutSeconds; }
    void SetReceiveTimeout(int32_t seconds) { m_nReceiveTimeoutSeconds = seconds; }

private:
    int32_t m_nReceiveTimeoutSeconds = 0;
};

}  // namespace dormant
