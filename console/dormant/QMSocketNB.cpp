/*
 * Wraps the shared loop so that connecting or attaching and then running happen in one blocking
 * call, which Stop can end from elsewhere.
 */
#include "console/dormant/QMSocketNB.h"

#include "common/Log.h"

namespace dormant {

bool CQMSocketNB::ConnectAndRun(const std::string& host, int port, bool secure) {
    SetRunning(true);
    if (!Connect(host, port, secure)) {
        SetRunning(false);
        return false;
    }
    Run(false);
    return true;
}

void CQMSocketNB::AttachAndRun(std::unique_ptr<CQMSocketConn> socket, bool attach) {
    SetRunning(true);
    if (attach) {
        Attach(std::move(socket));
    }
    Run(true);
}

void CQMSocketNB::Stop() {
    if (!SetRunning(false)) {
        return;
    }
    Close();
    OnClosed(0);
}

void CQMSocketNB::Run(bool attached) {
    RunPasses(
        true,
        [this](int64_t quietPasses) {
            // With an interval of 12, the 5-second passes first match at 60, so OnIdle runs on
            // every twelfth quiet pass.
            return m_nIdleSeconds > 0 && (quietPasses * kPassSeconds) % m_nIdleSeconds == 0;
        },
        attached ? kClosingText : nullptr);
    FILE_LOG(logDEBUG) << kExitText;
}

}  // namespace dormant
