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

bool PipeServer::Start(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error != nullptr) {
            *error = text;
        }
        Stop();
        return false;
    };
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeFd_;
    if (epollFd_ < 0 || wakeFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) {
        return fail(std::string("Could not set up the pipe's wait: ") + std::strerror(errno));
    }
    if (!listener_.Open(path, options_.group, error)) {
        Stop();
        return false;
    }
    try {
        waiter_ = std::thread(&PipeServer::WaitLoop, this);
        workers_.reserve(options_.workers);
        for (size_t i = 0; i < options_.workers; ++i) {
            workers_.emplace_back(&PipeServer::WorkLoop, this);
        }
        acceptor_ = std::thread(&PipeServer::AcceptLoop, this);
    } catch (const std::system_error& e) {
        return fail(std::string("Could not start the pipe's threads: ") + e.what());
    }
    return true;
}

void PipeServer::Wake() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t written = write(wakeFd_, &one, sizeof one);
        (void)written;  // a full counter wakes just as well
    }
}

void PipeServer::Stop() {
    listener_.Close();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    // Nothing new comes now: the waiter hands on the requests that have arrived and ends.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (!waiter_.joinable()) {
            waiterDone_ = true;
            work_.notify_all();
        }
    }
    Wake();
    if (waiter_.joinable()) {
        waiter_.join();
    }
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    workers_.clear();
    detail::CloseFd(epollFd_);
    detail::CloseFd(wakeFd_);
}

size_t PipeServer::Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

void PipeServer::ReleaseLocked(std::unique_ptr<PipeConnection> connection) {
    connection.reset();
    // Only an acceptor waiting for a free place needs to hear of it.
    if (active_-- == options_.maxConcurrent) {
        changed_.notify_all();
    }
}

void PipeServer::WatchLocked(std::unique_ptr<PipeConnection> connection, bool served) {
    const int fd = connection->Fd();
    if (waiting_.size() <= static_cast<size_t>(fd)) {
        waiting_.resize(static_cast<size_t>(fd) + 1);
    }
    const uint64_t serial = ++nextSerial_;
    // The waiter sleeps no longer than one read time-out while nothing is due, so a new
    // deadline, which is never earlier than that, needs no wake.
    if (options_.readTimeoutMs >= 0) {
        due_.push_back(
            {Clock::now() + std::chrono::milliseconds(options_.readTimeoutMs), fd, serial});
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = fd;
    // A kept connection is watched already and only needs re-arming.
    if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 &&
        (errno != ENOENT || epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0)) {
        FILE_LOG(logWARNING) << "Could not watch a pipe client: " << std::strerror(errno);
        ReleaseLocked(std::move(connection));
        return;
    }
    waiting_[static_cast<size_t>(fd)] = Waiting{std::move(connection), serial, served};
    if (roomWanted_) {
        Wake();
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

bool PipeServer::WaitForRoom() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_ < options_.maxConcurrent) {
            return true;
        }
    }
    // All places are held: a client that comes takes the place of the one idle longest.
    if (!listener_.WaitForClient()) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (active_ >= options_.maxConcurrent) {
        roomWanted_ = true;
        Wake();
    }
    changed_.wait(lock,
                  [this] { return active_ < options_.maxConcurrent || listener_.IsClosed(); });
    roomWanted_ = false;
    return !listener_.IsClosed();
}

void PipeServer::AcceptLoop() {
    std::string scratch;
    for (;;) {
        if (!WaitForRoom()) {
            return;
        }
        std::unique_ptr<PipeConnection> connection = listener_.Accept();
        if (!connection) {
            return;
        }
        // A client mostly sends its request right after connecting: when it is there already,
        // it goes straight to a worker.
        Job job;
        const PipeConnection::Read read = connection->TakeRequest(job.request, scratch);
        std::lock_guard<std::mutex> lock(mutex_);
        ++active_;
        if (read == PipeConnection::Read::Request) {
            job.connection = std::move(connection);
            ready_.push_back(std::move(job));
            work_.notify_one();
        } else if (read == PipeConnection::Read::NotYet) {
            WatchLocked(std::move(connection), false);
        } else {
            ReleaseLocked(std::move(connection));
        }
    }
}

