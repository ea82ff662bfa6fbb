#pragma once

#include <string>

// The client side of the pipe (see Pipe.h): used by the web gateway, tools and tests.
namespace platform::pipe {

struct TransactOptions {
    // Attempts in all, and the pause between two of them.
    int tries = 4;
    int retryPauseMs = 250;
    // How long one attempt waits for room while the server's queue is full (0: not at all).
    int busyWaitMs = 10000;
    // How long one attempt waits for the reply once the request is sent (negative: for ever).
    int replyTimeoutMs = 30000;
    // How long the whole exchange may take, every attempt, wait and pause together (negative:
    // no limit beyond the others): a server that does not answer holds the caller no longer.
    int exchangeTimeoutMs = -1;
};

// One exchange: connect (waiting up to busyWaitMs while the server is busy), send the request as
// one message, receive the reply. True when a non-empty reply came.
// False at once, without connecting, for an empty request or one longer than kMaxRequestSize.
bool TransactOnce(const std::string& path, const std::string& request, std::string& reply,
                  const TransactOptions& options = {});

// One exchange as TransactOnce, for a check of the channel alone: true when the connection was
// made and the request sent, whatever the reply (or none) that came back.
bool ReachServer(const std::string& path, const std::string& request,
                 const TransactOptions& options = {});

// Up to options.tries exchanges, options.retryPauseMs apart, until one brings a non-empty reply;
// true when it did. A further attempt follows only when the previous one came to nothing: no
// server, a busy wait that ran out, or a close without reply. A request refused as above, and a
// reply that does not come within replyTimeoutMs (the server has the request and is still at
// work), end the exchange without another try; so does the end of exchangeTimeoutMs, whatever
// step it meets.
bool Transact(const std::string& path, const std::string& request, std::string& reply,
              const TransactOptions& options = {});

}  // namespace platform::pipe
