/*
 * Creates the one spell checker, fills it from the settings and moves it between chat inputs.
 * SetUpSpellChecker must succeed before LinkSpellChecker has an effect, and m_bReady records that.
 * The inputs are held as plain pointers that this class does not own, so each must be reported
 * through InputDestroyed before it goes away.
 */
#include "console/core/FrameSpellChecker.h"

#include "console/core/Settings.h"

namespace {

// Every non-empty piece of a "|"-separated list, in order.
template <typename Open>
void OpenEach(const std::string& list, Open open) {
    // Empty pieces are skipped: "a||b" opens a, then b. For the last piece end is the list's size,
    // so start moves past it and the loop stops.
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > start) {
            open(list.substr(start, end - start));
        }
        start = end + 1;
    }
}

}  // namespace

CFrameSpellChecker::CFrameSpellChecker(CSettings& settings, Factory create)
    : m_settings(settings), m_create(std::move(create)) {}

CFrameSpellChecker::~CFrameSpellChecker() {
    // Detaches the input while the checker still exists, since the member is destroyed after this
    // body.
    if (m_checker) {
        m_checker->SetLinkedTextControl(nullptr);
    }
}

void CFrameSpellChecker::SetUpSpellChecker(const std::string& programFolder) {
    // A second call changes nothing. When the factory returns null, m_checker stays empty and a
    // later call tries again.
    if (m_checker || !m_create) {
        return;
    }
    m_checker = m_create();
    if (!m_checker) {
        return;
    }
    platform::spell::SpellChecker& checker = *m_checker;
    const std::string dictionaries = m_settings.GetDictionary();
    // The fallback name is appended as it is, so programFolder must end with a separator.
    if (dictionaries.empty()) {
        checker.OpenDictionary(programFolder + "SpellUS.lex");
    } else {
        OpenEach(dictionaries,
                 [&checker](const std::string& path) { checker.OpenDictionary(path); });
    }
    OpenEach(m_settings.GetCustomDictionary(),
             [&checker](const std::string& path) { checker.OpenCustomDictionary(path); });
    checker.SetCheckSpellingAsYouType(m_settings.GetCheckAsType() != 0);
    checker.SetAlwaysSuggest(m_settings.GetAlwaysSuggest() != 0);
    checker.SetSuggestFromMainDictionariesOnly(m_settings.GetSuggestFrmMain() != 0);
    checker.SetIgnoreWordsInUppercase(m_settings.GetIgnoreUppercase() != 0);
    checker.SetIgnoreWordsWithNumbers(m_settings.GetIgnoreNumbers() != 0);
    checker.SetIgnoreInternetAndFileAddresses(m_settings.GetIgnoreInternet() != 0);
    checker.SetCapitalizeSentence(false);
    checker.SetUnderlineCurrentlyTypedWord(false);
    m_bReady = true;
}

void CFrameSpellChecker::LinkSpellChecker(console::ISpellCheckedInput* input) {
    // m_bReady also guarantees that m_checker is set, so the calls below need no check of their
    // own.
    if (input == nullptr || !m_bReady || input == m_pLinked) {
        return;
    }
    m_checker->SetLinkedTextControl(nullptr);
    m_checker->SetLinkedTextControl(input);
    m_pLinked = input;
}

void CFrameSpellChecker::InputDestroyed(console::ISpellCheckedInput* input) {
    if (input == nullptr) {
        return;
    }
    // One input can be both the linked and the default one, so both pointers are tested; one left
    // behind would dangle in GetActiveInputWnd.
    if (input == m_pLinked) {
        m_pLinked = nullptr;
        if (m_checker) {
            m_checker->SetLinkedTextControl(nullptr);
        }
    }
    if (input == m_pDefaultInput) {
        m_pDefaultInput = nullptr;
    }
}

console::IChatInput* CFrameSpellChecker::GetActiveInputWnd() const {
    if (m_pLinked != nullptr) {
        return m_pLinked;
    }
    return m_pDefaultInput;
}

void CFrameSpellChecker::CheckSpelling() {
    if (m_checker && GetActiveInputWnd() != nullptr) {
        m_checker->CheckTextControl(0);
    }
}
