/*
 * Keeps the state of one run of failed accepts: Failed counts and hands out the pause, Ended
 * resets both, so the next run is logged and paced afresh.
 */
#include "common/AcceptExhaustion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Log.h"

CAcceptExhaustion::CAcceptExhaustion(std::string what) : m_what(std::move(what)) {}

bool CAcceptExhaustion::IsExhaustion(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int CAcceptExhaustion::Failed(int error) {
    if (m_failures++ == 0) {
        FILE_LOG(logERROR) << m_what << ": " << std::strerror(error)
                           << "; trying again, with growing pauses, until it works";
    }
    // Returns the pause before doubling: 10, 20, 40 up to 640, then 1000 ms.
    const int pause = m_pauseMs;
    m_pauseMs = std::min(m_pauseMs * 2, kMostPauseMs);
    return pause;
}

void CAcceptExhaustion::Ended() {
    if (m_failures == 0) {
        return;
    }
    FILE_LOG(logINFO) << "Accepting connections again after " << m_failures << " failed attempts";
    m_failures = 0;
    m_pauseMs = kFirstPauseMs;
}
