#pragma once

#include <string>

namespace platform::pipe {

// The server's end of one client connection: one request in, one reply out. The descriptor is
// closed when the object goes.
class PipeConnection {
public:
    explicit PipeConnection(int fd);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Reads the one request message, waiting up to timeoutMs (negative: without limit). False
    // when the client closed without sending, on a time-out or error, and for a message longer
    // than kMaxRequestSize (logged); none of these is answered.
    bool ReadRequest(std::string& request, int timeoutMs);

    // Sends the reply as one message. An empty reply sends nothing, so the client reads the
    // close as the empty reply. A reply larger than the system allows for one message (twice
    // net.core.wmem_max without privileges) is logged and not sent. False when nothing was sent
    // for a non-empty reply.
    bool WriteReply(const std::string& reply);

    // Ends the connection; the client then sees the end of the exchange.
    void Close();

    int Fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace platform::pipe
