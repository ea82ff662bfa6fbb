#pragma once

// The three forms of a transcript line, as the paragraphs they add at the transcript's end.
// Every line starts from MS Sans Serif 10 pt in the automatic colour, with a start indent of 10
// twips; the window renders the paragraphs as they are. A message is held to what a received
// rich text may ask (kReceivedRtfBounds, kReceivedPictures), cut with kCutMark; the invisible
// format characters in its addresses are shown (console::ShowFormatCharacters).

#include <ctime>
#include <string>

#include "console/chat/RichText.h"

namespace chat {

// "System:" in bold green; then, without indent, two blanks and the text in bold italic green.
RichDocument MakeSystemLine(const std::string& text);

// A message as plain text (35 twips after each paragraph): when there is a sender, the header
// "[time] name:" ("[time] " only with a time text) in bold, blue for a remote sender and dark
// grey otherwise; then, without indent, two blanks and the words of the text in bold, blue or
// black, two blanks between words, a word that is an emoticon code exactly being its picture.
RichDocument MakeMessageLine(const std::string& sender, const std::string& text, bool remote,
                             const std::string& timeText);

// A message as RTF: the header as above in dark grey, two blanks, then the RTF's own text and
// formats, in which every emoticon code that stands as a whole word (matching case) is its
// picture.
RichDocument MakeRtfMessageLine(const std::string& timeText, const std::string& sender,
                                const std::string& rtf);

// The file name Save Chat offers for a chat of the tab's caption: the visitor's name (without the
// unread mark and the ended chat's parentheses) and the local date, "Zoe 2024-05-01.rtf";
// characters no file name may hold become "_"; "Chat" stands for an empty name.
std::string SavedChatFileName(const std::string& tabCaption, time_t when);

}  // namespace chat
