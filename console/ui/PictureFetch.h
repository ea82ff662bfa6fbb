#pragma once

// A chat page's picture thread: downloads an agent's picture from the gateway, bounded in time,
// on a thread of its own, and hands the image to the page on the user-interface thread while
// the page is still there. The thread keeps its own state, so a page that goes waits for it
// only briefly and never for the network.

#include <wx/image.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace console::ui {

class CPictureFetch : public std::enable_shared_from_this<CPictureFetch> {
public:
    // The download's bounds: connecting and the whole exchange.
    static constexpr long kConnectTimeoutMs = 10000;
    static constexpr long kTotalTimeoutMs = 20000;
    // How long a page that goes waits for the thread before it leaves it to end on its own.
    static constexpr int kJoinWaitMs = 200;

    // deliver runs on the user-interface thread, and only while Cancel has not been called.
    static std::shared_ptr<CPictureFetch> Start(const std::string& address,
                                                std::function<void(const wxImage&)> deliver);
    ~CPictureFetch();

    // No delivery from now on; waits at most kJoinWaitMs for the thread.
    void Cancel();
    // True once the thread has ended.
    bool IsDone() const { return m_done; }

private:
    explicit CPictureFetch(std::function<void(const wxImage&)> deliver)
        : m_deliver(std::move(deliver)) {}
    void Run(const std::string& address);

    std::function<void(const wxImage&)> m_deliver;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_done{false};
    std::mutex m_lock;
    std::condition_variable m_ended;
    std::thread m_thread;
};

}  // namespace console::ui
