#pragma once

// The single-byte Windows code pages that RTF text names with \ansicpg, for reading its "\'hh"
// escapes and for writing characters as them.

#include <optional>
#include <string>

namespace chat {

inline constexpr int kDefaultCodePage = 1252;

// The character the byte stands for in the code page. A code page the system cannot convert
// reads as 1252; a byte the code page leaves undefined stands for the character of that number.
char32_t CodePageChar(int codePage, unsigned char byte);

// The byte of the character in the code page, or none when the code page has no such character.
std::optional<unsigned char> CodePageByte(int codePage, char32_t character);

// The code page's number from the text of an \ansicpg word ("1252"); kDefaultCodePage for a
// text that holds no number.
int CodePageNumber(const std::string& text);

}  // namespace chat
