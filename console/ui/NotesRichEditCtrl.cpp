/*
 * A rich text control that tells its owner about text events and hands out its content as RTF on
 * request.
 */
#include "console/ui/NotesRichEditCtrl.h"

#include "console/chat/Rtf.h"
#include "console/ui/RichTextBridge.h"

namespace console::ui {

CNotesRichEditCtrl::CNotesRichEditCtrl(wxWindow* parent, wxWindowID id)
    : wxRichTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                     wxRE_MULTILINE | wxVSCROLL | wxWANTS_CHARS) {
    Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        if (m_changed) {
            m_changed();
        }
        // Skipped so that other handlers still get the event.
        event.Skip();
    });
}

std::string CNotesRichEditCtrl::GetRtf() {
    return chat::WriteRtf(ReadDocument(*this));
}

}  // namespace console::ui
