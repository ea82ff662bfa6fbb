#pragma once

// The spell checker's calls as the console's main frame makes them: one instance for the whole
// console, its dictionaries, its options and the one text control it is linked to. Results of the
// opening calls may be ignored: a dictionary that does not open is simply not there.

#include <cstddef>
#include <string>
#include <vector>

namespace platform::spell {

class HunspellChecker;

// A run of characters in a text (code points, as text controls count them).
struct WordSpan {
    size_t begin = 0;
    size_t length = 0;
    size_t End() const { return begin + length; }
    bool operator==(const WordSpan&) const = default;
};

// A text control the checker can be linked to. A control destroyed while it is linked unlinks
// itself first.
class TextControl {
public:
    virtual ~TextControl() = default;
    virtual std::u32string GetSpellText() = 0;
    // The caret's position in the text.
    virtual size_t GetSpellCaret() = 0;
    // Shows these words, and only these, as misspelt.
    virtual void MarkMisspellings(const std::vector<WordSpan>& words) = 0;
    virtual void SelectSpan(const WordSpan& span) = 0;
    virtual void ReplaceSpan(const WordSpan& span, const std::u32string& text) = 0;
    // The checker that now checks the control as it changes; null when it was unlinked.
    virtual void OnSpellCheckerLinked(HunspellChecker* checker) = 0;
};

class SpellChecker {
public:
    virtual ~SpellChecker() = default;

    // A main dictionary; false when it could not be opened.
    virtual bool OpenDictionary(const std::string& path) = 0;
    // A word list of the user's; false when it could not be read (it is still where added words
    // go when it is the first one).
    virtual bool OpenCustomDictionary(const std::string& path) = 0;

    virtual void SetCheckSpellingAsYouType(bool on) = 0;
    virtual void SetAlwaysSuggest(bool on) = 0;
    virtual void SetSuggestFromMainDictionariesOnly(bool on) = 0;
    virtual void SetIgnoreWordsInUppercase(bool on) = 0;
    virtual void SetIgnoreWordsWithNumbers(bool on) = 0;
    virtual void SetIgnoreInternetAndFileAddresses(bool on) = 0;
    virtual void SetCapitalizeSentence(bool on) = 0;
    virtual void SetUnderlineCurrentlyTypedWord(bool on) = 0;

    // Links the checker to a control, or unlinks it (null). The previous control loses its marks.
    virtual void SetLinkedTextControl(TextControl* control) = 0;
    // Checks the linked control from its start in the check dialog; the number of changes made.
    virtual int CheckTextControl(int owner) = 0;
};

}  // namespace platform::spell
