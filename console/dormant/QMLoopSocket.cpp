/*
 * Runs a poll loop on the thread that calls RunPasses, until the running flag is cleared or a wait
 * fails. WaitPass sorts each wait into failed, readable, exceptional or quiet, and RunPasses turns
 * that into one handler call at most. The flag, shared with other threads under the lock, also
 * settles who reports the end.
 */
#include "console/dormant/QMLoopSocket.h"

#include <fcntl.h>
#include <poll.h>

#include <unistd.h>

#include <cerrno>

#include "common/Log.h"

namespace dormant {

void CQMLoopSocket::OnReadable() {}
void CQMLoopSocket::OnException() {}
void CQMLoopSocket::OnIdle() {}
void CQMLoopSocket::OnClosed(int) {}

bool CQMLoopSocket::IsRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bRunning;
}

// Reading the old value and writing the new one under one lock lets exactly one of several callers
// see true.
bool CQMLoopSocket::SetRunning(bool running) {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool was = m_bRunning;
    m_bRunning = running;
    return was;
}

void CQMLoopSocket::RunPasses(bool exceptional,
                              const std::function<bool(int64_t quietPasses)>& idleDue,
                              const char* failureText) {
    CQMSocketConn* socket = GetConn();
    const int handle = socket != nullptr ? socket->GetHandle() : -1;
    const int fd = handle >= 0 ? fcntl(handle, F_DUPFD_CLOEXEC, 0) : -1;
    int64_t quiet = 0;
    while (IsRunning()) {
        const Pass pass = WaitPass(fd, exceptional);
        if (pass == Pass::kFailed) {
            // If another thread cleared the flag first, this is false and OnClosed(-1) is skipped,
            // so the end is reported once.
            if (SetRunning(false)) {
                if (failureText != nullptr) {
                    FILE_LOG(logDEBUG) << failureText;
                }
                OnClosed(-1);
            }
            break;
        }
        if (pass == Pass::kQuiet) {
            if (idleDue(++quiet)) {
                OnIdle();
            }
            continue;
        }
        quiet = 0;
        if (pass == Pass::kException) {
            OnException();
        } else {
            OnReadable();
        }
    }
    if (fd >= 0) {
        close(fd);
    }
}

CQMLoopSocket::Pass CQMLoopSocket::WaitPass(int fd, bool exceptional) {
    if (fd < 0 || IsClosed()) {
        return Pass::kFailed;
    }
    // Bytes already decrypted no longer show on the descriptor, so polling first could wait
    // although data is there.
    if (IsSecure() && HasPendingData()) {
        return Pass::kReadable;
    }
    struct pollfd p = {fd, static_cast<short>(POLLIN | (exceptional ? POLLPRI : 0)), 0};
    int ready;
    do {
        ready = poll(&p, 1, m_nPassMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (p.revents & POLLNVAL) != 0) {
        return Pass::kFailed;
    }
    if (ready == 0) {
        return Pass::kQuiet;
    }
    if (exceptional && (p.revents & POLLPRI) != 0) {
        return Pass::kException;
    }
    return IsClosed() ? Pass::kFailed : Pass::kReadable;
}

}  // namespace dormant
