#include "console/chat/RtfWord.h"

#include <climits>
#include <cstdlib>

#include "common/Encoding.h"

namespace chat {

namespace {

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string RtfWord::Letters() const {
    size_t end = 0;
    while (end < text.size() && IsLetter(text[end])) {
        ++end;
    }
    return text.substr(0, end);
}

// Text without digits after its letters gives none, which lets callers tell \b from \b0.
std::optional<long> RtfWord::Number() const {
    const std::string letters = Letters();
    if (kind != Kind::kWord || letters.size() == text.size()) {
        return std::nullopt;
    }
    return RtfIntegerValue(text.substr(letters.size()));
}

RtfWord ReadRtfWord(const std::string& text, size_t position) {
    RtfWord word;
    const size_t start = position + 1;
    if (start >= text.size()) {
        return word;
    }
    const char c = text[start];
    if (IsLetter(c)) {
        size_t end = start;
        while (end < text.size() && IsLetter(text[end])) {
            ++end;
        }
        // A minus sign belongs to the word just when a digit follows; in \b-x it stays text.
        if (end < text.size() &&
            (IsDigit(text[end]) ||
             (text[end] == '-' && end + 1 < text.size() && IsDigit(text[end + 1])))) {
            ++end;
            while (end < text.size() && IsDigit(text[end])) {
                ++end;
            }
        }
        word.kind = RtfWord::Kind::kWord;
        word.text = text.substr(start, end - start);
        // One blank is swallowed as the end of the word: "\b0 x" has length 4 and leaves x.
        if (end < text.size() && text[end] == ' ') {
            ++end;
        }
        word.length = end - position;
        return word;
    }
    if (c == '\'') {
        word.kind = RtfWord::Kind::kHex;
        // Takes up to two characters after the apostrophe unchecked; RtfHexValue decides whether
        // they are digits.
        word.text = text.substr(start, 3);
        word.length = 1 + word.text.size();
        return word;
    }
    if (c == '{' || c == '}' || c == '\\') {
        word.kind = RtfWord::Kind::kLiteral;
        word.text = std::string(1, c);
        word.length = 2;
        return word;
    }
    if (c == ' ') {
        word.length = 2;  // the blank goes with the empty word
        return word;
    }
    if (c == '\r' || c == '\n' || c == '\t') {
        return word;  // the line break stays text
    }
    word.kind = RtfWord::Kind::kSymbol;
    word.text = std::string(1, c);
    word.length = 2;
    return word;
}

std::optional<unsigned char> RtfHexValue(const RtfWord& word) {
    if (word.kind != RtfWord::Kind::kHex || word.text.size() != 3) {
        return std::nullopt;
    }
    const int high = qm::HexDigitValue(word.text[1]);
    const int low = qm::HexDigitValue(word.text[2]);
    if (high < 0 || low < 0) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(high * 16 + low);
}

// Expects -32768 to 65535, which the caller checks. -10179 becomes 0xD83D and waits; -8704 then
// becomes 0xDE00 and completes U+1F600.
std::optional<char32_t> RtfUnicodeReader::Take(long number) {
    const char32_t unit = static_cast<char32_t>(number < 0 ? number + 65536 : number);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        m_highSurrogate = unit;
        return std::nullopt;
    }
    char32_t character = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        character = m_highSurrogate != 0
                        ? 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (unit - 0xDC00)
                        : 0xFFFD;
    }
    // Cleared after any other unit too, so a high half pairs just with the very next one.
    m_highSurrogate = 0;
    return character;
}

int RtfIntegerValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    while (i < text.size() && IsDigit(text[i])) {
        value = value * 10 + (text[i] - '0');
        // Held at the limit on each digit, so a number of any length cannot overflow the long
        // long.
        if (value > INT_MAX) {
            value = INT_MAX;
        }
        ++i;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace chat
