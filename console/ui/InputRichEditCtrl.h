#pragma once

// The chat's input: Enter sends (whatever modifier is held; the key goes no further), at most
// 2048 characters, addresses detected as links, and the frame's spell checker linked to it when
// it gets the focus, its misspelt words marked with a wavy line. A right click opens its menu
// of Cut, Copy and Paste, whose commands go up to the main window.

#include <wx/menu.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/core/FrameSpellChecker.h"
#include "console/ui/AutoRichEditCtrl.h"

namespace console::ui {

class CInputRichEditCtrl : public CAutoRichEditCtrl, public ISpellCheckedInput {
public:
    static constexpr long kTextLimit = 2048;

    CInputRichEditCtrl(wxWindow* parent, wxWindowID id, std::weak_ptr<CFrameSpellChecker> spelling);
    ~CInputRichEditCtrl() override;

    // What Enter does (the page's or the group chat's send).
    void SetSendHandler(std::function<void()> send) { m_send = std::move(send); }
    // The text changed (typed, pasted or inserted).
    void SetChangeHandler(std::function<void()> changed) { m_changed = std::move(changed); }

    // The words shown as misspelt.
    std::vector<std::string> GetMarkedWords();
    // Empties the input; the formats for what is typed next stay.
    void Reset();
    // The font of the control and of what is typed into it, until a format changes it.
    void SetTypingFont(const wxFont& font);

    void Paste() override;

    // The input's context menu.
    static std::unique_ptr<wxMenu> BuildContextMenu();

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

protected:
    void PaintAboveContent(wxDC& dc) override;

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnTextChanged();
    // Room for more text: the limit less what is there, plus what the selection would free.
    long Room();
    void InsertLimited(const wxString& text);

    std::weak_ptr<CFrameSpellChecker> m_spelling;
    platform::spell::HunspellChecker* m_pChecker = nullptr;
    std::vector<platform::spell::WordSpan> m_misspelt;
    std::function<void()> m_send;
    std::function<void()> m_changed;
    bool m_bMarking = false;
    // The context menu, made at its first showing and kept while the input lives.
    std::unique_ptr<wxMenu> m_pMenu;
};

}  // namespace console::ui
