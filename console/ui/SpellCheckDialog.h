#pragma once

// The check dialog of "Check Spelling...": the linked input's misspelt words one at a time, from
// its start, each selected in the input, with the suggestions and the answers Ignore, Ignore All,
// Change, Change All, Add and Close. It closes by itself after the last word.

#include <wx/dialog.h>

#include <functional>
#include <memory>

#include "console/core/FrameSpellChecker.h"
#include "platform/spell/CheckSession.h"

class wxListBox;
class wxStaticText;
class wxTextCtrl;

namespace console::ui {

class CSpellCheckDialog : public wxDialog {
public:
    enum ButtonId {
        kIgnore = wxID_HIGHEST + 700,
        kIgnoreAll,
        kChange,
        kChangeAll,
        kAdd,
        kSuggest,
    };

    CSpellCheckDialog(wxWindow* parent, platform::spell::HunspellChecker& checker,
                      platform::spell::TextControl& control);

    // False when nothing is misspelt: the dialog then has nothing to show.
    bool Start();
    int GetChangeCount() const { return m_session.GetChangeCount(); }
    std::string GetWord() const;
    std::vector<std::string> GetSuggestions() const;
    // Picks a suggestion as a click in the list does.
    void SelectSuggestion(int index);
    // Presses one of the dialog's buttons.
    void Press(int id);

private:
    void ShowWord();
    void FillSuggestions();
    void Advance();
    std::u32string Replacement() const;

    platform::spell::HunspellChecker& m_checker;
    platform::spell::CheckSession m_session;
    wxStaticText* m_pWord = nullptr;
    wxTextCtrl* m_pChangeTo = nullptr;
    wxListBox* m_pSuggestions = nullptr;
};

// Runs the dialog modally on the control; the number of changes made. nothingFound runs instead
// when the text has no misspelt word.
int RunSpellCheckDialog(wxWindow* parent, platform::spell::HunspellChecker& checker,
                        platform::spell::TextControl& control,
                        const std::function<void()>& nothingFound);

// The frame's spell checker on Hunspell: the user's word list "UserWords.dic" in the data folder
// (with its trailing "/"), the program folder's dictionaries, and this dialog for the checks, over
// the parent window.
std::shared_ptr<CFrameSpellChecker> MakeFrameSpellChecker(wxWindow& parent, CSettings& settings,
                                                          const std::string& dataFolder,
                                                          std::function<void()> nothingFound);

}  // namespace console::ui
