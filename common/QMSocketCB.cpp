#include "common/QMSocketCB.h"

#include <poll.h>

CQMSocketCB::CQMSocketCB() = default;

CQMSocketCB::~CQMSocketCB() = default;

void CQMSocketCB::Close() {
    CloseConnection();
    NotifyClose(0);
}

void CQMSocketCB::AttachAndRun(std::unique_ptr<CQMSocketConn> socket, bool attach, bool run) {
    if (attach) {
        if (socket) {
            TakeSocket(std::move(socket));
        }
        OnConnected(true);
    }
    if (run) {
        Run();
    }
}

void CQMSocketCB::OnReadable(int) {}

void CQMSocketCB::OnClose(int) {
    m_bRunning = false;
}

void CQMSocketCB::OnIdle() {}

void CQMSocketCB::OnUnused() {}

void CQMSocketCB::Run() {
    while (IsRunning()) {
        CQMSocketConn* conn = GetConn();
        if (conn == nullptr || conn->GetHandle() < 0) {
            NotifyClose(-1);
            break;
        }
        // poll, not select: descriptors above 1023 are common with one thread per connection.
        int ready = conn->WaitFor(POLLIN, m_nSelectTimeoutMs);
        if (ready < 0) {
            NotifyClose(-1);
            break;
        }
        if (ready == 0) {
            OnIdle();
        } else {
            OnReadable(0);
        }
    }
}

bool CQMSocketCB::IsRunning() {
    return m_bRunning;
}

void CQMSocketCB::NotifyClose(int code) {
    if (!m_bCloseNotified.exchange(true)) {
        OnClose(code);
    }
}

bool CQMSocketCB::PingOrClose(int32_t& nMissedPings) {
    if (nMissedPings <= 2) {
        static const char kPing[] = "PNG\r\n";
        Send(kPing, sizeof kPing - 1);
        ++nMissedPings;
        return true;
    }
    Close();
    return false;
}
