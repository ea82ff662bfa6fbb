#pragma once

#include <atomic>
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

// A ready pipe server: a fixed pool of workers, each with its own epoll instance, that accept
// clients themselves and answer the requests that come on the connections they accepted (so the
// thread that wakes is the one that answers, with no hand-over between threads and no wait
// shared by all), and one thread that closes connections idle past their time. A client may keep
// its connection for further exchanges, one at a time; an idle or slow client keeps no worker
// waiting. Requests that cannot be read, or that are longer than kMaxRequestSize, reach no
// handler and get no reply, only the close.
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
        uint32_t serial = 0;
        // It has had an exchange, so its client is between two (or done).
        bool served = false;
        // The worker whose wait holds it.
        size_t owner = 0;
    };
    struct Due {
        Clock::time_point deadline;
        int fd;
        uint32_t serial;
    };

    void WorkLoop(size_t worker);
    // Hands a connection whose request has come in the worker's wait to a worker that waits idle,
    // so that a worker with several ready holds none of them up; false when no worker is idle.
    bool PassToIdle(uint64_t key, size_t worker);
    // Accepts a client that is there, when a place is free, and answers it; with every place
    // held, stops the workers' waits on the listener until one is free.
    void AcceptOne(size_t worker);
    // The connection waiting at the descriptor that an event of the worker's wait names, taken
    // from the waiting ones; null when none of the worker's waits there.
    std::unique_ptr<PipeConnection> Claim(uint64_t key, size_t worker, bool& served);
    // Answers what came on a claimed connection and waits for its next request, or lets it go;
    // fresh: it was just accepted.
    void Answer(std::unique_ptr<PipeConnection> connection, bool served, size_t worker, bool fresh);
    // At a stop: answers the requests that have arrived and closes the silent connections.
    void AnswerArrivedAndCloseTheRest();
    void KeepLoop();
    // Answers the request; whether the connection may carry another one.
    bool Serve(PipeConnection& connection, const std::string& request);
    // Waits, on the worker's wait, for the connection's next request, or lets it go after a
    // stop; served: it has had an exchange; fresh: it was just accepted.
    void Watch(std::unique_ptr<PipeConnection> connection, bool served, size_t worker, bool fresh);
    // Closes the connections idle past their time, and when room is wanted the one idle longest
    // after an exchange; the milliseconds until the next one's time (-1: no limit). mutex_ held.
    int DropExpiredLocked();
    // The connection is over: its descriptor is closed, a place is free (mutex_ held).
    void ReleaseLocked(std::unique_ptr<PipeConnection> connection);
    // A place is free; the workers wait on the listener again if they had stopped (mutex_ held).
    void FreePlaceLocked();
    // Takes the listener out of every worker's wait, or puts it back (mutex_ held).
    void WatchListenerLocked(bool watch);
    // Releases every connection that waits for a request (mutex_ held).
    void ReleaseWaitingLocked();
    // The waiting connection that a deadline is for; null when it was served or closed since
    // (mutex_ held).
    Waiting* CurrentLocked(const Due& due);
    // Wakes the keeper (mutex_ held).
    void WakeKeeperLocked();

    Handler handler_;
    Options options_;
    PipeListener listener_;
    // One wait per worker, and whether the worker is in it with nothing to do.
    std::vector<int> epolls_;
    std::unique_ptr<std::atomic<bool>[]> idle_;
    int wakeFd_ = -1;
    std::thread keeper_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable keeperWake_;
    bool stopping_ = false;
    // Every place is held with a client waiting: the workers do not wait on the listener.
    bool roomWanted_ = false;
    // Accepted and not yet released.
    size_t active_ = 0;
    // Workers in an accept.
    size_t accepting_ = 0;
    uint32_t nextSerial_ = 0;
    // By descriptor.
    std::vector<Waiting> waiting_;
    // Oldest first: every connection waits as long.
    std::deque<Due> due_;
};

}  // namespace platform::pipe
