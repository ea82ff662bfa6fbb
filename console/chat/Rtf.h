#pragma once

// The chat's RTF: what the input control holds becomes "text/rtf64" through WriteRtf, and what
// other agents send is shown through ReadRtf.

#include <cstddef>
#include <cstdint>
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

// How much of a rich text the reader takes. A cut ends the text with kCutMark.
struct RtfBounds {
    size_t rtfBytes = SIZE_MAX;    // of the RTF; the rest is not read
    size_t characters = SIZE_MAX;  // of the text
    size_t paragraphs = SIZE_MAX;
    size_t runs = SIZE_MAX;  // per document; beyond, the text goes on in the last run's format
};

// What a rich text that someone else sent may ask of the transcript: no message holds the
// window thread for more than a moment, however it is built.
inline constexpr RtfBounds kReceivedRtfBounds{64 * 1024, 4096, 256, 512};
// How many emoticon pictures a received line may have; further codes stay text.
inline constexpr size_t kReceivedPictures = 64;
inline constexpr char kCutMark[] = "\xe2\x80\xa6";  // U+2026

// The text and character formats of RTF, as other consoles write it: \ansicpg, "\'hh" in that
// code page, \u with its \uc fallback, the font and colour tables, \par and \line (a new
// paragraph), \tab, \plain, \b \i \ul \strike (and their ends), \cf \fs \f. Destinations (\*,
// \pict, \object, \info, \stylesheet and the like) and everything inside them are skipped, so
// nothing embedded is ever taken from the text; groups nest at most 256 levels. Font sizes are
// held to kMinTwips to kMaxTwips (what the format bar offers), font names to kMaxFaceBytes,
// colour parts to 0 to 255. The paragraph after a last \par is not kept.
inline constexpr int kMinTwips = 8 * 20;
inline constexpr int kMaxTwips = 24 * 20;
inline constexpr size_t kMaxFaceBytes = 31;
RichDocument ReadRtf(const std::string& rtf, const RtfBounds& bounds = {});

// The text, cut with kCutMark after that many characters (code points).
std::string CutText(const std::string& utf8, size_t characters);

// The plain text of RTF: ReadRtf's paragraphs joined by line feeds.
std::string RtfToPlainText(const std::string& rtf, const RtfBounds& bounds = {});

}  // namespace chat
