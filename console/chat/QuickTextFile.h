#pragma once

// The quick-text files "qt.dat" (the agent's own) and "qts.dat" (the site's shared): their text
// as it is written, the reader's rules, and the built-in set a console starts with. Texts are
// UTF-8, in memory with LF line ends; on disk each line ends with CR LF (ConsoleHelpers.h).

#include <cstdint>
#include <map>
#include <string>

#include "console/core/ChatServices.h"

namespace chat {

using QuickTextTable = std::map<uint32_t, console::tagQUICKTEXT>;

// "<?xml version='1.0'?>", "<qt>", one line per entry in the table's order, "</qt>" with no line
// end. A "]]>" in a title or text is split across two CDATA sections, so the file stays
// well-formed and reads back to the same text.
std::string WriteQuickTexts(const QuickTextTable& items);

// Reads the entries of a file or of a fragment of QUICKTEXT elements into the table; an entry
// replaces the table's entry of its id. Entries without an id or with a blank title are
// dropped; a document type, or any fault of the XML, ends the reading, and the entries before it
// stay. False when the reading ended at a fault.
bool ParseQuickTexts(const std::string& text, QuickTextTable& items);

// The 27 entries of a console that has no quick texts of its own, as one fragment.
const std::string& GetDefaultQuickTexts();

// The digest the server keeps of a file: the MD5 of its bytes on disk (CR LF line ends), 32
// upper-case hex digits.
std::string QuickTextDigest(const std::string& content);

}  // namespace chat
