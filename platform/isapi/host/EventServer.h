#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

// The connections of a host in event loops, one for each processor, at no thread's cost while
// they wait: a loop reads each connection until its protocol has a whole request, hands only that
// request to a bounded pool of worker threads and writes the answer back. A request that waits
// only through WaitReadable is answered on the loop itself, in a fiber, so that the loop serves
// its other connections while it waits. Idle connections, requests that come slowly and clients
// that do not read are held to deadlines; connections from one client address and in all are
// capped.
namespace platform::isapi {

// Where a connection comes from, as its protocol needs to know.
struct ConnectionInfo {
    // Dotted IPv4 (also inside an IPv4-mapped IPv6 address), IPv6 text, or "" for a local socket.
    std::string remoteAddress;
    int remotePort = 0;
    int localPort = 0;  // of the listening socket
    bool secure = false;
    // The connection's socket, for what only a system call tells (its local address); valid while
    // the session lives.
    int socket = -1;
};

// What is still to be sent on a connection: bytes, then perhaps part of a file.
struct Output {
    std::string bytes;
    size_t sent = 0;  // of bytes
    int file = -1;    // owned: closed once sent or when the connection ends
    off_t fileOffset = 0;
    uint64_t fileLeft = 0;

    bool Empty() const { return sent >= bytes.size() && fileLeft == 0; }
};

// One connection's protocol. OnInput runs on the connection's loop; Work runs on a worker thread
// while the loop leaves the session alone.
class Session {
public:
    struct Step {
        enum class Kind {
            Wait,     // more input is needed
            Work,     // a whole request came: Work answers it
            Respond,  // the answer is in the output
        };
        Kind kind = Kind::Wait;
        bool inRequest = false;  // Wait: part of a request came, so its deadline runs
        bool keep = true;        // Respond: the connection carries on once the answer is sent
        // Work: it waits for nothing but WaitReadable, so it may run on the connection's loop,
        // in a fiber of its own, beside the loop's other connections.
        bool onLoop = false;
    };

    virtual ~Session() = default;
    // Takes what it can from input (removing what it used) and may append to output.
    virtual Step OnInput(std::string& input, Output& output) = 0;
    // Answers the request that OnInput took; false when the connection must close after it. It
    // must not throw.
    virtual bool Work(std::string& output) = 0;
    // Instead of Work when every worker is busy and the queue is full: an answer that says so.
    virtual bool Overloaded(std::string& output) = 0;
};

using SessionFactory = std::function<std::unique_ptr<Session>(const ConnectionInfo&)>;

struct EventServerLimits {
    int threads = 256;    // workers: requests answered at once
    size_t queue = 1024;  // whole requests that wait for a worker
    // How long a connection may stay without a byte of a request; 0: until the peer closes it.
    int idleSeconds = 5;
    // How long a request may take to come whole, from its first byte (for TLS, from the
    // connection's start); also how long an answer may wait for the client to read it.
    int requestSeconds = 10;
    int maxConnections = 20000;
    int connectionsPerAddress = 0;  // 0: no cap; IPv6 clients count by their /64 network
    // Requests that each loop answers at once in its own fibers (Step::onLoop); more wait in the
    // loop's queue, bounded by queue. 0: every request goes to the workers.
    int loopRequests = 16;
};

// For a session's Work: waits until fd has something to read (or its peer closed) or timeoutMs
// has passed (negative: no limit); true when fd is readable; with fd -1 only the pause. Work that
// runs on a loop gives the loop back meanwhile; on a worker (or any other thread) the thread
// itself waits.
bool WaitReadable(int fd, int timeoutMs);
// How many requests the calling thread may be answering at once: the loop's places for them when
// called from Work on a loop, else 1.
size_t RequestsOnThisThread();

// Raises the process's soft limit of open descriptors to its hard limit; the resulting limit.
long RaiseDescriptorLimit();

class EventServer {
public:
    EventServer();
    ~EventServer();
    EventServer(const EventServer&) = delete;
    EventServer& operator=(const EventServer&) = delete;

    // Serves the connections of listener (a listening socket, owned from now on) with the sessions
    // that factory makes; over TLS when tls is not null (it must outlive the server). False with a
    // reason when the loops cannot start.
    bool Start(int listener, SSL_CTX* tls, SessionFactory factory, const EventServerLimits& limits,
               std::string& error);
    // Stops accepting, closes the idle connections, lets the requests in progress be answered,
    // then closes the rest.
    void Stop();
    // The connections held at most, after the descriptor limit.
    int MaxConnections() const { return m_maxConnections; }

private:
    struct Shared;
    class Loop;
    std::unique_ptr<Shared> m_shared;
    int m_maxConnections = 0;
};

}  // namespace platform::isapi
