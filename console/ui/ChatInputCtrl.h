#pragma once

// The text input a chat window types in: a multi-line text control that the frame's spell
// checker marks as the agent types (a wavy underline on each misspelt word). It links the checker
// to itself when it gets the focus and lets go of it when it is destroyed.

#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "console/core/FrameSpellChecker.h"

namespace console::ui {

class CChatInputCtrl : public wxTextCtrl, public ISpellCheckedInput {
public:
    CChatInputCtrl(wxWindow* parent, wxWindowID id, std::weak_ptr<CFrameSpellChecker> spelling);
    ~CChatInputCtrl() override;

    // The words shown as misspelt, read back from the control.
    std::vector<std::string> GetMarkedWords();

    // IChatInput.
    void ReplaceSelection(const std::u16string& text) override;
    void SetFocus() override;

    // platform::spell::TextControl.
    std::u32string GetSpellText() override;
    size_t GetSpellCaret() override;
    void MarkMisspellings(const std::vector<platform::spell::WordSpan>& words) override;
    void SelectSpan(const platform::spell::WordSpan& span) override;
    void ReplaceSpan(const platform::spell::WordSpan& span, const std::u32string& text) override;
    void OnSpellCheckerLinked(platform::spell::HunspellChecker* checker) override;

private:
    void Recheck();

    std::weak_ptr<CFrameSpellChecker> m_spelling;
    platform::spell::HunspellChecker* m_pChecker = nullptr;
};

}  // namespace console::ui
