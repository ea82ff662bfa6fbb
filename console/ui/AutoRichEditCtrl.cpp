/*
 * Extends wxRichTextCtrl with formatting, RTF conversion and link marking. The colour, font and
 * size setters each fill a partial wxRichTextAttr and hand it to ApplyToSelection, so attributes
 * they leave unset stay as they were. RTF passes through chat::RichDocument in both directions.
 * Links are a URL attribute laid on the text by MarkLinks, which OnUrl reads back on a click and
 * passes to the owner's handler.
 */
#include "console/ui/AutoRichEditCtrl.h"

#include "common/StringUtil.h"
#include "console/chat/ChatText.h"
#include "console/chat/Rtf.h"
#include "console/ui/RichTextBridge.h"

namespace console::ui {

namespace {

const wxColour kLinkColour(0, 0, 255);

}  // namespace

CAutoRichEditCtrl::CAutoRichEditCtrl(wxWindow* parent, wxWindowID id, long style)
    : wxRichTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                     style | wxRE_MULTILINE | wxVSCROLL | wxCLIP_CHILDREN | wxCLIP_SIBLINGS) {
    Bind(wxEVT_TEXT_URL, &CAutoRichEditCtrl::OnUrl, this);
}

void CAutoRichEditCtrl::ApplyToSelection(const wxRichTextAttr& attr) {
    // With a selection the change can be undone and touches character formats only, not paragraph
    // settings.
    if (HasSelection()) {
        SetStyleEx(GetSelectionRange(), attr,
                   wxRICHTEXT_SETSTYLE_WITH_UNDO | wxRICHTEXT_SETSTYLE_OPTIMIZE |
                       wxRICHTEXT_SETSTYLE_CHARACTERS_ONLY);
        return;
    }
    // Without a selection the attributes are merged into the current default style, so a new
    // colour keeps the size chosen just before for what is typed next.
    wxRichTextAttr next = GetDefaultStyleEx();
    next.Apply(attr);
    SetAndShowDefaultStyle(next);
}

void CAutoRichEditCtrl::ToggleBold() {
    ApplyBoldToSelection();
}

void CAutoRichEditCtrl::ToggleItalic() {
    ApplyItalicToSelection();
}

void CAutoRichEditCtrl::ToggleUnderline() {
    ApplyUnderlineToSelection();
}

bool CAutoRichEditCtrl::IsBold() {
    return IsSelectionBold();
}

bool CAutoRichEditCtrl::IsItalic() {
    return IsSelectionItalics();
}

bool CAutoRichEditCtrl::IsUnderline() {
    return IsSelectionUnderlined();
}

void CAutoRichEditCtrl::SetSelectionColor(const wxColour& colour) {
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    ApplyToSelection(attr);
}

wxColour CAutoRichEditCtrl::GetSelectionColor() {
    wxRichTextAttr attr;
    // A mixed selection is judged by its first character.
    const long at = HasSelection() ? GetSelectionRange().GetStart() : GetInsertionPoint();
    if (GetStyle(at, attr) && attr.HasTextColour()) {
        return attr.GetTextColour();
    }
    return GetForegroundColour();
}

std::string CAutoRichEditCtrl::GetSelectionFontName() {
    wxRichTextAttr attr;
    const long at = HasSelection() ? GetSelectionRange().GetStart() : GetInsertionPoint();
    if (GetStyle(at, attr) && attr.HasFontFaceName()) {
        return attr.GetFontFaceName().utf8_string();
    }
    return GetFont().GetFaceName().utf8_string();
}

void CAutoRichEditCtrl::SetSelectionFont(const wxFont& font) {
    wxRichTextAttr attr;
    attr.SetFontFaceName(font.GetFaceName());
    attr.SetFontPointSize(font.GetPointSize());
    attr.SetFontWeight(font.GetWeight());
    attr.SetFontStyle(font.GetStyle());
    attr.SetFontUnderlined(font.GetUnderlined());
    ApplyToSelection(attr);
}

void CAutoRichEditCtrl::SetSelectionSizeTwips(int twips) {
    wxRichTextAttr attr;
    // Twenty twips make a point, and the division drops the rest: 230 gives 11 points. Anything
    // below 20 would give 0 or less and is raised to 1.
    attr.SetFontPointSize(std::max(1, twips / 20));
    ApplyToSelection(attr);
}

void CAutoRichEditCtrl::InsertRtf(const std::string& rtf) {
    if (HasSelection()) {
        DeleteSelection();
    }
    WriteDocument(*this, chat::ReadRtf(rtf), false);
}

chat::RichDocument CAutoRichEditCtrl::GetDocument() {
    return ReadDocument(*this);
}

std::string CAutoRichEditCtrl::GetRtf() {
    return chat::WriteRtf(ReadDocument(*this));
}

void CAutoRichEditCtrl::MarkLinks(long from, bool styled) {
    const std::u32string all = PositionText(*this);
    if (from < 0 || static_cast<size_t>(from) >= all.size()) {
        return;
    }
    // The text as UTF-8, with the position of each of its bytes.
    std::string text;
    // Link spans count UTF-8 bytes, while the control counts characters. If from is 10 and the
    // text is "é a", the table is 10, 10, 11, 12 and the closing 13, so a span at byte 3 of length
    // 1 runs from position 12 up to 13.
    std::vector<long> positionOf;
    for (size_t i = static_cast<size_t>(from); i < all.size(); ++i) {
        const std::string piece = qm::ToUtf8(std::u32string(1, all[i]));
        text += piece;
        positionOf.insert(positionOf.end(), piece.size(), static_cast<long>(i));
    }
    // One entry past the last byte, for a span that reaches the end of the text.
    positionOf.push_back(static_cast<long>(all.size()));
    // Old addresses come off first, so edited text that is no longer an address stops being a
    // link.
    wxRichTextAttr none;
    none.SetURL(wxEmptyString);
    SetStyleEx(wxRichTextRange(from, static_cast<long>(all.size())), none,
               wxRICHTEXT_SETSTYLE_REMOVE | wxRICHTEXT_SETSTYLE_CHARACTERS_ONLY);
    for (const chat::TextSpan& span : chat::FindLinkSpans(text)) {
        const long start = positionOf[span.start];
        const long end = positionOf[span.start + span.length];
        wxRichTextAttr link;
        link.SetURL(wxString::FromUTF8(text.substr(span.start, span.length)));
        if (styled) {
            link.SetTextColour(kLinkColour);
            link.SetFontUnderlined(true);
        }
        SetStyleEx(wxRichTextRange(start, end), link, wxRICHTEXT_SETSTYLE_CHARACTERS_ONLY);
    }
}

void CAutoRichEditCtrl::OnUrl(wxTextUrlEvent& event) {
    const wxMouseEvent& mouse = event.GetMouseEvent();
    if (!mouse.LeftDown() && !mouse.LeftUp()) {
        return;
    }
    // The address is read from the attribute at the link's start, not from the visible text;
    // without one the click is ignored.
    wxRichTextAttr attr;
    if (!GetStyle(event.GetURLStart(), attr) || !attr.HasURL() || attr.GetURL().empty()) {
        return;
    }
    if (m_onLink) {
        m_onLink(attr.GetURL().utf8_string());
    }
}

}  // namespace console::ui
