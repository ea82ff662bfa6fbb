#include "platform/pipe/PipeClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "common/Log.h"
#include "platform/pipe/Pipe.h"
#include "platform/pipe/PipeSocket.h"

namespace platform::pipe {

namespace {

enum class Attempt {
    Replied,
    NothingCame,  // worth another try
    Refused,      // the request itself cannot go
    TimedOut      // the request went; the reply did not come in time
};

// Connects, waiting while the server's queue is full: a blocking AF_UNIX connect sleeps until
// there is room or the send time-out runs out (then EAGAIN).
bool Connect(int fd, const sockaddr_un& address, socklen_t length, int busyWaitMs) {
    detail::Deadline busy(busyWaitMs < 0 ? 0 : busyWaitMs);
    for (;;) {
        int left = busy.RemainingMs();
        int flags = fcntl(fd, F_GETFL);
        // A zero send time-out would mean no limit, so "no time left" becomes a non-blocking try.
        if (flags < 0 ||
            fcntl(fd, F_SETFL, left == 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0 ||
            (left > 0 && !detail::SetSendTimeout(fd, left))) {
            return false;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// The shorter of a step's own time-out and what is left of the exchange (negative: no limit).
int Within(int stepMs, const detail::Deadline& exchange) {
    const int left = exchange.RemainingMs();
    if (left < 0) {
        return stepMs;
    }
    return stepMs < 0 ? left : std::min(stepMs, left);
}

// A send time-out of 0 would mean none: what is left, at least a millisecond.
int SendTimeoutWithin(int stepMs, const detail::Deadline& exchange) {
    const int limit = Within(stepMs, exchange);
    return limit == 0 ? 1 : limit;
}

// sent, when given, tells whether the request went out (whatever came back).
Attempt TryOnce(const std::string& path, const std::string& request, std::string& reply,
                const TransactOptions& options, const detail::Deadline& exchange,
                bool* sent = nullptr) {
    reply.clear();
    if (sent != nullptr) {
        *sent = false;
    }
    sockaddr_un address;
    socklen_t length;
    if (request.empty() || request.size() > kMaxRequestSize) {
        FILE_LOG(logWARNING) << "Pipe request of " << request.size()
                             << " bytes not sent: it must be 1 to " << kMaxRequestSize << " bytes";
        return Attempt::Refused;
    }
    if (!detail::MakeAddress(path, address, length)) {
        FILE_LOG(logWARNING) << "Pipe path \"" << path << "\" is empty or too long";
        return Attempt::Refused;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FILE_LOG(logDEBUG) << "Pipe socket failed: " << std::strerror(errno);
        return Attempt::NothingCame;
    }
    Attempt result = Attempt::NothingCame;
    size_t size = 0;
    if (!Connect(fd, address, length, Within(options.busyWaitMs, exchange))) {
        FILE_LOG(logDEBUG) << "Pipe connect to " << path << " failed: "
                           << (errno == EAGAIN ? "the server stayed busy" : std::strerror(errno));
    } else if (!detail::SetSendTimeout(fd, SendTimeoutWithin(options.replyTimeoutMs, exchange)) ||
               !detail::SendMessage(fd, request)) {
        FILE_LOG(logDEBUG) << "Pipe request could not be sent: " << std::strerror(errno);
    } else {
        if (sent != nullptr) {
            *sent = true;
        }
        switch (detail::ReceiveMessage(fd, SIZE_MAX,
                                       detail::Deadline(Within(options.replyTimeoutMs, exchange)),
                                       reply, size)) {
            case detail::ReceiveStatus::Message:
                result = Attempt::Replied;
                break;
            case detail::ReceiveStatus::TimedOut:
                FILE_LOG(logDEBUG) << "Pipe reply did not come in time";
                result = Attempt::TimedOut;
                break;
            default:
                break;
        }
    }
    detail::CloseFd(fd);
    return result;
}

}  // namespace

bool TransactOnce(const std::string& path, const std::string& request, std::string& reply,
                  const TransactOptions& options) {
    return TryOnce(path, request, reply, options, detail::Deadline(options.exchangeTimeoutMs)) ==
           Attempt::Replied;
}

bool ReachServer(const std::string& path, const std::string& request,
                 const TransactOptions& options) {
    std::string reply;
    bool sent = false;
    TryOnce(path, request, reply, options, detail::Deadline(options.exchangeTimeoutMs), &sent);
    return sent;
}

bool Transact(const std::string& path, const std::string& request, std::string& reply,
              const TransactOptions& options) {
    const detail::Deadline exchange(options.exchangeTimeoutMs);
    for (int attempt = 1;; ++attempt) {
        Attempt result = TryOnce(path, request, reply, options, exchange);
        if (result != Attempt::NothingCame) {
            return result == Attempt::Replied;
        }
        // A pause that would outlast the exchange is not worth its try.
        const int left = exchange.RemainingMs();
        if (attempt >= options.tries || (left >= 0 && left <= options.retryPauseMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.retryPauseMs));
    }
}

}  // namespace platform::pipe
