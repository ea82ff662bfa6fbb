#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe/Pipe.h"
#include "platform/pipe/PipeListener.h"

namespace platform::pipe {

// A ready pipe server: one acceptor thread, one thread that waits on every connection at once
// and reads each request that comes, and a fixed pool of workers that are handed the request,
// ask the handler and write its reply. A client may keep its connection for further exchanges,
// one at a time; an idle or slow client keeps no worker waiting. Requests that cannot be read,
// or that are longer than kMaxRequestSize, reach no handler and get no reply, only the close.
class PipeServer {
public:
    // Answers one request; the text returned is the reply (empty: the client reads an empty
    // reply). It runs on all the workers at once.
    using Handler = std::function<std::string(const std::string& request)>;

    struct Options {
        // Connections held at once (idle, queued or being answered). A client that comes while
        // all are held takes the place of the one idle longest; while none is idle, it waits in
        // the listen queue, then in connect.
        size_t maxConcurrent = 255;
        // Threads that answer requests.
        size_t workers = 8;
        // A connection that sends no request for this long, its first or its next, is closed
        // (negative: wait for ever).
        int readTimeoutMs = kIdleTimeoutMs;
        // The group the socket file is given to (see PipeListener::Open); empty keeps the
        // creator's.
        std::string group;
    };

    explicit PipeServer(Handler handler);
    PipeServer(Handler handler, Options options);
    // Stops.
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Opens the listener at path (see PipeListener::Open) and starts accepting.
    bool Start(const std::string& path, std::string* error = nullptr);

    // Stops accepting and waits until the requests that have arrived are answered; connections
    // without a request are closed. Idempotent; not from a worker.
    void Stop();

    // Connections held now: idle, waiting for their request or being answered.
    size_t Connections();

    // See PipeListener::IsAtPath.
    bool IsAtPath() const { return listener_.IsAtPath(); }

private:
    using Clock = std::chrono::steady_clock;

    // A connection whose next request has not arrived, at the place of its descriptor.
    struct Waiting {
        std::unique_ptr<PipeConnection> connection;
        uint64_t serial = 0;
        // It has had an exchange, so its client is between two (or done).
        bool served = false;
    };
    struct Due {
        Clock::time_point deadline;
        int fd;
        uint64_t serial;
    };
    struct Job {
        std::unique_ptr<PipeConnection> connection;
        std::string request;
    };

    void AcceptLoop();
    // Waits until a place is free, making room when a client is waiting; false once closed.
    bool WaitForRoom();
    void WaitLoop();
    void WorkLoop();
    // Answers the request; whether the connection may carry another one.
    bool Serve(PipeConnection& connection, const std::string& request);
    // Waits for the connection's next request (mutex_ held); served: it has had an exchange.
    void WatchLocked(std::unique_ptr<PipeConnection> connection, bool served);
    // Closes the connections idle past their time, and when room is wanted the one idle longest
    // after an exchange; the milliseconds until the next one's time (-1: no limit).
    int DropExpired();
    // The connection is over: its descriptor is closed, a place is free (mutex_ held).
    void ReleaseLocked(std::unique_ptr<PipeConnection> connection);
    void Wake();

    Handler handler_;
    Options options_;
    PipeListener listener_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::thread acceptor_;
    std::thread waiter_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable work_;
    bool stopping_ = false;
    bool waiterDone_ = false;
    // The acceptor is at the limit with a client waiting.
    bool roomWanted_ = false;
    // Accepted and not yet released.
    size_t active_ = 0;
    uint64_t nextSerial_ = 0;
    // By descriptor.
    std::vector<Waiting> waiting_;
    // Oldest first: every connection waits as long.
    std::deque<Due> due_;
    std::deque<Job> ready_;
};

}  // namespace platform::pipe
