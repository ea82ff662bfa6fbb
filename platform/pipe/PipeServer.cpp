#include "platform/pipe/PipeServer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "common/Log.h"
#include "common/Thread.h"
#include "platform/pipe/PipeSocket.h"

namespace platform::pipe {

PipeServer::PipeServer(Handler handler) : PipeServer(std::move(handler), Options{}) {}

PipeServer::PipeServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options) {
    if (options_.maxConcurrent == 0) {
        options_.maxConcurrent = 1;
    }
    if (options_.workers == 0) {
        options_.workers = 1;
    }
}

PipeServer::~PipeServer() {
    Stop();
}

namespace {

// The epoll keys of the stop's wake and of the listener; a connection's key is its descriptor.
constexpr uint64_t kWakeKey = UINT64_MAX;
constexpr uint64_t kListenKey = UINT64_MAX - 1;
// Events one wait takes: under load a client's close comes with others, with no wake of its own.
constexpr int kEventsPerWait = 16;

}  // namespace

bool PipeServer::Start(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error != nullptr) {
            *error = text;
        }
        Stop();
        return false;
    };
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        return fail(std::string("Could not set up the pipe's wait: ") + std::strerror(errno));
    }
    if (!listener_.Open(path, options_.group, error)) {
        Stop();
        return false;
    }
    for (size_t i = 0; i < options_.workers; ++i) {
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        if (epoll < 0) {
            return fail(std::string("Could not set up the pipe's wait: ") + std::strerror(errno));
        }
        epolls_.push_back(epoll);
        // Level-triggered and never read: once written, every worker's wait sees it.
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kWakeKey;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) {
            return fail(std::string("Could not set up the pipe's wait: ") + std::strerror(errno));
        }
    }
    idle_ = std::make_unique<std::atomic<bool>[]>(options_.workers);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        WatchListenerLocked(true);
    }
    try {
        keeper_ = std::thread(&PipeServer::KeepLoop, this);
        workers_.reserve(options_.workers);
        for (size_t i = 0; i < options_.workers; ++i) {
            workers_.emplace_back(&PipeServer::WorkLoop, this, i);
        }
    } catch (const std::system_error& e) {
        return fail(std::string("Could not start the pipe's threads: ") + e.what());
    }
    return true;
}

void PipeServer::WatchListenerLocked(bool watch) {
    // One client wakes one worker; a client that comes while it is busy wakes another.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = kListenKey;
    for (int epoll : epolls_) {
        if (epoll_ctl(epoll, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_.ListeningFd(),
                      &event) != 0 &&
            watch) {
            FILE_LOG(logERROR) << "The pipe cannot wait for clients: " << std::strerror(errno);
        }
    }
}

void PipeServer::WakeKeeperLocked() {
    keeperWake_.notify_one();
}

void PipeServer::Stop() {
    // The workers take the closed listener out of their waits as they meet it.
    listener_.Close();
    // Nothing new comes now: the requests that have arrived are answered, the workers end.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        keeperWake_.notify_all();
    }
    if (!epolls_.empty()) {
        AnswerArrivedAndCloseTheRest();
    }
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t written = write(wakeFd_, &one, sizeof one);
        (void)written;  // a full counter wakes just as well
    }
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    workers_.clear();
    if (keeper_.joinable()) {
        keeper_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReleaseWaitingLocked();
    }
    for (int& epoll : epolls_) {
        detail::CloseFd(epoll);
    }
    epolls_.clear();
    detail::CloseFd(wakeFd_);
}

size_t PipeServer::Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

void PipeServer::ReleaseLocked(std::unique_ptr<PipeConnection> connection) {
    connection.reset();
    FreePlaceLocked();
}

void PipeServer::FreePlaceLocked() {
    --active_;
    if (roomWanted_ && active_ < options_.maxConcurrent) {
        roomWanted_ = false;
        if (!listener_.IsClosed()) {
            WatchListenerLocked(true);
        }
    }
}

void PipeServer::ReleaseWaitingLocked() {
    for (Waiting& waiting : waiting_) {
        if (waiting.connection != nullptr) {
            ReleaseLocked(std::move(waiting.connection));
        }
    }
    due_.clear();
}

PipeServer::Waiting* PipeServer::CurrentLocked(const Due& due) {
    const size_t fd = static_cast<size_t>(due.fd);
    Waiting* waiting = fd < waiting_.size() ? &waiting_[fd] : nullptr;
    return waiting != nullptr && waiting->connection != nullptr && waiting->serial == due.serial
               ? waiting
               : nullptr;  // its request came meanwhile
}

