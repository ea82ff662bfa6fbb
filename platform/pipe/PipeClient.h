#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pipe/Pipe.h"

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
    // How the exchange waits for the server, its reply and its pauses (null: its thread sleeps).
    // With one, nothing sleeps on the thread: the busy server is tried again after short pauses,
    // and a pool whose connections are all in use opens none and waits for none.
    Waiter* waiter = nullptr;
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

// Connections to the server kept open between exchanges, each carrying one exchange at a time:
// the exchanges of a process's threads share at most size connections instead of connecting for
// each. An exchange takes an idle connection, or opens one while fewer are open, or else waits
// for one within its busy wait. A kept connection that the server has ended since, also as the
// request went and before it read it, is replaced at once; a request the server has read is tried
// again only as the functions above say. Any thread.
class ConnectionPool {
public:
    explicit ConnectionPool(size_t size = kPooledConnections);
    // Closes the idle connections; none may be in use.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // As the functions of the same name above, over the pool's connections.
    bool TransactOnce(const std::string& path, const std::string& request, std::string& reply,
                      const TransactOptions& options = {});
    bool Transact(const std::string& path, const std::string& request, std::string& reply,
                  const TransactOptions& options = {});

    // Connections open now, idle or in use.
    size_t OpenCount();

    // A place for one exchange: fd is an idle connection, or -1 for a new one to open.
    struct Lease {
        int fd = -1;
    };
    // False when no place came free within waitMs (negative: no limit).
    bool Acquire(const std::string& path, int waitMs, Lease& lease);
    // The exchange is over: the connection (when fd is open) is kept when reusable, else closed;
    // either way the place is free again.
    void Release(const std::string& path, int fd, bool reusable);

private:
    using Clock = std::chrono::steady_clock;
    struct Idle {
        int fd;
        Clock::time_point since;
    };

    std::mutex mutex_;
    std::condition_variable freed_;
    size_t size_;
    size_t open_ = 0;
    // The path of the idle connections; another path ends them.
    std::string path_;
    // Last used at the back.
    std::vector<Idle> idle_;
};

}  // namespace platform::pipe
