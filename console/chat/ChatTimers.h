#pragma once

namespace chat {

// The page's window timers. A started timer fires every interval until it is killed; starting a
// running one restarts it. The owner calls CVisitorCallLogic::OnTimer when one fires.
class IChatTimers {
public:
    virtual ~IChatTimers() = default;
    virtual void StartTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
};

}  // namespace chat
