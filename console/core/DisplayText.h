#pragma once

// Texts from outside (a link's address, a file name, a quick text's title) as the console shows
// them: the invisible format characters that would make what is shown differ from what is
// opened (bidirectional overrides and isolates, marks, zero-width characters and joiners, the
// soft hyphen, tag characters and the like) are shown as "[U+XXXX]".

#include <string>

namespace console {

// Whether the character is one of those format characters.
bool IsHiddenFormatCharacter(char32_t c);

// The UTF-8 text with each such character as "[U+XXXX]" (four or more hexadecimal digits,
// upper case); any other text stays as it is.
std::string ShowFormatCharacters(const std::string& utf8);

}  // namespace console
