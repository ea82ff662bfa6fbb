#include "console/ui/ChatRTFCtrl.h"

#include "console/chat/TranscriptLines.h"
#include "console/ui/RichTextBridge.h"

namespace console::ui {

CChatRTFCtrl::CChatRTFCtrl(wxWindow* parent, wxWindowID id)
    : CAutoRichEditCtrl(parent, id, wxRE_READONLY) {
    // A transcript keeps no undo history: it would only grow.
    BeginSuppressUndo();
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown() && m_bScrollWhenShown) {
            CallAfter([this] { ScrollToEnd(); });
        }
        event.Skip();
    });
}

void CChatRTFCtrl::AppendLine(const chat::RichDocument& line) {
    // The line's own formats, never what was typed or clicked last.
    SetDefaultStyle(wxRichTextAttr());
    SelectNone();
    SetInsertionPointEnd();
    const bool empty = GetLastPosition() == 0;
    // Frozen from the line break on: the control lays its text out once, at the thaw, instead of
    // after each change.
    Freeze();
    if (!empty) {
        Newline();
    }
    const long start = GetInsertionPoint();
    WriteDocument(*this, line, true);
    MarkLinks(start, true);
    Thaw();
    ScrollToEnd();
}

void CChatRTFCtrl::ScrollToEnd() {
    if (!IsShownOnScreen()) {
        m_bScrollWhenShown = true;
        return;
    }
    m_bScrollWhenShown = false;
    LayoutContent();
    ShowPosition(GetLastPosition());
}

void CChatRTFCtrl::AddSystemText(const std::string& text) {
    AppendLine(chat::MakeSystemLine(text));
}

void CChatRTFCtrl::AddMessage(const std::string& sender, const std::string& text, bool remote,
                              const std::string& timeText) {
    AppendLine(chat::MakeMessageLine(sender, text, remote, timeText));
}

void CChatRTFCtrl::AddRtfMessage(const std::string& timeText, const std::string& sender,
                                 const std::string& rtf) {
    AppendLine(chat::MakeRtfMessageLine(timeText, sender, rtf));
}

void CChatRTFCtrl::InsertEmoticon(int number) {
    const wxBitmap picture = EmoticonBitmap(number);
    if (!picture.IsOk()) {
        return;
    }
    chat::RichDocument one;
    one.paragraphs.push_back(chat::RichParagraph{{}, {chat::RichRun{std::string(), number, {}}}});
    if (HasSelection()) {
        DeleteSelection();
    }
    WriteDocument(*this, one, false);
}

std::string CChatRTFCtrl::GetPlainText() {
    return ReadDocument(*this).PlainText();
}

}  // namespace console::ui
