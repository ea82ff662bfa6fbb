#pragma once

// One run of the check dialog over a text control: from the start of the text to its end, one
// misspelt word at a time, with the dialog's answers (ignore once or for the run, change once or
// every time, add to the word list).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/spell/HunspellChecker.h"

namespace platform::spell {

class CheckSession {
public:
    CheckSession(HunspellChecker& checker, TextControl& control);

    // Moves to the next misspelt word and selects it in the control; false at the end of the
    // text. Words the run was told to change every time are changed on the way.
    bool Next();
    const std::u32string& CurrentWord() const { return m_word; }
    std::vector<std::u32string> Suggestions();

    void Ignore();
    void IgnoreAll();
    void Change(const std::u32string& replacement);
    void ChangeAll(const std::u32string& replacement);
    // False when the word list could not be written.
    bool Add();

    int GetChangeCount() const { return m_nChanges; }

private:
    void Replace(const WordSpan& span, const std::u32string& replacement);

    HunspellChecker& m_checker;
    TextControl& m_control;
    // Where the search goes on.
    size_t m_position = 0;
    std::optional<WordSpan> m_current;
    std::u32string m_word;
    std::map<std::u32string, std::u32string> m_changeAll;
    int m_nChanges = 0;
};

}  // namespace platform::spell
