#pragma once

// Reading one RTF control word or control symbol, as the RTF readers of the chat share it.

#include <cstddef>
#include <optional>
#include <string>

namespace chat {

struct RtfWord {
    enum class Kind {
        kWord,     // letters with an optional signed number: "b0", "fs24", "u-8364"
        kHex,      // "\'hh": text holds the apostrophe and what followed it (at most two)
        kLiteral,  // "\{", "\}" or "\\": text is that character
        kSymbol,   // a backslash and one other character ("\*", "\~", ...): text is that one
        kEmpty,    // a backslash at the end, before white space or a line break
    };
    Kind kind = Kind::kEmpty;
    std::string text;
    // How many characters it takes, the backslash and the blank that ends a word included.
    size_t length = 1;

    // The letters of a word, and its number (none when it has none).
    std::string Letters() const;
    std::optional<long> Number() const;
    // Whether it is the word with exactly these letters.
    bool Is(const char* letters) const { return kind == Kind::kWord && Letters() == letters; }
};

// The control word or symbol whose backslash stands at the position.
RtfWord ReadRtfWord(const std::string& text, size_t position);

// The value of a "\'hh" escape's two hexadecimal digits; none when they are not two such.
std::optional<unsigned char> RtfHexValue(const RtfWord& word);

// The characters of a text's \u words in order: a pair of them that is a surrogate pair is one
// character.
class RtfUnicodeReader {
public:
    // The character of a \u word's number (a negative one counts from 65536); none while a high
    // surrogate waits for its low half; U+FFFD for a low half without one.
    std::optional<char32_t> Take(long number);

private:
    char32_t m_highSurrogate = 0;
};

// The decimal number at the start of the text, after blanks and an optional sign; 0 when there
// is none. Bounded to the range of int.
int RtfIntegerValue(const std::string& text);

}  // namespace chat
