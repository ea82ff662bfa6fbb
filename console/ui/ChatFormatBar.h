#pragma once

// The formatting bar over a chat input, as the chat pages and the agents' group chat have it:
// the font and size lists, the colour picker, the bold, italic and underline toggles and the
// emoticons button, each acting on the input's selection (or what is typed next) and then
// giving the input the focus; and the bar following the selection's format.

#include <wx/bmpbuttn.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/tglbtn.h>

#include <functional>
#include <string>
#include <vector>

namespace console::ui {

class CAutoRichEditCtrl;

class CChatFormatBar {
public:
    // Control ids, the same in every window that has the bar.
    enum : int {
        kFontId = 130,
        kColorId = 131,
        kBoldId = 133,
        kItalicId = 134,
        kUnderlineId = 135,
        kFontSizeId = 136,
        kEmoticonsId = 137,
    };

    // The bar's controls as children of the parent, over the input; command(id) runs when one of
    // them is used (the owner decides, then calls Apply).
    void Create(wxWindow* parent, CAutoRichEditCtrl& input, const std::vector<const char*>& sizes,
                const wxFont& smallFont, std::function<void(int id)> command);

    // What the control of that id does to the input (the emoticons button's is the owner's own).
    void Apply(int id);
    // The bar shows the input's selection: its face, colour and effects (a toggle that is being
    // used keeps its state).
    void Sync();
    // The font list's face, the first size, the window text's colour: the bar at its start.
    void SelectDefaults(const std::string& face);

    // Places the bar's controls from their left edge at the height y.
    void Place(int y, int comboHeight);

    wxBitmapButton& EmoticonsButton() { return *m_btnEmoticons; }
    wxChoice& FontList() { return *m_cmbFont; }

private:
    void Toggle(bool& guard, wxBitmapToggleButton* button, void (CAutoRichEditCtrl::*flip)(),
                bool (CAutoRichEditCtrl::*state)());

    CAutoRichEditCtrl* m_pInput = nullptr;
    wxChoice* m_cmbFont = nullptr;
    wxChoice* m_cmbFontSize = nullptr;
    wxColourPickerCtrl* m_wndColor = nullptr;
    wxBitmapToggleButton* m_btnBold = nullptr;
    wxBitmapToggleButton* m_btnItalic = nullptr;
    wxBitmapToggleButton* m_btnUnderline = nullptr;
    wxBitmapButton* m_btnEmoticons = nullptr;
    bool m_bUpdatingBold = false;
    bool m_bUpdatingItalic = false;
    bool m_bUpdatingUnderline = false;
};

}  // namespace console::ui
