#pragma once

#include <cstddef>

// The local request pipe between the web gateway and the server: an AF_UNIX SOCK_SEQPACKET
// socket, so that one send is one message on the other side.
//
// An exchange: the client sends one request message of 1 to kMaxRequestSize bytes, the server
// answers with one reply message. The client may then send its next request on the same
// connection, one exchange at a time, or close it. A reply may be empty; since a zero-length
// record reads exactly like the end of the connection, an empty reply is sent as no message at
// all and the server closes, and the client reads the close as the empty reply. A request that is
// longer than the limit gets no reply, only the close.
//
// A reply shorter than kReplyBufferSize bytes is one message, so the client takes it in one read
// into a buffer of that size. A longer one is announced by a message of exactly that size, which
// begins with the reply's size in decimal digits and is zeros after them, and follows as one
// message.
namespace platform::pipe {

inline constexpr const char* kDefaultPipePath = "/run/quillmere/quillmerevcpipe";

// The same limit holds on both sides: the client refuses to send more, the server drops more.
inline constexpr size_t kMaxRequestSize = 64 * 1024;

inline constexpr size_t kReplyBufferSize = 64 * 1024;

// Permissions of the socket file: owner and group may connect.
inline constexpr unsigned kSocketMode = 0660;

// A connection that sends no request for this long, its first or its next, is closed by the
// server.
inline constexpr int kIdleTimeoutMs = 10000;
// A client reuses a connection idle for less than this, well before the server would close it.
inline constexpr int kReuseIdleMs = kIdleTimeoutMs / 2;
// Connections a client process keeps to the server by default (see ConnectionPool): as many
// exchanges at once as a busy gateway has, since fewer make its threads queue for a connection,
// and few enough that several gateways fit into the server's places.
inline constexpr size_t kPooledConnections = 64;

// How many clients wait in the kernel's queue while the server is busy; more clients wait in
// their connect (the "busy" wait of the client).
inline constexpr int kListenBacklog = 255;

// How a client waits for the server. Without one its thread sleeps; a caller whose thread serves
// others meanwhile (an event loop's fibers) gives its own.
class Waiter {
public:
    // Until fd is readable (or its peer has closed) or timeoutMs has passed (negative: no
    // limit); true when fd is readable. With fd -1 only the pause.
    virtual bool WaitReadable(int fd, int timeoutMs) = 0;

protected:
    ~Waiter() = default;
};

}  // namespace platform::pipe