void PipeServer::Watch(std::unique_ptr<PipeConnection> connection, bool served, size_t worker,
                       bool fresh) {
    const int fd = connection->Fd();
    uint32_t serial;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After a stop nobody waits for further requests.
        if (stopping_) {
            ReleaseLocked(std::move(connection));
            return;
        }
        if (waiting_.size() <= static_cast<size_t>(fd)) {
            waiting_.resize(static_cast<size_t>(fd) + 1);
        }
        serial = ++nextSerial_;
        // The keeper sleeps no longer than one read time-out while nothing is due, so a new
        // deadline, which is never earlier than that, needs no wake. The entries of connections
        // served since go from the front as they are met.
        if (options_.readTimeoutMs >= 0) {
            while (!due_.empty() && CurrentLocked(due_.front()) == nullptr) {
                due_.pop_front();
            }
            due_.push_back(
                {Clock::now() + std::chrono::milliseconds(options_.readTimeoutMs), fd, serial});
        }
        waiting_[static_cast<size_t>(fd)] = Waiting{std::move(connection), serial, served, worker};
        if (roomWanted_) {
            WakeKeeperLocked();
        }
    }
    // Outside the lock. The keeper may have closed the connection since, and its descriptor may
    // be another's by now, in another worker's wait: this wait no longer holds it, and the
    // worker only takes the connections that its own wait holds.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = static_cast<uint64_t>(fd);
    if (epoll_ctl(epolls_[worker], fresh ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) != 0) {
        const int error = errno;
        std::lock_guard<std::mutex> lock(mutex_);
        Waiting& waiting = waiting_[static_cast<size_t>(fd)];
        if (waiting.connection != nullptr && waiting.serial == serial) {
            FILE_LOG(logWARNING) << "Could not watch a pipe client: " << std::strerror(error);
            ReleaseLocked(std::move(waiting.connection));
        }
    }
}

bool PipeServer::Serve(PipeConnection& connection, const std::string& request) {
    std::string reply;
    try {
        reply = handler_(request);
    } catch (const std::exception& e) {
        FILE_LOG(logERROR) << "Pipe request handler failed: " << e.what();
        return false;
    }
    // An empty reply is told by the close (see Pipe.h). A client that has not read its earlier
    // replies does not follow the exchange: it is not waited for.
    return !reply.empty() && connection.WriteReply(reply, false);
}

void PipeServer::AcceptOne(size_t worker) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Several workers may wake for one client; the places they try to fill count, so that
        // no more are held than allowed.
        if (active_ + accepting_ >= options_.maxConcurrent) {
            // A client that comes while every place is held takes the place of the one idle
            // longest; until a place is free, no worker waits on the listener.
            if (accepting_ == 0 && !roomWanted_) {
                roomWanted_ = true;
                WatchListenerLocked(false);
                WakeKeeperLocked();
            }
            return;
        }
        ++accepting_;
    }
    bool again = false;
    std::unique_ptr<PipeConnection> connection = listener_.TryAccept(again);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --accepting_;
        if (!connection) {
            if (!again) {
                // Closed: this worker waits for its connections only.
                epoll_ctl(epolls_[worker], EPOLL_CTL_DEL, listener_.ListeningFd(), nullptr);
            }
            return;
        }
        ++active_;
    }
    // The client sends its request as soon as it has connected: it is mostly there already.
    Answer(std::move(connection), false, worker, true);
}

int PipeServer::DropExpiredLocked() {
    const Clock::time_point now = Clock::now();
    while (!due_.empty()) {
        Waiting* waiting = CurrentLocked(due_.front());
        if (waiting == nullptr) {
            due_.pop_front();
            continue;
        }
        if (due_.front().deadline > now) {
            break;
        }
        FILE_LOG(logDEBUG) << "Pipe client sent no request in time";
        ReleaseLocked(std::move(waiting->connection));
        due_.pop_front();
    }
    if (roomWanted_) {
        // A client between exchanges can open a new connection for its next; one that has not
        // sent its first request yet would lose it.
        for (const Due& due : due_) {
            Waiting* waiting = CurrentLocked(due);
            if (waiting != nullptr && waiting->served) {
                FILE_LOG(logDEBUG) << "Pipe connection closed to make room for a new client";
                ReleaseLocked(std::move(waiting->connection));
                roomWanted_ = false;  // one place is enough
                break;
            }
        }
    }
    if (due_.empty()) {
        return options_.readTimeoutMs;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(due_.front().deadline - now);
    return std::max(0, static_cast<int>(left.count()));
}

void PipeServer::KeepLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const int timeoutMs = DropExpiredLocked();
        if (timeoutMs < 0) {
            keeperWake_.wait(lock);
        } else {
            keeperWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs));
        }
    }
}

