#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console/core/MessagePort.h"

namespace console {

// The console's HTTP requests off the user-interface thread: one worker thread of its own
// fetches them in order with CHttpClient, and each answer comes back through the asking
// window's port, so that it is handled on the user-interface thread, and not at all once that
// window has closed. An answer is the response text (an error page counts), or none when no
// response came.
//
// Going away, the worker drops the requests not begun and ends the one under way at once.
class CHttpWorker {
public:
    using Done = std::function<void(std::optional<std::string> response)>;

    CHttpWorker() = default;
    ~CHttpWorker();
    CHttpWorker(const CHttpWorker&) = delete;
    CHttpWorker& operator=(const CHttpWorker&) = delete;

    // GET of the address; done runs on the port's thread. The worker starts with the first.
    void Get(std::shared_ptr<CMessagePort> port, std::string address, Done done);
    // POST of the form body to the address, answered the same way.
    void Post(std::shared_ptr<CMessagePort> port, std::string address, std::string form, Done done);

private:
    struct Request {
        std::shared_ptr<CMessagePort> port;
        std::string address;
        Done done;
        std::optional<std::string> form;  // set for a POST
    };
    void Add(Request request);
    void Run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Request> m_requests;  // guarded by m_lock
    bool m_bStopping = false;        // guarded by m_lock
    std::atomic<bool> m_abort{false};
    std::thread m_thread;
};

}  // namespace console
