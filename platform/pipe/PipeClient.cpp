#include "platform/pipe/PipeClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// A pause between two connects while the server is busy, when the thread may not sleep in one.
constexpr int kBusyRetryMs = 5;

// Connects without sleeping on the thread: while the server's queue is full a non-blocking
// connect says so at once, and the next try follows a pause of the waiter's.
bool ConnectThrough(Waiter& waiter, int fd, const sockaddr_un& address, socklen_t length,
                    const detail::Deadline& busy) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
        }
        if (errno == EINTR) {
            continue;
        }
        const int left = busy.RemainingMs();
        if (errno != EAGAIN || left == 0) {
            return false;
        }
        waiter.WaitReadable(-1, std::min(left, kBusyRetryMs));
    }
}

// Connects, waiting while the server's queue is full: a blocking AF_UNIX connect sleeps until
// there is room or the send time-out runs out (then EAGAIN).
bool Connect(int fd, const sockaddr_un& address, socklen_t length, int busyWaitMs, Waiter* waiter) {
    detail::Deadline busy(busyWaitMs < 0 ? 0 : busyWaitMs);
    if (waiter != nullptr) {
        return ConnectThrough(*waiter, fd, address, length, busy);
    }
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

// Opens a connection to the server, waiting while it is busy; -1 when none was made.
int Open(const std::string& path, const sockaddr_un& address, socklen_t length,
         const TransactOptions& options, const detail::Deadline& exchange) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FILE_LOG(logDEBUG) << "Pipe socket failed: " << std::strerror(errno);
        return -1;
    }
    if (!Connect(fd, address, length, Within(options.busyWaitMs, exchange), options.waiter)) {
        FILE_LOG(logDEBUG) << "Pipe connect to " << path << " failed: "
                           << (errno == EAGAIN ? "the server stayed busy" : std::strerror(errno));
        detail::CloseFd(fd);
    }
    return fd;
}

// One attempt, on a connection of the pool when one is given, else on one of its own. sent, when
// given, tells whether the request went out (whatever came back).
Attempt TryOnce(ConnectionPool* pool, const std::string& path, const std::string& request,
                std::string& reply, const TransactOptions& options,
                const detail::Deadline& exchange, bool* sent = nullptr) {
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
    for (;;) {
        ConnectionPool::Lease lease;
        if (pool != nullptr &&
            !pool->Acquire(path,
                           options.waiter != nullptr ? 0 : Within(options.busyWaitMs, exchange),
                           lease)) {
            FILE_LOG(logDEBUG) << "No pipe connection came free in time";
            return Attempt::NothingCame;
        }
        int fd = lease.fd;
        const bool kept = fd >= 0;
        if (!kept) {
            fd = Open(path, address, length, options, exchange);
            if (fd < 0) {
                if (pool != nullptr) {
                    pool->Release(path, fd, false);
                }
                return Attempt::NothingCame;
            }
        }
        auto done = [&](Attempt result) {
            if (pool != nullptr) {
                pool->Release(path, fd, result == Attempt::Replied);
            } else {
                detail::CloseFd(fd);
            }
            return result;
        };
        // A kept connection keeps the send time-out it was opened with.
        if ((!kept &&
             !detail::SetSendTimeout(fd, SendTimeoutWithin(options.replyTimeoutMs, exchange))) ||
            !detail::SendMessage(fd, request)) {
            // A kept connection that the server ended just now: the request did not go, so a
            // new connection takes it.
            const int error = errno;
            if (kept && (error == EPIPE || error == ECONNRESET || error == ENOTCONN)) {
                done(Attempt::NothingCame);
                continue;
            }
            FILE_LOG(logDEBUG) << "Pipe request could not be sent: " << std::strerror(error);
            return done(Attempt::NothingCame);
        }
        if (sent != nullptr) {
            *sent = true;
        }
        switch (detail::ReceiveReply(fd, detail::Deadline(Within(options.replyTimeoutMs, exchange)),
                                     reply, options.waiter)) {
            case detail::ReceiveStatus::Message:
                return done(Attempt::Replied);
            case detail::ReceiveStatus::TimedOut:
                // A reply may still come on it, so the connection goes.
                FILE_LOG(logDEBUG) << "Pipe reply did not come in time";
                return done(Attempt::TimedOut);
            case detail::ReceiveStatus::Unread:
                // The server ended the kept connection as the request went, before it read it:
                // the request never reached it, so a new connection takes it.
                if (kept) {
                    done(Attempt::NothingCame);
                    continue;
                }
                return done(Attempt::NothingCame);
            default:
                return done(Attempt::NothingCame);
        }
    }
}

