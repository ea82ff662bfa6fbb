#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/pipe/Pipe.h"

// Socket steps that the client and the server share. Every call here restarts after EINTR.
namespace platform::pipe::detail {

// A limit for a series of waits; a negative time-out never runs out.
class Deadline {
public:
    explicit Deadline(int timeoutMs);
    // Milliseconds left, for poll and socket time-outs: -1 without limit, else 0 or more.
    int RemainingMs() const;
    bool Expired() const { return RemainingMs() == 0; }

private:
    bool unlimited_;
    std::chrono::steady_clock::time_point end_;
};

// False when the path is empty or does not fit into a socket address.
bool MakeAddress(const std::string& path, sockaddr_un& address, socklen_t& length);

// Waits until fd is readable (or its peer has closed), through waiter when one is given. False on
// time-out (errno ETIMEDOUT) or error.
bool WaitReadable(int fd, const Deadline& deadline, Waiter* waiter = nullptr);

enum class ReceiveStatus {
    Message,  // one whole message
    Closed,   // the peer closed without a message (or sent an empty one: the two look the same)
    Unread,   // as Closed, and the peer closed with what we sent it unread: it never saw that
    TooLong,  // the message is longer than the limit; it was taken and dropped
    TimedOut,
    Failed  // errno tells why
};

// Receives one request of at most kMaxRequestSize bytes, waiting up to timeoutMs (negative:
// without limit); with 0 it takes only what is there. length gets the real size of the message,
// also for TooLong.
ReceiveStatus ReceiveRequest(int fd, int timeoutMs, std::string& request, size_t& length);

// Receives one reply, in its one message or announced and then in one (see Pipe.h), waiting
// through waiter when one is given. TooLong does not come: a message that is longer than the
// buffer and not announced fails with EPROTO, as does an announcement that does not hold a size.
ReceiveStatus ReceiveReply(int fd, const Deadline& deadline, std::string& reply,
                           Waiter* waiter = nullptr);

// Sends reply as one message, or a long one announced (see Pipe.h). False with errno set on
// failure; a long reply may then have gone in part, so the connection is of no further use.
bool SendReply(int fd, const std::string& reply, int flags = 0);

// Sends data as one message, first raising the socket's send buffer when the message needs
// more. False with errno set on failure (EMSGSIZE: larger than the system lets one message be).
// flags go to send as well.
bool SendMessage(int fd, const std::string& data, int flags = 0);

// Sets SO_SNDTIMEO; 0 or less means no limit.
bool SetSendTimeout(int fd, int timeoutMs);

// Closes fd when it is open and marks it closed.
void CloseFd(int& fd);

}  // namespace platform::pipe::detail
