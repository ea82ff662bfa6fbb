/*
 * Steps through the misspelt words of a text control in a dialog. The check session finds the
 * words and carries out the answers; the dialog shows the current word, turns a button press into
 * a session call and then moves to the next word. Start has to run before the dialog is shown,
 * because it fetches the first word. The free functions at the end wrap this into a modal run and
 * plug that run into the frame's spell checker.
 */
#include "console/ui/SpellCheckDialog.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/StringUtil.h"
#include "console/core/TextHelpers.h"
#include "platform/spell/HunspellChecker.h"

namespace console::ui {

namespace {

// UTF-8 is the bridge between the session's UTF-32 text and the controls' wxString; Replacement
// goes the other way.
wxString ToWx(const std::u32string& text) {
    return wxString::FromUTF8(qm::ToUtf8(text));
}

}  // namespace

CSpellCheckDialog::CSpellCheckDialog(wxWindow* parent, platform::spell::HunspellChecker& checker,
                                     platform::spell::TextControl& control)
    : wxDialog(parent, wxID_ANY, "Check Spelling", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "SpellCheckDialog"),
      m_checker(checker),
      m_session(checker, control) {
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* fields = new wxBoxSizer(wxVERTICAL);
    fields->Add(new wxStaticText(this, wxID_ANY, "Not in dictionary:"), 0, wxBOTTOM, 2);
    m_pWord = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_pWord->SetFont(m_pWord->GetFont().Bold());
    fields->Add(m_pWord, 0, wxBOTTOM, 8);
    fields->Add(new wxStaticText(this, wxID_ANY, "Change to:"), 0, wxBOTTOM, 2);
    m_pChangeTo = new wxTextCtrl(this, wxID_ANY);
    fields->Add(m_pChangeTo, 0, wxEXPAND | wxBOTTOM, 8);
    fields->Add(new wxStaticText(this, wxID_ANY, "Suggestions:"), 0, wxBOTTOM, 2);
    m_pSuggestions = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(220, 140));
    fields->Add(m_pSuggestions, 1, wxEXPAND);
    outer->Add(fields, 1, wxEXPAND | wxALL, 10);

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    const std::pair<int, const char*> labels[] = {
        {kIgnore, "&Ignore"},  {kIgnoreAll, "I&gnore All"},
        {kChange, "&Change"},  {kChangeAll, "Change A&ll"},
        {kAdd, "&Add"},        {kSuggest, "&Suggest"},
        {wxID_CANCEL, "Close"}};
    for (const auto& [id, label] : labels) {
        buttons->Add(new wxButton(this, id, label), 0, wxEXPAND | wxBOTTOM, 4);
    }
    outer->Add(buttons, 0, wxALL, 10);
    SetSizerAndFit(outer);

    m_pSuggestions->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        SelectSuggestion(m_pSuggestions->GetSelection());
    });
    // Press takes the text from the field, not from the list, so this relies on the selection
    // event having put the suggestion there.
    m_pSuggestions->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { Press(kChange); });
    // Button clicks are command events, which travel up from the button to the dialog, so one
    // handler serves them all. Close is skipped so that wxDialog's own handling still ends the
    // dialog.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        if (event.GetId() == wxID_CANCEL) {
            event.Skip();
            return;
        }
        Press(event.GetId());
    });
}

bool CSpellCheckDialog::Start() {
    if (!m_session.Next()) {
        return false;
    }
    ShowWord();
    return true;
}

std::string CSpellCheckDialog::GetWord() const {
    return qm::ToUtf8(m_session.CurrentWord());
}

std::vector<std::string> CSpellCheckDialog::GetSuggestions() const {
    std::vector<std::string> suggestions;
    for (unsigned i = 0; i < m_pSuggestions->GetCount(); ++i) {
        suggestions.push_back(m_pSuggestions->GetString(i).utf8_string());
    }
    return suggestions;
}

