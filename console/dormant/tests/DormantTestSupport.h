#pragma once
// Helpers of the dormant code's tests: a main window that writes down what it is sent, a
// connected pair of local sockets, and pumping a socket's notifications until a condition holds.
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/QMSocketConn.h"
#include "console/core/HeadlessUiThread.h"
#include "console/core/MessagePort.h"
#include "console/dormant/AsyncSocket.h"

namespace dormanttest {

// A main window on a headless user-interface thread: message boxes, server addresses and
// connect requests, in the order they came.
class RecordingWindow {
public:
    RecordingWindow()
        : m_port(console::CMessagePort::Create(m_ui, [this](console::Event& event) {
              std::visit([this](auto& m) { Record(m); }, event);
              return 1;
          })) {}
    ~RecordingWindow() {
        m_ui.Invoke([this] { m_port->Close(); });
        m_ui.Stop();
    }

    const std::shared_ptr<console::CMessagePort>& Port() const { return m_port; }
    std::vector<std::string> Seen() {
        m_ui.Drain();
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }

private:
    template <typename T>
    void Record(const T& m) {
        std::string text;
        if constexpr (std::is_same_v<T, console::msg::ShowMessageBox>) {
            text = "box:" + m.text;
        } else if constexpr (std::is_same_v<T, console::msg::SetServer>) {
            text = "server:" + m.address;
        } else if constexpr (std::is_same_v<T, console::msg::Connect>) {
            text = "connect";
        } else {
            text = "other:" + std::to_string(T::kNumber);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.push_back(text);
    }

    console::CHeadlessUiThread m_ui;
    std::shared_ptr<console::CMessagePort> m_port;
    std::mutex m_lock;
    std::vector<std::string> m_seen;
};

// Two connected stream sockets of the local domain.
struct SocketPair {
    std::unique_ptr<CQMSocketConn> ours;
    std::unique_ptr<CQMSocketConn> peer;

    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = std::make_unique<CQMSocketConn>(fds[0]);
            peer = std::make_unique<CQMSocketConn>(fds[1]);
        }
    }
    bool Write(const std::string& bytes) const {
        return peer->Send(bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    // What arrived at the peer within the time, up to the count.
    std::string Read(size_t count, int timeoutMs = 10000) const {
        std::string got;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            peer->SetRecvTimeout(100);
            const int n = peer->Recv(
                buffer, static_cast<int>(std::min<size_t>(sizeof buffer, count - got.size())));
            if (n < 0) {
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

// Delivers the socket's notifications until the condition holds, the time runs out or the
// socket is closed with nothing more to deliver; answers the condition. The socket may not be
// deleted by a notification.
inline bool PumpUntil(dormant::AsyncSocket& socket, const std::function<bool()>& done,
                      int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (!socket.Pump(50) && !socket.IsOpen()) {
            return done();
        }
    }
    return true;
}

}  // namespace dormanttest
