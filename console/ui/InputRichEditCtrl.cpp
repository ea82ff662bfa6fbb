/*
 * Handles the chat input's keys, menu, length limit and spelling marks. A key goes through
 * OnKeyDown, which takes Enter for the send handler, then OnChar, which refuses printable keys
 * when Room is used up; pasted and inserted text is cut to the same room. Text events end in
 * OnTextChanged, which marks links, has the linked checker look again and tells the change
 * handler, in that order. The checker hands its spans back through MarkMisspellings, and
 * PaintAboveContent draws them. m_bMarking silences text events that the control causes itself.
 */
#include "console/ui/InputRichEditCtrl.h"

#include <wx/clipbrd.h>
#include <wx/dc.h>

#include "common/StringUtil.h"
#include "console/pages/CommandMap.h"
#include "console/ui/RichTextBridge.h"
#include "console/ui/WindowTrace.h"
#include "platform/spell/HunspellChecker.h"

namespace console::ui {

CInputRichEditCtrl::CInputRichEditCtrl(wxWindow* parent, wxWindowID id,
                                       std::weak_ptr<CFrameSpellChecker> spelling)
    : CAutoRichEditCtrl(parent, id, wxWANTS_CHARS), m_spelling(std::move(spelling)) {
    Bind(wxEVT_KEY_DOWN, &CInputRichEditCtrl::OnKeyDown, this);
    Bind(wxEVT_CHAR, &CInputRichEditCtrl::OnChar, this);
    // In place of the rich-text control's own menu.
    Bind(wxEVT_CONTEXT_MENU, &CInputRichEditCtrl::OnContextMenu, this);
    Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        OnTextChanged();
        event.Skip();
    });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        // The spell checker is held weakly, so an input may outlive it; focus then links nothing.
        if (auto spelling = m_spelling.lock()) {
            spelling->LinkSpellChecker(this);
        }
        event.Skip();
    });
}

// Both the frame's spell checker and the linked checker are told while the input still exists,
// since they deal with it by plain pointer.
CInputRichEditCtrl::~CInputRichEditCtrl() {
    if (auto spelling = m_spelling.lock()) {
        spelling->InputDestroyed(this);
    }
    if (m_pChecker != nullptr) {
        m_pChecker->SetLinkedTextControl(nullptr);
    }
}

void CInputRichEditCtrl::OnKeyDown(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        if (m_send) {
            m_send();
        }
        // Without Skip, wxWidgets sends no character event for the key, so Enter adds no line to
        // the text.
        return;  // not passed on, whatever modifier is held
    }
    event.Skip();
}

std::unique_ptr<wxMenu> CInputRichEditCtrl::BuildContextMenu() {
    auto menu = std::make_unique<wxMenu>();
    menu->Append(static_cast<int>(pages::cmd::kInputCut), "Cut");
    menu->Append(static_cast<int>(pages::cmd::kInputCopy), "Copy");
    menu->Append(static_cast<int>(pages::cmd::kInputPaste), "Paste");
    return menu;
}

void CInputRichEditCtrl::OnContextMenu(wxContextMenuEvent& event) {
    // The commands take the main window's route, to the input the agent works in.
    if (!m_pMenu) {
        m_pMenu = BuildContextMenu();
        std::string items;
        for (const wxMenuItem* item : m_pMenu->GetMenuItems()) {
            items += (items.empty() ? "" : ", ") + item->GetItemLabelText().utf8_string();
        }
        // The handler keeps its own copy of the labels, here "Cut, Copy, Paste", because it runs
        // at later openings too, when the list is not built again.
        m_pMenu->Bind(wxEVT_MENU_OPEN, [this, items](wxMenuEvent& opened) {
            opened.Skip();
            TraceMenuDrawn(*this, m_pMenu.get(), "Input " + items);
        });
    }
    // A menu asked for from the keyboard has no mouse position; the default is passed on as it is,
    // since converting it would give a meaningless point.
    const wxPoint at = event.GetPosition() == wxDefaultPosition
                           ? wxDefaultPosition
                           : ScreenToClient(event.GetPosition());
    PopupMenu(m_pMenu.get(), at);
}

// With 2040 characters of which 10 are selected, used is 2030 and the room is 18. The result is
// negative when the text is already over the limit, so callers test for zero or less.
long CInputRichEditCtrl::Room() {
    long used = GetLastPosition();
    if (HasSelection()) {
        // The control's ranges end after their last position.
        const wxRichTextRange selection = GetSelectionRange();
        used -= selection.GetEnd() - selection.GetStart();
    }
    return kTextLimit - used;
}

void CInputRichEditCtrl::OnChar(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Backspace, arrow keys and Ctrl or Alt combinations do not count as printable, so a full
    // input can still be edited and left.
    const bool printable = event.GetUnicodeKey() != WXK_NONE && key >= WXK_SPACE &&
                           key != WXK_DELETE && !event.ControlDown() && !event.AltDown();
    if (printable && Room() <= 0) {
        wxBell();
        return;
    }
    event.Skip();
}

// WriteText inserts at the caret and leaves a selection alone, while Room counts the selection as
// free. Callers therefore delete the selection first. With room for 18, a text of 30 loses its
// last 12 characters.
void CInputRichEditCtrl::InsertLimited(const wxString& text) {
    const long room = Room();
    if (room <= 0) {
        wxBell();
        return;
    }
    WriteText(static_cast<long>(text.length()) > room ? text.Left(static_cast<size_t>(room))
                                                      : text);
}

