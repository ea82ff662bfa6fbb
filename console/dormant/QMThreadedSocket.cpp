#include "console/dormant/QMThreadedSocket.h"

namespace dormant {

CQMThreadedSocket::~CQMThreadedSocket() {
    Stop();
    Join();
}

bool CQMThreadedSocket::Start(const std::string& host, int port, bool secure) {
    Join();
    SetRunning(true);
    if (!Connect(host, port, secure)) {
        SetRunning(false);
        return false;
    }
    // The thread starts once everything it uses is in place.
    m_thread = std::thread(&CQMThreadedSocket::Loop, this);
    return true;
}

void CQMThreadedSocket::Stop() {
    if (!SetRunning(false)) {
        return;
    }
    Close();
    OnClosed(0);
}

void CQMThreadedSocket::Join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    } else if (m_thread.joinable()) {
        m_thread.detach();  // Stop ran on the loop's own thread, which ends right after it
    }
}

void CQMThreadedSocket::Loop() {
    RunPasses(
        false, [](int64_t quietPasses) { return quietPasses % kIdlePasses == 0; }, nullptr);
}

}  // namespace dormant
