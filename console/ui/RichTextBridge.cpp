/*
 * Moves chat text between chat::RichDocument and a wxRichTextCtrl in both directions.
 * WriteDocument types paragraphs and runs at the caret, styling each range after writing it, and
 * draws an emoticon as a cell cut from a picture strip. The emoticon's number is stored as a
 * property on the image object, and ReadDocument relies on that property to turn the image back
 * into a run. PositionText walks the same paragraph and child objects but returns plain characters
 * whose indexes match control positions. Sizes and indents are rounded on the way, so a round trip
 * can change them slightly.
 */
#include "console/ui/RichTextBridge.h"

#include <cmath>

#include "console/chat/ChatText.h"
#include "console/ui/Pictures.h"
#include "console/ui/WxText.h"

namespace console::ui {

namespace {

constexpr char kEmoticonProperty[] = "qm-emoticon";
constexpr int kEmoticonSize = 19;

}  // namespace

wxColour ColourOf(chat::ColorValue value) {
    return wxColour(chat::RedOf(value), chat::GreenOf(value), chat::BlueOf(value));
}

// Alpha is dropped here, since a colour value carries only red, green and blue.
chat::ColorValue ColorValueOf(const wxColour& colour) {
    return chat::MakeColor(colour.Red(), colour.Green(), colour.Blue());
}

// An inch is 1440 twips or 254 tenths of a millimetre, so 720 twips give 127. The result is a
// whole number: 100 twips give 17.6, stored as 18, which ReadDocument turns back into 102.
int TwipsToTenthsMm(int twips) {
    return static_cast<int>(std::lround(twips * 254.0 / 1440.0));
}

wxRichTextAttr CharAttr(const chat::CharFormat& format) {
    wxRichTextAttr attr;
    attr.SetFontFaceName(FromUtf8(format.face));
    // Twips become whole points and the remainder is lost: 190 twips give 9 points, which read
    // back as 180. The floor of 1 keeps a zero or tiny size from asking for a font of no height.
    attr.SetFontPointSize(std::max(1, format.sizeTwips / 20));
    attr.SetFontWeight(format.bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    attr.SetFontStyle(format.italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    attr.SetFontUnderlined(format.underline);
    // The flags say which effects this attribute speaks for, and the next call gives their value.
    // With the flag set even when there is no strike-out, the style can turn the effect off as
    // well as on.
    attr.SetTextEffectFlags(wxTEXT_ATTR_EFFECT_STRIKETHROUGH);
    attr.SetTextEffects(format.strikeOut ? wxTEXT_ATTR_EFFECT_STRIKETHROUGH : 0);
    if (format.color) {
        attr.SetTextColour(ColourOf(*format.color));
    }
    return attr;
}

wxBitmap EmoticonBitmap(int number) {
    if (number < 0 || number >= static_cast<int>(chat::kEmoticonCodes.size())) {
        return wxBitmap();
    }
    const wxBitmap strip = Picture(PictureId::kEmoticons);
    // The cells lie side by side from the left, so the strip must reach the right edge of the
    // wanted one. Number 2 starts at x = 38 and needs a strip at least 57 pixels wide.
    if (!strip.IsOk() || strip.GetWidth() < (number + 1) * kEmoticonSize) {
        return wxBitmap();
    }
    return strip.GetSubBitmap(wxRect(number * kEmoticonSize, 0, kEmoticonSize, kEmoticonSize));
}

int EmoticonOfObject(wxRichTextObject* object) {
    if (object == nullptr || !object->GetProperties().HasProperty(kEmoticonProperty)) {
        return -1;
    }
    // Number 0 is a real emoticon, which is why the answer for no emoticon is -1 and callers test
    // for 0 or above.
    return static_cast<int>(object->GetProperties().GetPropertyLong(kEmoticonProperty));
}

void WriteDocument(wxRichTextCtrl& control, const chat::RichDocument& document,
                   bool paragraphFormats) {
    for (size_t p = 0; p < document.paragraphs.size(); ++p) {
        const chat::RichParagraph& paragraph = document.paragraphs[p];
        if (p > 0) {
            // The break goes between paragraphs, never after the last: three paragraphs make two
            // breaks, and a document of one adds its runs to the caret's line.
            control.Newline();
        }
        const long start = control.GetInsertionPoint();
        for (const chat::RichRun& run : paragraph.runs) {
            // The position is taken before anything is written, because writing moves the caret.
            // It later finds the new image, or marks the start of the text to be styled.
            const long at = control.GetInsertionPoint();
            if (run.IsPicture()) {
                const wxBitmap picture = EmoticonBitmap(run.emoticon);
                if (!picture.IsOk()) {
                    // A picture that can't be made is skipped without leaving a trace, so the runs
                    // around it end up side by side.
                    continue;
                }
                control.WriteImage(picture, wxBITMAP_TYPE_PNG, CharAttr(run.format));
                if (wxRichTextObject* image =
                        control.GetFocusObject()->GetLeafObjectAtPosition(at)) {
                    // Without this property the image would be just a picture to ReadDocument, and
                    // the emoticon would be lost when the text is read back.
                    image->GetProperties().SetProperty(kEmoticonProperty,
                                                       static_cast<long>(run.emoticon));
                }
                continue;
            }
            if (run.text.empty()) {
                continue;
            }
            // The control gives new text the format at the caret (the line before's colour,
            // say); a run takes only its own format on top of the control's basic one.
            control.SetDefaultStyle(wxRichTextAttr());
            control.WriteText(FromUtf8(run.text));
            // The control's ranges end after their last position.
            control.SetStyleEx(wxRichTextRange(at, control.GetInsertionPoint()),
                               CharAttr(run.format), wxRICHTEXT_SETSTYLE_CHARACTERS_ONLY);
        }
        if (p > 0 || paragraphFormats) {
            // The indent and spacing are set even when they are 0. They go on the paragraph object
            // itself, which is where ReadDocument looks for them.
            wxRichTextAttr para;
            para.SetLeftIndent(TwipsToTenthsMm(paragraph.format.startIndentTwips));
            para.SetParagraphSpacingAfter(TwipsToTenthsMm(paragraph.format.spaceAfterTwips));
            const long end = std::max(start, control.GetInsertionPoint());
            control.SetStyleEx(wxRichTextRange(start, end), para,
                               wxRICHTEXT_SETSTYLE_PARAGRAPHS_ONLY);
        }
    }
}

// Text "ab", a picture, then a second paragraph "c" give five characters: a, b, U+FFFC, a line
// feed, c. An index into the result can therefore serve as a position in the control, and dropping
// or adding a character would shift all that follow.
std::u32string PositionText(wxRichTextCtrl& control) {
    std::u32string text;
    wxRichTextParagraphLayoutBox& box = control.GetBuffer();
    bool first = true;
    for (wxRichTextObjectList::compatibility_iterator node = box.GetChildren().GetFirst();
         node != nullptr; node = node->GetNext()) {
        auto* paragraph = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        if (paragraph == nullptr) {
            continue;
        }
        if (!first) {
            text += U'\n';
        }
        first = false;
        for (wxRichTextObjectList::compatibility_iterator child =
                 paragraph->GetChildren().GetFirst();
             child != nullptr; child = child->GetNext()) {
            wxRichTextObject* object = child->GetData();
            // dynamic_cast, not wxDynamicCast: that macro casts down before it checks the type.
            if (auto* plain = dynamic_cast<wxRichTextPlainText*>(object)) {
                const wxString piece = plain->GetText();
                for (wxUniChar c : piece) {
                    text += static_cast<char32_t>(c.GetValue());
                }
            } else {
                // An object that isn't plain text fills as many places as its range covers, and at
                // least one, so later indexes stay in step.
                text.append(static_cast<size_t>(std::max<long>(1, object->GetRange().GetLength())),
                            U'\uFFFC');
            }
        }
    }
    return text;
}

chat::RichDocument ReadDocument(wxRichTextCtrl& control) {
    chat::RichDocument document;
    wxRichTextParagraphLayoutBox& box = control.GetBuffer();
    for (wxRichTextObjectList::compatibility_iterator node = box.GetChildren().GetFirst();
         node != nullptr; node = node->GetNext()) {
        auto* paragraph = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        if (paragraph == nullptr) {
            continue;
        }
        chat::RichParagraph out;
        for (wxRichTextObjectList::compatibility_iterator child =
                 paragraph->GetChildren().GetFirst();
             child != nullptr; child = child->GetNext()) {
            wxRichTextObject* object = child->GetData();
            // The object's own attributes are kept apart from the combined ones. Face, size and
            // effects may come from the paragraph or the control's basic style, but colour must
            // not.
            const wxRichTextAttr own = object->GetAttributes();
            const wxRichTextAttr attr = paragraph->GetCombinedAttributes(own);
            chat::CharFormat format;
            if (attr.HasFontFaceName()) {
                format.face = attr.GetFontFaceName().utf8_string();
            }
            if (attr.HasFontPointSize()) {
                format.sizeTwips = attr.GetFontSize() * 20;
            }
            // Weights heavier than bold also count as bold, since the format has only a yes or no.
            format.bold = attr.HasFontWeight() && attr.GetFontWeight() >= wxFONTWEIGHT_BOLD;
            format.italic = attr.HasFontItalic() && attr.GetFontStyle() == wxFONTSTYLE_ITALIC;
            format.underline = attr.HasFontUnderlined() && attr.GetFontUnderlined();
            format.strikeOut = attr.HasTextEffects() &&
                               (attr.GetTextEffects() & wxTEXT_ATTR_EFFECT_STRIKETHROUGH) != 0;
            // A colour set on the run or its paragraph is the run's; none is the automatic one.
            const wxRichTextAttr& para = paragraph->GetAttributes();
            // The combined attributes would also bring in the control's basic colour, and text of
            // automatic colour would then come back with a fixed one.
            if (own.HasTextColour() && own.GetTextColour().IsOk()) {
                format.color = ColorValueOf(own.GetTextColour());
            } else if (para.HasTextColour() && para.GetTextColour().IsOk()) {
                format.color = ColorValueOf(para.GetTextColour());
            }
            if (auto* text = dynamic_cast<wxRichTextPlainText*>(object)) {
                const std::string piece = text->GetText().utf8_string();
                if (piece.empty()) {
                    continue;
                }
                // The control may hold one stretch of text as several objects, so neighbours of
                // equal format are joined: "ab" and "cd" become one run "abcd". An emoticon
                // between them keeps them apart, but a picture that is left out does not.
                if (!out.runs.empty() && !out.runs.back().IsPicture() &&
                    out.runs.back().format == format) {
                    out.runs.back().text += piece;
                } else {
                    out.runs.push_back(chat::RichRun{piece, -1, format});
                }
            } else {
                const int emoticon = EmoticonOfObject(object);
                if (emoticon >= 0) {
                    out.runs.push_back(chat::RichRun{std::string(), emoticon, format});
                }
            }
        }
        const wxRichTextAttr& para = paragraph->GetAttributes();
        // A paragraph with no indent or spacing of its own keeps the defaults of the format.
        if (para.HasLeftIndent()) {
            out.format.startIndentTwips =
                static_cast<int>(std::lround(para.GetLeftIndent() * 1440.0 / 254.0));
        }
        if (para.HasParagraphSpacingAfter()) {
            out.format.spaceAfterTwips =
                static_cast<int>(std::lround(para.GetParagraphSpacingAfter() * 1440.0 / 254.0));
        }
        document.paragraphs.push_back(out);
    }
    // The control always holds one paragraph; an empty one at the end is no text.
    while (!document.paragraphs.empty() && document.paragraphs.back().runs.empty()) {
        // All the empty paragraphs at the end go, while blank ones before or between text stay. A
        // control with no text or emoticon gives a document with no paragraphs.
        document.paragraphs.pop_back();
    }
    return document;
}

}  // namespace console::ui
