#pragma once

// The chat's RTF: what the input control holds becomes "text/rtf64" through WriteRtf, and what
// other agents send is shown through ReadRtf.

#include <string>

#include "console/chat/RichText.h"

namespace chat {

// The document as RTF in the dialect the chat's readers share, ASCII only:
// {\rtf1\ansi\ansicpg1252\deff0\deflang1033{\fonttbl{\f0\fnil\fcharset0 Arial;}...}
// {\colortbl ;\red..\green..\blue..;} (only when a run has a colour of its own; entry 0 is the
// automatic colour), \viewkind4\uc1\pard, then the runs: the words that change the format (\cf,
// \f, \fs, \b, \i, \ul, \strike and their ends) followed by one blank, the text with "\", "{"
// and "}" escaped, characters of code page 1252 as "\'hh", others as "\uN\'3f", each paragraph
// ended by "\par" CR LF. A picture is written as its emoticon code.
std::string WriteRtf(const RichDocument& document);

// The text and character formats of RTF, as other consoles write it: \ansicpg, "\'hh" in that
// code page, \u with its \uc fallback, the font and colour tables, \par and \line (a new
// paragraph), \tab, \plain, \b \i \ul \strike (and their ends), \cf \fs \f. Destinations (\*,
// \pict, \object, \info, \stylesheet and the like) and everything inside them are skipped, so
// nothing embedded is ever taken from the text; groups nest at most 256 levels. The paragraph
// after a last \par is not kept.
RichDocument ReadRtf(const std::string& rtf);

// The plain text of RTF: ReadRtf's paragraphs joined by line feeds.
std::string RtfToPlainText(const std::string& rtf);

}  // namespace chat
