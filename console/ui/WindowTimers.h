#pragma once

// A window's timers by id, as the chat windows run theirs: a started timer fires wxEVT_TIMER
// with its id at the owner every interval until it is killed; starting a running one restarts
// it. All of them stop when this goes.

#include <wx/timer.h>

#include <map>
#include <memory>

namespace console::ui {

class CWindowTimers {
public:
    explicit CWindowTimers(wxEvtHandler* owner) : m_pOwner(owner) {}
    ~CWindowTimers() { StopAll(); }
    CWindowTimers(const CWindowTimers&) = delete;
    CWindowTimers& operator=(const CWindowTimers&) = delete;

    void Start(int id, int milliseconds) {
        auto& timer = m_timers[id];
        if (!timer) {
            timer = std::make_unique<wxTimer>(m_pOwner, id);
        }
        timer->Start(milliseconds);
    }
    void Kill(int id) {
        auto found = m_timers.find(id);
        if (found != m_timers.end()) {
            found->second->Stop();
        }
    }
    void StopAll() {
        for (auto& [id, timer] : m_timers) {
            timer->Stop();
        }
    }

private:
    wxEvtHandler* m_pOwner;
    std::map<int, std::unique_ptr<wxTimer>> m_timers;
};

}  // namespace console::ui
