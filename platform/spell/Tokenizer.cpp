/*
 * Splits a text into the word spans that are looked up in the dictionaries. Tokenize cuts the text
 * at white space into runs and, with the address rule on, drops a run that reads as an address
 * before it is cut further. AddWords then finds the words inside a remaining run and leaves out
 * those the number and uppercase rules cover. Spans count from the start of the whole text, so a
 * caller can use them on the control directly. Character classes beyond plain ASCII tests come
 * from one shared locale object.
 */
#include "platform/spell/Tokenizer.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <string_view>

namespace platform::spell {

namespace {

// Unicode classes from the C library's UTF-8 locale, whatever locale the program runs in.
locale_t Utf8Locale() {
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        // Without "C.UTF-8" the plain "C" locale serves, where letters beyond ASCII may not count
        // as letters and would then split words.
        return made != static_cast<locale_t>(0) ? made : newlocale(LC_CTYPE_MASK, "C", 0);
    }();
    return locale;
}

bool IsSpace(char32_t c) {
    // The no-break space is named because the C library may not class it as white space; two words
    // joined by one would then form a single run.
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 ||
           iswspace_l(static_cast<wint_t>(c), Utf8Locale()) != 0;
}

bool IsDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

bool IsApostrophe(char32_t c) {
    return c == U'\'' || c == 0x2019;
}

bool IsWordChar(char32_t c) {
    return IsLetter(c) || IsDigit(c);
}

// The prefix must be given in lower case, since only the text is lowered.
bool StartsWithNoCase(std::u32string_view text, std::u32string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (ToLower(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// A run without the brackets, quotes and sentence marks around it.
std::u32string_view TrimPunctuation(std::u32string_view run) {
    const std::u32string_view leading = U"([{<\"'\u201C\u2018";
    const std::u32string_view trailing = U")]}>\"'.,;:!?\u201D\u2019";
    while (!run.empty() && leading.find(run.front()) != std::u32string_view::npos) {
        run.remove_prefix(1);
    }
    while (!run.empty() && trailing.find(run.back()) != std::u32string_view::npos) {
        run.remove_suffix(1);
    }
    return run;
}

bool IsMailAddress(std::u32string_view run) {
    const size_t at = run.find(U'@');
    if (at == 0 || at == std::u32string_view::npos) {
        return false;
    }
    const size_t dot = run.find(U'.', at + 1);
    return dot != std::u32string_view::npos && dot > at + 1 && dot + 1 < run.size();
}

bool HasScheme(std::u32string_view run) {
    if (run.find(U"://") != std::u32string_view::npos) {
        return true;
    }
    for (std::u32string_view scheme : {U"mailto:", U"file:", U"news:", U"www."}) {
        if (StartsWithNoCase(run, scheme) && run.size() > scheme.size()) {
            return true;
        }
    }
    return false;
}

bool IsPath(std::u32string_view run) {
    if (run.size() < 2) {
        return false;
    }
    if (run[0] == U'/' || run.starts_with(U"~/") || run.starts_with(U"./") ||
        run.starts_with(U"../") || run.starts_with(U"\\\\")) {
        return true;
    }
    // A drive letter.
    if (run.size() >= 3 && IsLetter(run[0]) && run[1] == U':' &&
        (run[2] == U'\\' || run[2] == U'/')) {
        return true;
    }
    // A backslash anywhere makes a path, but a slash in the middle does not: "and/or" is still
    // checked as two words.
    return run.find(U'\\') != std::u32string_view::npos;
}

bool HasLower(std::u32string_view word) {
    return std::any_of(word.begin(), word.end(), IsLower);
}

bool HasLetter(std::u32string_view word) {
    return std::any_of(word.begin(), word.end(), IsLetter);
}

bool HasDigit(std::u32string_view word) {
    return std::any_of(word.begin(), word.end(), IsDigit);
}

bool Ignored(std::u32string_view word, const IgnoreRules& rules) {
    if (rules.numbers && HasDigit(word)) {
        return true;
    }
    // A number alone is no spelling.
    if (!HasLetter(word)) {
        return true;
    }
    // A single capital such as "I" falls under this rule too, and so do words in scripts without
    // case.
    return rules.uppercase && !HasLower(word);
}

// The words of one run without white space.
void AddWords(const std::u32string& text, size_t begin, size_t end, const IgnoreRules& rules,
              std::vector<WordSpan>& words) {
    size_t i = begin;
    while (i < end) {
        if (!IsWordChar(text[i])) {
            ++i;
            continue;
        }
        // An apostrophe stays only when a word character follows it within the run: "don't" is one
        // word, "dogs'" gives "dogs" and "'tis" gives "tis".
        size_t j = i;
        while (j < end && (IsWordChar(text[j]) ||
                           (IsApostrophe(text[j]) && j + 1 < end && IsWordChar(text[j + 1])))) {
            ++j;
        }
        const std::u32string_view word(text.data() + i, j - i);
        if (!Ignored(word, rules)) {
            words.push_back({i, j - i});
        }
        i = j;
    }
}

}  // namespace

bool IsLetter(char32_t c) {
    if (c < 0x80) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    }
    return iswalpha_l(static_cast<wint_t>(c), Utf8Locale()) != 0;
}

bool IsUpper(char32_t c) {
    return iswupper_l(static_cast<wint_t>(c), Utf8Locale()) != 0;
}

bool IsLower(char32_t c) {
    return iswlower_l(static_cast<wint_t>(c), Utf8Locale()) != 0;
}

char32_t ToLower(char32_t c) {
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), Utf8Locale()));
}

bool IsAddress(const std::u32string& run) {
    const std::u32string_view trimmed = TrimPunctuation(run);
    return HasScheme(trimmed) || IsMailAddress(trimmed) || IsPath(trimmed);
}

std::vector<WordSpan> Tokenize(const std::u32string& text, const IgnoreRules& rules) {
    std::vector<WordSpan> words;
    size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !IsSpace(text[end])) {
            ++end;
        }
        if (!rules.addresses || !IsAddress(text.substr(i, end - i))) {
            AddWords(text, i, end, rules, words);
        }
        i = end;
    }
    return words;
}

}  // namespace platform::spell
