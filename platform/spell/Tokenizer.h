#pragma once

// The words of a text that the spell checker looks at, after its ignore rules. Words are runs of
// letters and digits, with apostrophes inside them; everything else separates them.

#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "platform/spell/SpellChecker.h"

namespace platform::spell {

struct IgnoreRules {
    // Words without a lower-case letter ("NASA", "ID").
    bool uppercase = true;
    // Words with a digit ("mp3", "2nd").
    bool numbers = true;
    // Whole runs that read as a web, mail or file address.
    bool addresses = true;
};

std::vector<WordSpan> Tokenize(const std::u32string& text, const IgnoreRules& rules);

// Whether a run without white space reads as an address: a scheme ("https://", "mailto:"),
// "www.", a mail address, or a path ("/usr/...", "~/...", "C:\...", "\\host\...").
bool IsAddress(const std::u32string& run);

bool IsLetter(char32_t c);
bool IsUpper(char32_t c);
bool IsLower(char32_t c);
char32_t ToLower(char32_t c);

// UTF-8 to code points and back.
inline std::u32string Utf8ToUtf32(const std::string& text) {
    return qm::Utf8ToUtf32(text);
}
inline std::string Utf32ToUtf8(const std::u32string& text) {
    return qm::ToUtf8(text);
}

}  // namespace platform::spell
