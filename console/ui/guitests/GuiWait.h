#pragma once
// Waiting in the windows' tests: the event loop runs until a condition holds.

#include <wx/app.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/Wait.h"

namespace guitest {

// Runs the event loop until the condition holds (bounded, generous).
inline bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 60000,
                     const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return qmtest::WaitUntil(
        condition, timeoutMs,
        [] {
            wxTheApp->Yield(true);
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        file, line);
}

// Waits until the window stands where it stays: painted, and its place on the screen (asked of
// the X server) the same at two looks with the events between them handled. A real click
// goes where the window is only then.
inline bool Settled(wxWindow* window) {
    bool painted = false;
    auto note = [&](wxPaintEvent& event) {
        painted = true;
        event.Skip();
    };
    window->Bind(wxEVT_PAINT, note);
    window->Refresh();
    wxPoint last(-1, -1);
    const bool settled = RunUntil([&] {
        if (!painted) {
            return false;
        }
        const wxPoint now = window->ClientToScreen(wxPoint(0, 0));
        const bool same = now == last;
        last = now;
        return same;
    });
    window->Unbind(wxEVT_PAINT, note);
    return settled;
}

}  // namespace guitest