std::unique_ptr<PipeConnection> PipeServer::Claim(uint64_t key, size_t worker, bool& served) {
    const size_t fd = static_cast<size_t>(key);
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken already, or closed for its time. An event of a connection closed since, whose
    // descriptor a new one of this worker's took, brings the new one: at worst it is read before
    // it has a request and watched again.
    if (fd >= waiting_.size() || waiting_[fd].connection == nullptr ||
        waiting_[fd].owner != worker) {
        return nullptr;
    }
    served = waiting_[fd].served;
    return std::move(waiting_[fd].connection);
}

void PipeServer::Answer(std::unique_ptr<PipeConnection> connection, bool served, size_t worker,
                        bool fresh) {
    std::string request;
    switch (connection->TakeRequest(request)) {
        case PipeConnection::Read::Request: {
            if (!Serve(*connection, request)) {
                std::lock_guard<std::mutex> lock(mutex_);
                ReleaseLocked(std::move(connection));
                return;
            }
            Watch(std::move(connection), true, worker, fresh);
            return;
        }
        case PipeConnection::Read::NotYet:
            Watch(std::move(connection), served, worker, fresh);
            return;
        case PipeConnection::Read::Ended: {
            std::lock_guard<std::mutex> lock(mutex_);
            ReleaseLocked(std::move(connection));
            return;
        }
    }
}

void PipeServer::AnswerArrivedAndCloseTheRest() {
    epoll_event events[kEventsPerWait];
    struct Arrived {
        std::unique_ptr<PipeConnection> connection;
        bool served;
        size_t worker;
    };
    std::vector<Arrived> arrived;
    for (size_t worker = 0; worker < epolls_.size(); ++worker) {
        for (;;) {
            const int ready = epoll_wait(epolls_[worker], events, kEventsPerWait, 0);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            for (int i = 0; i < ready; ++i) {
                bool served = false;
                if (std::unique_ptr<PipeConnection> connection =
                        Claim(events[i].data.u64, worker, served)) {
                    arrived.push_back({std::move(connection), served, worker});
                }
            }
            if (ready < kEventsPerWait) {
                break;
            }
        }
    }
    // The silent ones go at once, whatever requests are still in progress.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReleaseWaitingLocked();
    }
    for (Arrived& one : arrived) {
        Answer(std::move(one.connection), one.served, one.worker, false);
    }
}

bool PipeServer::PassToIdle(uint64_t key, size_t worker) {
    const size_t workers = epolls_.size();
    for (size_t step = 1; step < workers; ++step) {
        const size_t target = (worker + step) % workers;
        bool idle = true;
        // Taken, so that no other worker passes it a second one meanwhile.
        if (!idle_[target].load(std::memory_order_relaxed) ||
            !idle_[target].compare_exchange_strong(idle, false)) {
            continue;
        }
        bool served = false;
        std::unique_ptr<PipeConnection> connection = Claim(key, worker, served);
        if (!connection) {
            idle_[target].store(true);
            return true;  // gone meanwhile: nothing to do
        }
        // Its request is there, so the other wait is ready at once.
        epoll_ctl(epolls_[worker], EPOLL_CTL_DEL, connection->Fd(), nullptr);
        Watch(std::move(connection), served, target, true);
        return true;
    }
    return false;
}

void PipeServer::WorkLoop(size_t worker) {
    msdk::RunAsBatchThread();
    epoll_event events[kEventsPerWait];
    std::vector<uint64_t> mine;
    mine.reserve(kEventsPerWait);
    for (;;) {
        idle_[worker].store(true);
        const int ready = epoll_wait(epolls_[worker], events, kEventsPerWait, -1);
        idle_[worker].store(false);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            FILE_LOG(logERROR) << "Pipe wait failed: " << std::strerror(errno);
            return;
        }
        bool accept = false;
        mine.clear();
        for (int i = 0; i < ready; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kWakeKey) {
                return;
            }
            if (key == kListenKey) {
                accept = true;
            } else if (mine.empty() || !PassToIdle(key, worker)) {
                // The first is this worker's; the others go to idle workers while there are.
                mine.push_back(key);
            }
        }
        for (uint64_t key : mine) {
            bool served = false;
            if (std::unique_ptr<PipeConnection> connection = Claim(key, worker, served)) {
                Answer(std::move(connection), served, worker, false);
            }
        }
        if (accept) {
            AcceptOne(worker);
        }
    }
}

}  // namespace platform::pipe
