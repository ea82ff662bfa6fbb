#pragma once

// The spell checker on Hunspell.
//
// Dictionaries: a main dictionary is a Hunspell pair "<base>.aff" and "<base>.dic". A path ending
// in ".lex" (the console's default "SpellUS.lex") names the pair of the same base name beside it,
// and the system's en_US dictionary when there is none; a path ending in ".aff" or ".dic" names
// its pair; any other path is taken as the base name. A relative main path is taken in the
// program folder.
//
// Word lists: a custom dictionary is a UTF-8 text of one word a line. A relative path is taken in
// the user's data folder. The user's own word list (given at construction) is always read; words
// the user adds go to the first custom dictionary opened, or to that list when none was, which is
// created (with its folder) as needed.
//
// With no main dictionary open nothing is checked: no word is marked, the check dialog finds
// nothing.
//
// Used on the user-interface thread only.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/spell/SpellChecker.h"
#include "platform/spell/Tokenizer.h"

class Hunspell;

namespace platform::spell {

class HunspellChecker : public SpellChecker {
public:
    struct Locations {
        std::string programFolder;
        std::string userWordList;
        // Where the system's Hunspell dictionaries are.
        std::string systemFolder = "/usr/share/hunspell";
    };

    explicit HunspellChecker(Locations locations);
    ~HunspellChecker() override;
    HunspellChecker(const HunspellChecker&) = delete;
    HunspellChecker& operator=(const HunspellChecker&) = delete;

    // SpellChecker.
    bool OpenDictionary(const std::string& path) override;
    bool OpenCustomDictionary(const std::string& path) override;
    void SetCheckSpellingAsYouType(bool on) override { m_bCheckAsYouType = on; }
    void SetAlwaysSuggest(bool on) override { m_bAlwaysSuggest = on; }
    void SetSuggestFromMainDictionariesOnly(bool on) override { m_bSuggestFromMainOnly = on; }
    void SetIgnoreWordsInUppercase(bool on) override { m_rules.uppercase = on; }
    void SetIgnoreWordsWithNumbers(bool on) override { m_rules.numbers = on; }
    void SetIgnoreInternetAndFileAddresses(bool on) override { m_rules.addresses = on; }
    void SetCapitalizeSentence(bool on) override { m_bCapitalizeSentence = on; }
    void SetUnderlineCurrentlyTypedWord(bool on) override { m_bUnderlineTypedWord = on; }
    void SetLinkedTextControl(TextControl* control) override;
    int CheckTextControl(int owner) override;

    // The check dialog that CheckTextControl runs on the linked control; it answers the number of
    // changes made.
    using CheckDialog = std::function<int(HunspellChecker&, TextControl&)>;
    void SetCheckDialog(CheckDialog dialog) { m_checkDialog = std::move(dialog); }

    TextControl* GetLinkedTextControl() const { return m_pLinked; }
    // The main dictionaries that opened, as Hunspell pairs ("<base>.aff").
    const std::vector<std::string>& GetOpenDictionaries() const { return m_dictionaryNames; }
    // Where added words go.
    std::string GetAddTarget() const;
    bool IsChecking() const { return !m_dictionaries.empty(); }
    bool GetAlwaysSuggest() const { return m_bAlwaysSuggest; }

    bool IsCorrect(const std::u32string& word);
    std::vector<std::u32string> Suggest(const std::u32string& word);
    // The misspelt words of a text, after the ignore rules; none when nothing is checked.
    std::vector<WordSpan> FindMisspellings(const std::u32string& text);
    // What the linked control shows as you type: the misspellings, less the word at the caret
    // unless the typed word is underlined too; none when checking as you type is off.
    std::vector<WordSpan> MarksAsYouType(const std::u32string& text, size_t caret);
    // Marks the control again; a control calls it when its text changed.
    void Recheck(TextControl& control);

    // Kept in the word list and accepted from now on; false when the list could not be written
    // (the word is still accepted in this run).
    bool AddWord(const std::u32string& word);
    // Accepted for the rest of this run.
    void IgnoreAll(const std::u32string& word);

private:
    struct Dictionary;
    std::optional<std::pair<std::string, std::string>> DictionaryFiles(const std::string& path);
    void RecheckLinked();
    bool InWordLists(const std::u32string& word) const;

    Locations m_locations;
    std::vector<std::unique_ptr<Dictionary>> m_dictionaries;
    std::vector<std::string> m_dictionaryNames;
    std::vector<std::string> m_customFiles;
    // Words of the lists and of this run's "Ignore All", as written and in lower case.
    std::set<std::u32string> m_customWords;
    std::set<std::u32string> m_ignoredWords;
    IgnoreRules m_rules;
    bool m_bCheckAsYouType = true;
    bool m_bAlwaysSuggest = true;
    bool m_bSuggestFromMainOnly = false;
    bool m_bCapitalizeSentence = false;
    bool m_bUnderlineTypedWord = false;
    TextControl* m_pLinked = nullptr;
    CheckDialog m_checkDialog;
};

}  // namespace platform::spell
