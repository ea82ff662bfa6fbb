#pragma once

// The application-wide accelerators of the quick texts: a filter that sees every key press of
// the program, modal dialogs included, before any window does, and turns a key of the table
// into its command, unless the accelerators are suspended (the quick-text item dialog's hot-key
// field wants the keys themselves).

#include <wx/eventfilter.h>

#include <functional>
#include <optional>

namespace console::ui {

// The Windows virtual-key code of a toolkit key code; 0 for a key without one.
unsigned VirtualKeyFromWx(int keyCode);

class CAcceleratorFilter : public wxEventFilter {
public:
    // lookup: the command of a virtual key with its modifiers (1 Shift, 2 Ctrl, 4 Alt), none
    // when the table has no such key; suspended: whether the accelerators are suspended; fire:
    // runs the command. Registered with the toolkit until destroyed.
    CAcceleratorFilter(std::function<std::optional<unsigned>(unsigned, unsigned)> lookup,
                       std::function<bool()> suspended, std::function<void(unsigned)> fire);
    ~CAcceleratorFilter() override;
    CAcceleratorFilter(const CAcceleratorFilter&) = delete;
    CAcceleratorFilter& operator=(const CAcceleratorFilter&) = delete;

    int FilterEvent(wxEvent& event) override;

private:
    std::function<std::optional<unsigned>(unsigned, unsigned)> m_lookup;
    std::function<bool()> m_suspended;
    std::function<void(unsigned)> m_fire;
};

}  // namespace console::ui
