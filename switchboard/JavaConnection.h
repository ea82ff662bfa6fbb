#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/QMClientSocket.h"

// A chat page's small connection through which it learns at once when its chat changes state:
// it registers under the visitor key of its chat and then receives "VSC 1 <state>" lines.
class CJavaConnection : public CQMClientSocket {
public:
    CJavaConnection() = default;
    // Removes its own registration; a newer connection of the same key keeps its own.
    ~CJavaConnection() override;

    void OnIdle() override;
    bool OnCommand(const std::string& line) override;

private:
    int32_t m_nMissedPings = 0;
    std::string m_strKey;
};
