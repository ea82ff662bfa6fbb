#pragma once

// The "Notes" page of a one-to-one agent chat: the agent's private notes, whose every change
// tells the page that they are modified.

#include <wx/richtext/richtextctrl.h>

#include <functional>
#include <string>

namespace console::ui {

class CNotesRichEditCtrl : public wxRichTextCtrl {
public:
    CNotesRichEditCtrl(wxWindow* parent, wxWindowID id);

    void SetChangeHandler(std::function<void()> changed) { m_changed = std::move(changed); }
    // The notes as RTF.
    std::string GetRtf();

private:
    std::function<void()> m_changed;
};

}  // namespace console::ui
