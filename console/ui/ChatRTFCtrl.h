#pragma once

// The chat's transcript: read-only, lines appended at its end in the three forms of
// console/chat/TranscriptLines.h (system lines, plain messages, rich-text messages with
// emoticon pictures), their addresses shown as links. A transcript that is hidden when a line
// comes shows its end once it is shown again.

#include <string>

#include "console/chat/RichText.h"
#include "console/ui/AutoRichEditCtrl.h"

namespace console::ui {

class CChatRTFCtrl : public CAutoRichEditCtrl {
public:
    CChatRTFCtrl(wxWindow* parent, wxWindowID id);

    void AddSystemText(const std::string& text);
    void AddMessage(const std::string& sender, const std::string& text, bool remote,
                    const std::string& timeText);
    void AddRtfMessage(const std::string& timeText, const std::string& sender,
                       const std::string& rtf);
    // Emoticon n as a picture at the selection.
    void InsertEmoticon(int number);

    // The transcript's text as a person reads it (pictures as their emoticon codes).
    std::string GetPlainText();

private:
    void AppendLine(const chat::RichDocument& line);
    void ScrollToEnd();

    bool m_bScrollWhenShown = false;
};

}  // namespace console::ui
