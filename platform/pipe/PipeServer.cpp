#include "platform/pipe/PipeServer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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

void PipeServer::Release(std::unique_ptr<PipeConnection> connection) {
    connection.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an acceptor waiting for a free place needs to hear of it.
    if (active_-- == options_.maxConcurrent) {
        changed_.notify_all();
    }
}

void PipeServer::Serve(PipeConnection& connection) {
    std::string request;
    if (!connection.ReadRequest(request, options_.readTimeoutMs)) {
        return;
    }
    std::string reply;
    try {
        reply = handler_(request);
    } catch (const std::exception& e) {
        FILE_LOG(logERROR) << "Pipe request handler failed: " << e.what();
        return;
    }
    connection.WriteReply(reply);
}

void PipeServer::AcceptLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(
                lock, [this] { return active_ < options_.maxConcurrent || listener_.IsClosed(); });
        }
        std::unique_ptr<PipeConnection> connection = listener_.Accept();
        if (!connection) {
            return;
        }
        const int fd = connection->Fd();
        // A client mostly sends its request right after connecting: when it is there already,
        // the client goes straight to a worker.
        char peek;
        const bool arrived = recv(fd, &peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT) >= 0;
        std::lock_guard<std::mutex> lock(mutex_);
        ++active_;
        if (arrived) {
            ready_.push_back(std::move(connection));
            work_.notify_one();
            continue;
        }
        const uint64_t serial = ++nextSerial_;
        waiting_[fd] = Waiting{std::move(connection), serial};
        if (options_.readTimeoutMs >= 0) {
            due_.push_back(
                {Clock::now() + std::chrono::milliseconds(options_.readTimeoutMs), fd, serial});
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.fd = fd;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
            // Not watched, so straight to a worker, which waits for the request itself.
            FILE_LOG(logWARNING) << "Could not watch a pipe client: " << std::strerror(errno);
            Dispatch(fd);
        }
        // A new deadline may come before the one the waiter sleeps towards only when nothing
        // waited before it.
        if (waiting_.size() == 1) {
            Wake();
        }
    }
}

void PipeServer::Dispatch(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) {
        return;
    }
    ready_.push_back(std::move(it->second.connection));
    waiting_.erase(it);
    work_.notify_one();
}

int PipeServer::DropExpired() {
    std::vector<std::unique_ptr<PipeConnection>> dropped;
    int nextMs = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        while (!due_.empty()) {
            const Due& due = due_.front();
            auto it = waiting_.find(due.fd);
            if (it == waiting_.end() || it->second.serial != due.serial) {
                due_.pop_front();  // handed on already
                continue;
            }
            if (due.deadline > now) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(due.deadline - now);
                nextMs = static_cast<int>(left.count());
                break;
            }
            dropped.push_back(std::move(it->second.connection));
            waiting_.erase(it);
            due_.pop_front();
        }
    }
    for (std::unique_ptr<PipeConnection>& connection : dropped) {
        FILE_LOG(logDEBUG) << "Pipe client sent no request in time";
        Release(std::move(connection));
    }
    return nextMs;
}

void PipeServer::WaitLoop() {
    constexpr int kBatch = 64;
    epoll_event events[kBatch];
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
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == wakeFd_) {
                uint64_t count;
                ssize_t got = read(wakeFd_, &count, sizeof count);
                (void)got;  // only the wake matters
            } else {
                Dispatch(events[i].data.fd);
            }
        }
        if (stopping && ready < kBatch) {
            break;
        }
    }
    std::map<int, Waiting> unanswered;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unanswered.swap(waiting_);
        due_.clear();
    }
    for (auto& [fd, waiting] : unanswered) {
        Release(std::move(waiting.connection));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    waiterDone_ = true;
    work_.notify_all();
}

void PipeServer::WorkLoop() {
    for (;;) {
        std::unique_ptr<PipeConnection> connection;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return !ready_.empty() || waiterDone_; });
            if (ready_.empty()) {
                return;
            }
            connection = std::move(ready_.front());
            ready_.pop_front();
        }
        Serve(*connection);
        Release(std::move(connection));
    }
}

}  // namespace platform::pipe
