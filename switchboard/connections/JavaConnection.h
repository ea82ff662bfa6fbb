#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/QMClientSocket.h"
#include "common/Thread.h"

namespace switchboard {

// A chat page's small connection through which it learns at once when its chat changes state:
// it registers under the visitor key of its chat and then receives "VSC 1 <state>" lines. A key
// that another page (another peer address) holds stays with that page: the newcomer is closed
// without a reply.
class CJavaConnection : public CQMClientSocket {
public:
    CJavaConnection() = default;

    void OnIdle() override;
    bool OnCommand(const std::string& line) override;
    // Removes its own registration; a newer connection of the same key keeps its own.
    void OnClose(int code) override;

private:
    int32_t m_nMissedPings = 0;
    // Written on the connection's thread; read by its end, which may run on another.
    msdk::Mutex m_keyMutex;
    std::string m_strKey QM_GUARDED_BY(m_keyMutex);
};

}  // namespace switchboard
