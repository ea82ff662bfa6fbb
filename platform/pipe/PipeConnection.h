#pragma once

#include <string>

namespace platform::pipe {

// The server's end of one client connection: a request in, its reply out, and again for as long
// as the client keeps the connection. The descriptor is closed when the object goes.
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

    enum class Read {
        Request,  // a whole request came
        NotYet,   // nothing is there yet
        Ended     // the client closed, or sent what is not answered (logged): close it
    };
    // Takes the next request if one is there, without waiting.
    Read TakeRequest(std::string& request);

    // Sends the reply as one message, a long one announced (see Pipe.h). An empty reply sends
    // nothing, so the client reads the close as the empty reply. A reply larger than the system
    // allows for one message (twice net.core.wmem_max without privileges) is logged and not
    // sent. False when a non-empty reply did not go whole: the connection must then close.
    // A client with earlier replies still unread is not waited for: wait false sends only when
    // there is room now.
    bool WriteReply(const std::string& reply, bool wait = true);

    // Ends the connection; the client then sees the end of the exchange.
    void Close();

    int Fd() const { return fd_; }

private:
    Read Receive(std::string& request, int timeoutMs);

    int fd_;
};

}  // namespace platform::pipe
