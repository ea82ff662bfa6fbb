#pragma once

// The base of the chat's rich-edit controls: formatting the selection (colour, face, size,
// bold, italic, underline), the whole content as RTF out and RTF in at the selection, and the
// addresses in the text shown as links that report their clicks.

#include <wx/richtext/richtextctrl.h>

#include <functional>
#include <string>

#include "console/chat/RichText.h"

namespace console::ui {

class CAutoRichEditCtrl : public wxRichTextCtrl {
public:
    CAutoRichEditCtrl(wxWindow* parent, wxWindowID id, long style);

    // Flip the effect for the selection (or what is typed next without one): a selection that
    // has it all through loses it, any other gets it.
    void ToggleBold();
    void ToggleItalic();
    void ToggleUnderline();
    bool IsBold();
    bool IsItalic();
    bool IsUnderline();
    // The selection's text colour; the automatic colour goes.
    void SetSelectionColor(const wxColour& colour);
    wxColour GetSelectionColor();
    std::string GetSelectionFontName();
    // The font's face, size and effects for the selection.
    void SetSelectionFont(const wxFont& font);
    void SetSelectionSizeTwips(int twips);

    // Streams the RTF in at the selection, replacing it: its text and character formats only.
    void InsertRtf(const std::string& rtf);
    // The whole content as RTF.
    std::string GetRtf();
    chat::RichDocument GetDocument();

    // A click on an address; the owner decides whether it may be opened.
    void SetLinkHandler(std::function<void(const std::string&)> handler) {
        m_onLink = std::move(handler);
    }
    // Marks the addresses of the paragraphs from the position on as links (and, when shown,
    // in the link style: blue and underlined); the old marks there go.
    void MarkLinks(long from, bool styled);

protected:
    // Applies the attributes to the selection, or to what is typed next.
    void ApplyToSelection(const wxRichTextAttr& attr);

private:
    void OnUrl(wxTextUrlEvent& event);

    std::function<void(const std::string&)> m_onLink;
};

}  // namespace console::ui
