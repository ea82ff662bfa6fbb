#pragma once

// The chat's toolkit-free rich text (console/chat/RichText.h) in and out of a wxRichTextCtrl:
// paragraphs with their indent and space after, runs with their face, size, effects and
// colour, and the emoticons as pictures that remember their number.

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/richtext/richtextctrl.h>

#include <string>

#include "console/chat/RichText.h"

namespace console::ui {

// The colour of a colour value (0x00BBGGRR) and back.
wxColour ColourOf(chat::ColorValue value);
chat::ColorValue ColorValueOf(const wxColour& colour);

// Twips (a twentieth of a point) as the control's tenths of a millimetre.
int TwipsToTenthsMm(int twips);

// The character format as the control's attributes; no colour of its own for the automatic one.
wxRichTextAttr CharAttr(const chat::CharFormat& format);

// The picture of emoticon n (19 x 19); an invalid bitmap for a number out of the table.
wxBitmap EmoticonBitmap(int number);

// Writes the document at the insertion point: its first paragraph's runs where the caret is,
// each further paragraph as a new one. Paragraph formats are applied to the paragraphs it makes
// (and to the caret's, when paragraphFormats). The insertion point ends after the document.
void WriteDocument(wxRichTextCtrl& control, const chat::RichDocument& document,
                   bool paragraphFormats);

// The control's whole content as a document; a picture that is an emoticon becomes its run, any
// other picture is left out.
chat::RichDocument ReadDocument(wxRichTextCtrl& control);

// The control's text with one character for each of its positions: a paragraph's end is a line
// feed, a picture U+FFFC.
std::u32string PositionText(wxRichTextCtrl& control);

// The emoticon number a picture of the control stands for; -1 for none.
int EmoticonOfObject(wxRichTextObject* object);

}  // namespace console::ui