// Up to options.tries attempts (see Transact).
bool TryUntilReplied(ConnectionPool* pool, const std::string& path, const std::string& request,
                     std::string& reply, const TransactOptions& options) {
    const detail::Deadline exchange(options.exchangeTimeoutMs);
    for (int attempt = 1;; ++attempt) {
        Attempt result = TryOnce(pool, path, request, reply, options, exchange);
        if (result != Attempt::NothingCame) {
            return result == Attempt::Replied;
        }
        // A pause that would outlast the exchange is not worth its try.
        const int left = exchange.RemainingMs();
        if (attempt >= options.tries || (left >= 0 && left <= options.retryPauseMs)) {
            return false;
        }
        if (options.waiter != nullptr) {
            options.waiter->WaitReadable(-1, options.retryPauseMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.retryPauseMs));
        }
    }
}

}  // namespace

bool TransactOnce(const std::string& path, const std::string& request, std::string& reply,
                  const TransactOptions& options) {
    return TryOnce(nullptr, path, request, reply, options,
                   detail::Deadline(options.exchangeTimeoutMs)) == Attempt::Replied;
}

bool ReachServer(const std::string& path, const std::string& request,
                 const TransactOptions& options) {
    std::string reply;
    bool sent = false;
    TryOnce(nullptr, path, request, reply, options, detail::Deadline(options.exchangeTimeoutMs),
            &sent);
    return sent;
}

bool Transact(const std::string& path, const std::string& request, std::string& reply,
              const TransactOptions& options) {
    return TryUntilReplied(nullptr, path, request, reply, options);
}

ConnectionPool::ConnectionPool(size_t size) : size_(size == 0 ? 1 : size) {}

ConnectionPool::~ConnectionPool() {
    for (Idle& idle : idle_) {
        detail::CloseFd(idle.fd);
    }
}

bool ConnectionPool::TransactOnce(const std::string& path, const std::string& request,
                                  std::string& reply, const TransactOptions& options) {
    return TryOnce(this, path, request, reply, options,
                   detail::Deadline(options.exchangeTimeoutMs)) == Attempt::Replied;
}

bool ConnectionPool::Transact(const std::string& path, const std::string& request,
                              std::string& reply, const TransactOptions& options) {
    return TryUntilReplied(this, path, request, reply, options);
}

size_t ConnectionPool::OpenCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool ConnectionPool::Acquire(const std::string& path, int waitMs, Lease& lease) {
    lease.fd = -1;
    const detail::Deadline wait(waitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    if (path != path_) {
        for (Idle& idle : idle_) {
            detail::CloseFd(idle.fd);
            --open_;
        }
        idle_.clear();
        path_ = path;
    }
    for (;;) {
        // The last used first: the others grow old and go.
        while (!idle_.empty()) {
            Idle idle = idle_.back();
            idle_.pop_back();
            if (Clock::now() - idle.since < std::chrono::milliseconds(kReuseIdleMs)) {
                lease.fd = idle.fd;
                return true;
            }
            detail::CloseFd(idle.fd);
            --open_;
        }
        if (open_ < size_) {
            ++open_;
            return true;
        }
        const int left = wait.RemainingMs();
        if (left == 0) {
            return false;
        }
        if (left < 0) {
            freed_.wait(lock);
        } else {
            freed_.wait_for(lock, std::chrono::milliseconds(left));
        }
    }
}

void ConnectionPool::Release(const std::string& path, int fd, bool reusable) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd >= 0 && reusable && path == path_) {
        idle_.push_back({fd, Clock::now()});
    } else {
        detail::CloseFd(fd);
        --open_;
    }
    freed_.notify_one();
}

}  // namespace platform::pipe
