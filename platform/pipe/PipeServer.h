#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pipe/PipeListener.h"

namespace platform::pipe {

// A ready pipe server: one acceptor thread, and one short thread per connection that reads the
// request, asks the handler and writes its reply. Requests that cannot be read, or that are
// longer than kMaxRequestSize, reach no handler and get no reply.
class PipeServer {
public:
    // Answers one request; the text returned is the reply (empty: the client reads an empty
    // reply). It runs on many threads at once.
    using Handler = std::function<std::string(const std::string& request)>;

    struct Options {
        // Requests served at once; further clients wait in the listen queue, then in connect.
        size_t maxConcurrent = 255;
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

    // Stops accepting and waits until the requests in progress are answered. Idempotent.
    void Stop();

    // See PipeListener::IsAtPath.
    bool IsAtPath() const { return listener_.IsAtPath(); }

private:
    void AcceptLoop();
    void Serve(PipeConnection& connection);
    void Release();

    Handler handler_;
    Options options_;
    PipeListener listener_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t active_ = 0;
};

}  // namespace platform::pipe