void CSpellCheckDialog::ShowWord() {
    // The word is shown as written, an "&" in it too.
    m_pWord->SetLabelText(ToWx(m_session.CurrentWord()));
    m_pSuggestions->Clear();
    // The word itself is the starting text, so Change without an edit or a suggestion puts the
    // same word back. ChangeValue, unlike SetValue, sends no text event.
    m_pChangeTo->ChangeValue(ToWx(m_session.CurrentWord()));
    // Without "always suggest" the suggestions wait for the Suggest button.
    if (m_checker.GetAlwaysSuggest()) {
        FillSuggestions();
    }
    // The new word may be wider or narrower than the last, and its label has to be placed again.
    Layout();
}

void CSpellCheckDialog::FillSuggestions() {
    m_pSuggestions->Clear();
    for (const std::u32string& suggestion : m_session.Suggestions()) {
        m_pSuggestions->Append(ToWx(suggestion));
    }
    // The first suggestion goes straight into the "Change to" field. When there are none, the call
    // does nothing and the field keeps its text.
    SelectSuggestion(0);
}

void CSpellCheckDialog::SelectSuggestion(int index) {
    // The list reports -1 when nothing is selected; with three suggestions, 0 to 2 pass. The sign
    // is tested before the cast, which would turn -1 into a huge number.
    if (index >= 0 && static_cast<unsigned>(index) < m_pSuggestions->GetCount()) {
        m_pSuggestions->SetSelection(index);
        m_pChangeTo->ChangeValue(m_pSuggestions->GetString(static_cast<unsigned>(index)));
    }
}

// Reads the field as it stands, so text typed by the user wins over the suggestion selected in the
// list.
std::u32string CSpellCheckDialog::Replacement() const {
    return qm::Utf8ToUtf32(m_pChangeTo->GetValue().utf8_string());
}

// EndModal may only be called on a dialog that runs modally. One driven through Press without
// ShowModal just stays on its last word.
void CSpellCheckDialog::Advance() {
    if (m_session.Next()) {
        ShowWord();
    } else if (IsModal()) {
        EndModal(wxID_OK);
    }
}

void CSpellCheckDialog::Press(int id) {
    switch (id) {
        case kIgnore:
            m_session.Ignore();
            break;
        case kIgnoreAll:
            m_session.IgnoreAll();
            break;
        case kChange:
            m_session.Change(Replacement());
            break;
        case kChangeAll:
            m_session.ChangeAll(Replacement());
            break;
        case kAdd:
            m_session.Add();
            break;
        case kSuggest:
            // Asking for suggestions answers nothing: the return skips Advance, so the same word
            // stays current.
            FillSuggestions();
            return;
        default:
            return;
    }
    Advance();
}

int RunSpellCheckDialog(wxWindow* parent, platform::spell::HunspellChecker& checker,
                        platform::spell::TextControl& control,
                        const std::function<void()>& nothingFound) {
    CSpellCheckDialog dialog(parent, checker, control);
    if (!dialog.Start()) {
        if (nothingFound) {
            nothingFound();
        }
        return 0;
    }
    // How the dialog ended does not matter: changes made before Close count as much as those of a
    // run to the last word.
    dialog.ShowModal();
    return dialog.GetChangeCount();
}

std::shared_ptr<CFrameSpellChecker> MakeFrameSpellChecker(wxWindow& parent, CSettings& settings,
                                                          const std::string& dataFolder,
                                                          std::function<void()> nothingFound) {
    // The lambda builds the checker when it is called, not here. It holds the parent by reference,
    // so that window has to outlive its use, while the data folder and the callback are its own
    // copies.
    return std::make_shared<CFrameSpellChecker>(
        settings, [&parent, dataFolder, nothingFound = std::move(nothingFound)] {
            auto checker = std::make_unique<platform::spell::HunspellChecker>(
                platform::spell::HunspellChecker::Locations{GetProgramFolder(),
                                                            dataFolder + "UserWords.dic"});
            checker->SetCheckDialog([&parent, nothingFound](platform::spell::HunspellChecker& with,
                                                            platform::spell::TextControl& on) {
                return RunSpellCheckDialog(&parent, with, on, nothingFound);
            });
            return checker;
        });
}

}  // namespace console::ui
