#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe/PipeListener.h"

namespace platform::pipe {

// A ready pipe server: one acceptor thread, one thread that waits until accepted clients have
// sent their request, and a fixed pool of workers that read it, ask the handler and write its
// reply. A client that is slow to send keeps no worker waiting. Requests that cannot be read,
// or that are longer than kMaxRequestSize, reach no handler and get no reply.
class PipeServer {
public:
    // Answers one request; the text returned is the reply (empty: the client reads an empty
    // reply). It runs on all the workers at once.
    using Handler = std::function<std::string(const std::string& request)>;

    struct Options {
        // Clients held at once (waiting for their request, queued or being answered); further
        // clients wait in the listen queue, then in connect.
        size_t maxConcurrent = 255;
        // Threads that answer requests.
        size_t workers = 8;
        // A client that sends no request for this long is dropped (negative: wait for ever).
        int readTimeoutMs = 10000;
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

    // Stops accepting and waits until the requests that have arrived are answered; clients that
    // have sent nothing yet are closed. Idempotent; not from a worker.
    void Stop();

    // See PipeListener::IsAtPath.
    bool IsAtPath() const { return listener_.IsAtPath(); }

private:
    using Clock = std::chrono::steady_clock;

    // An accepted client whose request has not arrived yet.
    struct Waiting {
        std::unique_ptr<PipeConnection> connection;
        uint64_t serial = 0;
    };
    struct Due {
        Clock::time_point deadline;
        int fd;
        uint64_t serial;
    };

    void AcceptLoop();
    void WaitLoop();
    void WorkLoop();
    void Serve(PipeConnection& connection);
    // Moves a waiting client whose request has come to the workers' queue.
    void Dispatch(int fd);
    // Drops the waiting clients whose time is up; the milliseconds until the next one's (-1:
    // none waits, or they may wait for ever).
    int DropExpired();
    // The client's turn is over: its descriptor is closed, a place is free.
    void Release(std::unique_ptr<PipeConnection> connection);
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
    // Accepted and not yet released.
    size_t active_ = 0;
    uint64_t nextSerial_ = 0;
    std::map<int, Waiting> waiting_;
    std::deque<Due> due_;
    std::deque<std::unique_ptr<PipeConnection>> ready_;
};

}  // namespace platform::pipe