void CInputRichEditCtrl::Paste() {
    // The length tells later whether Undo really restored the text. From 2040 characters without a
    // selection, a paste of 20 reaches 2060, is undone to 2040, and its first 8 characters go in
    // as plain text.
    const long before = GetLastPosition();
    wxRichTextCtrl::Paste();
    if (GetLastPosition() <= kTextLimit) {
        return;
    }
    // Too long as rich text: the part of the plain text that fits goes in instead.
    Undo();
    wxString text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) {
            text = data.GetText();
        }
        wxTheClipboard->Close();
    }
    if (GetLastPosition() != before) {
        return;  // the paste could not be taken back
    }
    // Undo may bring back the selection that the paste had replaced.
    if (HasSelection()) {
        DeleteSelection();
    }
    InsertLimited(text);
}

void CInputRichEditCtrl::OnTextChanged() {
    if (m_bMarking) {
        return;
    }
    // MarkLinks can itself raise text events, which would come back here without end. The flag is
    // down again before the checker and the change handler run, so an edit made by the handler
    // counts as a new change.
    m_bMarking = true;
    MarkLinks(0, false);
    m_bMarking = false;
    if (m_pChecker != nullptr) {
        m_pChecker->Recheck(*this);
    }
    if (m_changed) {
        m_changed();
    }
}

void CInputRichEditCtrl::SetTypingFont(const wxFont& font) {
    wxRichTextAttr typing;
    // Only face and size enter the basic style, so the font's weight and slant are not set there.
    typing.SetFontFaceName(font.GetFaceName());
    typing.SetFontPointSize(font.GetPointSize());
    SetFont(font);
    SetBasicStyle(typing);
}

void CInputRichEditCtrl::Reset() {
    // Clear drops the default style, so it is saved before and set again afterwards.
    const wxRichTextAttr typing = GetDefaultStyleEx();
    // Emptied by the page, not typed: no change notice.
    m_bMarking = true;
    Clear();
    m_bMarking = false;
    SetDefaultStyle(typing);
    // OnTextChanged returned early during Clear, so no recheck has removed the old marks.
    m_misspelt.clear();
    Refresh();
}

std::vector<std::string> CInputRichEditCtrl::GetMarkedWords() {
    const std::u32string text = PositionText(*this);
    std::vector<std::string> words;
    for (const platform::spell::WordSpan& span : m_misspelt) {
        // The spans date from the last check; one that now reaches past the end of the text is
        // left out.
        if (span.End() <= text.size()) {
            words.push_back(qm::ToUtf8(text.substr(span.begin, span.length)));
        }
    }
    return words;
}

void CInputRichEditCtrl::ReplaceSelection(const std::u16string& text) {
    if (HasSelection()) {
        DeleteSelection();
    }
    InsertLimited(wxString::FromUTF8(qm::ToUtf8(text)));
}

void CInputRichEditCtrl::SetFocus() {
    wxRichTextCtrl::SetFocus();
}

std::u32string CInputRichEditCtrl::GetSpellText() {
    return PositionText(*this);
}

size_t CInputRichEditCtrl::GetSpellCaret() {
    // A negative position would become a huge number in the unsigned type.
    return static_cast<size_t>(std::max<long>(0, GetInsertionPoint()));
}

void CInputRichEditCtrl::MarkMisspellings(const std::vector<platform::spell::WordSpan>& words) {
    m_misspelt = words;
    Refresh();
}

void CInputRichEditCtrl::SelectSpan(const platform::spell::WordSpan& span) {
    SetSelection(static_cast<long>(span.begin), static_cast<long>(span.End()));
    ShowPosition(static_cast<long>(span.begin));
}

void CInputRichEditCtrl::ReplaceSpan(const platform::spell::WordSpan& span,
                                     const std::u32string& text) {
    Replace(static_cast<long>(span.begin), static_cast<long>(span.End()),
            wxString::FromUTF8(qm::ToUtf8(text)));
}

void CInputRichEditCtrl::OnSpellCheckerLinked(platform::spell::HunspellChecker* checker) {
    m_pChecker = checker;
    // Without a checker nothing would update the marks any more, so they go at once.
    if (checker == nullptr) {
        m_misspelt.clear();
        Refresh();
    }
}

void CInputRichEditCtrl::PaintAboveContent(wxDC& dc) {
    dc.SetPen(wxPen(wxColour(220, 20, 20)));
    for (const platform::spell::WordSpan& span : m_misspelt) {
        wxRect first;
        wxRect last;
        // Empty spans and positions the control cannot place are skipped, which also covers spans
        // that outlived their text.
        if (span.length == 0 || !GetCaretPositionForIndex(static_cast<long>(span.begin), first) ||
            !GetCaretPositionForIndex(static_cast<long>(span.End()), last)) {
            continue;
        }
        // A word that wraps is marked to the end of its first line.
        const int right = last.y == first.y ? last.x : GetVirtualSize().x;
        const int y = first.y + first.height - 2;
        // Each stroke spans two pixels and its slant follows from x, so strokes join: from x = 10
        // the line goes from y + 1 up to y at 12, then down to y + 1 at 14. With right at 15 it
        // stops there, as 16 would pass the word.
        for (int x = first.x; x + 2 <= right; x += 2) {
            dc.DrawLine(x, y + ((x / 2) % 2), x + 2, y + ((x / 2 + 1) % 2));
        }
    }
}

}  // namespace console::ui