int PipeServer::DropExpired() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto current = [this](const Due& due) -> Waiting* {
        const size_t fd = static_cast<size_t>(due.fd);
        Waiting* waiting = fd < waiting_.size() ? &waiting_[fd] : nullptr;
        return waiting != nullptr && waiting->connection != nullptr && waiting->serial == due.serial
                   ? waiting
                   : nullptr;  // its request came meanwhile
    };
    const Clock::time_point now = Clock::now();
    while (!due_.empty()) {
        Waiting* waiting = current(due_.front());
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
            Waiting* waiting = current(due);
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

void PipeServer::WaitLoop() {
    constexpr int kBatch = 64;
    epoll_event events[kBatch];
    std::vector<std::pair<std::unique_ptr<PipeConnection>, bool>> woken;
    std::vector<Job> jobs;
    std::vector<std::pair<std::unique_ptr<PipeConnection>, bool>> idle;
    std::vector<std::unique_ptr<PipeConnection>> ended;
    std::string scratch;
    for (;;) {
        const int timeoutMs = DropExpired();
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping = stopping_;
        }
        // A stop still hands on the requests that have come, then closes the rest.
        int ready = epoll_wait(epollFd_, events, kBatch, stopping ? 0 : timeoutMs);
        if (ready < 0 && errno != EINTR) {
            FILE_LOG(logERROR) << "Pipe wait failed: " << std::strerror(errno);
            stopping = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wakeFd_) {
                    uint64_t count;
                    ssize_t got = read(wakeFd_, &count, sizeof count);
                    (void)got;  // only the wake matters
                } else if (static_cast<size_t>(fd) < waiting_.size() &&
                           waiting_[static_cast<size_t>(fd)].connection != nullptr) {
                    Waiting& waiting = waiting_[static_cast<size_t>(fd)];
                    woken.push_back({std::move(waiting.connection), waiting.served});
                }
            }
        }
        // The requests are read without the lock, while the workers go on.
        for (auto& [connection, served] : woken) {
            Job job;
            switch (connection->TakeRequest(job.request, scratch)) {
                case PipeConnection::Read::Request:
                    job.connection = std::move(connection);
                    jobs.push_back(std::move(job));
                    break;
                case PipeConnection::Read::NotYet:
                    idle.emplace_back(std::move(connection), served);
                    break;
                case PipeConnection::Read::Ended:
                    ended.push_back(std::move(connection));
                    break;
            }
        }
        woken.clear();
        if (!jobs.empty() || !idle.empty() || !ended.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Job& job : jobs) {
                ready_.push_back(std::move(job));
            }
            if (jobs.size() == 1) {
                work_.notify_one();
            } else if (jobs.size() > 1) {
                work_.notify_all();
            }
            for (auto& [connection, served] : idle) {
                WatchLocked(std::move(connection), served);
            }
            for (std::unique_ptr<PipeConnection>& connection : ended) {
                ReleaseLocked(std::move(connection));
            }
            jobs.clear();
            idle.clear();
            ended.clear();
        }
        if (stopping && ready < kBatch) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (Waiting& waiting : waiting_) {
        if (waiting.connection != nullptr) {
            ReleaseLocked(std::move(waiting.connection));
        }
    }
    due_.clear();
    waiterDone_ = true;
    work_.notify_all();
}

void PipeServer::WorkLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return !ready_.empty() || waiterDone_; });
            if (ready_.empty()) {
                return;
            }
            job = std::move(ready_.front());
            ready_.pop_front();
        }
        const bool keep = Serve(*job.connection, job.request);
        std::lock_guard<std::mutex> lock(mutex_);
        // After a stop nobody waits for further requests.
        if (keep && !stopping_) {
            WatchLocked(std::move(job.connection), true);
        } else {
            ReleaseLocked(std::move(job.connection));
        }
    }
}

}  // namespace platform::pipe
