#include "platform/pipe/PipeServer.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "common/Log.h"

namespace platform::pipe {

PipeServer::PipeServer(Handler handler) : PipeServer(std::move(handler), Options{}) {}

PipeServer::PipeServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options) {
    if (options_.maxConcurrent == 0) {
        options_.maxConcurrent = 1;
    }
}

PipeServer::~PipeServer() {
    Stop();
}

bool PipeServer::Start(const std::string& path, std::string* error) {
    if (!listener_.Open(path, options_.group, error)) {
        return false;
    }
    try {
        acceptor_ = std::thread(&PipeServer::AcceptLoop, this);
    } catch (const std::system_error& e) {
        if (error != nullptr) {
            *error = std::string("Could not start the pipe acceptor: ") + e.what();
        }
        listener_.Close();
        return false;
    }
    return true;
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
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return active_ == 0; });
}

void PipeServer::Release() {
    // The last touch of this object by a worker: Stop may return as soon as the lock is free.
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    changed_.notify_all();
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++active_;
        }
        try {
            std::thread([this, connection = std::move(connection)]() mutable {
                Serve(*connection);
                connection.reset();
                Release();
            }).detach();
        } catch (const std::system_error& e) {
            // The connection went with the lambda that was never started: the client sees a close.
            FILE_LOG(logWARNING) << "Could not start a pipe request thread: " << e.what();
            Release();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace platform::pipe
