/*
 * Makes the formatting controls as children of the owner's window and links them to one rich-text
 * input. A used control only reports its id through the command function; the owner then calls
 * Apply, which changes the input's selection, while Sync carries the selection's format back to
 * the controls. Create must come before the other methods, which use the control pointers without
 * testing them. A flag for each toggle keeps Sync from touching a button while its own change is
 * under way.
 */
#include "console/ui/ChatFormatBar.h"

#include <wx/fontenum.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>

#include "console/ui/AutoRichEditCtrl.h"
#include "console/ui/ChatPictures.h"
#include "console/ui/WxText.h"

namespace console::ui {

namespace {

// The faces the font list offers: the scalable fonts and the input's own face, sorted. Where
// Arial is not installed another font stands in for it on this screen, but the text still
// carries Arial to the visitor and the other agents, so the list shows it.
const wxArrayString& FontFaces() {
    // The fonts are listed once, at the first use, and shared by every bar: a font installed later
    // does not appear until the program is started again.
    static const wxArrayString faces = [] {
        wxArrayString names = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, false);
        // The search ignores case, so an "arial" already in the list is not added twice.
        if (names.Index("Arial", false) == wxNOT_FOUND) {
            names.Add("Arial");
        }
        names.Sort();
        return names;
    }();
    return faces;
}

// The chosen size in points, or 0 when none is chosen, since atoi gives 0 for an empty string.
int SelectedPoints(wxChoice& sizes) {
    return std::atoi(sizes.GetStringSelection().utf8_string().c_str());
}

}  // namespace

void CChatFormatBar::Create(wxWindow* parent, CAutoRichEditCtrl& input,
                            const std::vector<const char*>& sizes, const wxFont& smallFont,
                            std::function<void(int id)> command) {
    // Only the pointer is kept, so the input must outlive the bar's use.
    m_pInput = &input;
    auto toggle = [&](int id, int picture) {
        // Borderless: the toolkit's button padding leaves no room for the picture at 20 x 20.
        auto* made = new wxBitmapToggleButton(parent, id, ChatStripPicture(191, picture),
                                              wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        // The handler keeps its own copies of the command and the id, because it runs long after
        // Create has returned.
        made->Bind(wxEVT_TOGGLEBUTTON, [command, id](wxCommandEvent&) { command(id); });
        return made;
    };
    m_btnBold = toggle(kBoldId, 0);
    m_btnItalic = toggle(kItalicId, 1);
    m_btnUnderline = toggle(kUnderlineId, 2);
    m_btnEmoticons = new wxBitmapButton(parent, kEmoticonsId, ChatStripPicture(191, 3),
                                        wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_btnEmoticons->Bind(wxEVT_BUTTON, [command](wxCommandEvent&) { command(kEmoticonsId); });
    m_wndColor = new wxColourPickerCtrl(parent, kColorId,
                                        wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    m_wndColor->Bind(wxEVT_COLOURPICKER_CHANGED,
                     [command](wxColourPickerEvent&) { command(kColorId); });
    m_cmbFont = new wxChoice(parent, kFontId, wxDefaultPosition, wxDefaultSize, FontFaces());
    m_cmbFont->Bind(wxEVT_CHOICE, [command](wxCommandEvent&) { command(kFontId); });
    m_cmbFontSize = new wxChoice(parent, kFontSizeId);
    m_cmbFontSize->SetFont(smallFont);
    for (const char* size : sizes) {
        m_cmbFontSize->Append(size);
    }
    m_cmbFontSize->Bind(wxEVT_CHOICE, [command](wxCommandEvent&) { command(kFontSizeId); });
}

// Setting these controls from code sends no events, so the command does not run and the input's
// format is left as it was. A face missing from the list leaves the earlier choice.
void CChatFormatBar::SelectDefaults(const std::string& face) {
    m_wndColor->SetColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    const int index = m_cmbFont->FindString(FromUtf8(face));
    if (index != wxNOT_FOUND) {
        m_cmbFont->SetSelection(index);
    }
    m_cmbFontSize->SetSelection(0);
}

// The x positions are fixed, with 2 pixels between the first groups: the font list ends at 24 +
// 150 = 174 and the sizes start at 176, end at 221, and the colour starts at 223. The four buttons
// from 257 on touch, 20 apart, and end at 337. A changed width means moving everything to its
// right.
void CChatFormatBar::Place(int y, int comboHeight) {
    m_cmbFont->SetSize(24, y, 150, comboHeight);
    m_cmbFontSize->SetSize(176, y, 45, comboHeight);
    m_wndColor->SetSize(223, y, 32, 20);
    m_btnBold->SetSize(257, y, 20, 20);
    m_btnItalic->SetSize(277, y, 20, 20);
    m_btnUnderline->SetSize(297, y, 20, 20);
    m_btnEmoticons->SetSize(317, y, 20, 20);
}

void CChatFormatBar::Toggle(bool& guard, wxBitmapToggleButton* button,
                            void (CAutoRichEditCtrl::*flip)(), bool (CAutoRichEditCtrl::*state)()) {
    // Guards against a second entry while the flip is still running; Sync tests the same flag.
    if (guard) {
        return;
    }
    guard = true;
    (m_pInput->*flip)();
    m_pInput->SetFocus();
    // The button takes the state the input reports after the flip, not the one the click gave it,
    // so the two cannot disagree if the flip had no effect.
    button->SetValue((m_pInput->*state)());
    button->Refresh();
    guard = false;
}

void CChatFormatBar::Apply(int id) {
    switch (id) {
        case kBoldId:
            Toggle(m_bUpdatingBold, m_btnBold, &CAutoRichEditCtrl::ToggleBold,
                   &CAutoRichEditCtrl::IsBold);
            break;
        case kItalicId:
            Toggle(m_bUpdatingItalic, m_btnItalic, &CAutoRichEditCtrl::ToggleItalic,
                   &CAutoRichEditCtrl::IsItalic);
            break;
        case kUnderlineId:
            Toggle(m_bUpdatingUnderline, m_btnUnderline, &CAutoRichEditCtrl::ToggleUnderline,
                   &CAutoRichEditCtrl::IsUnderline);
            break;
        case kColorId:
            m_pInput->SetSelectionColor(m_wndColor->GetColour());
            m_pInput->SetFocus();
            break;
        case kFontId: {
            const wxString face = m_cmbFont->GetStringSelection();
            if (!face.empty()) {
                // At least 1, because a font needs a positive size and SelectedPoints gives 0 when
                // no size is chosen.
                const int points = std::max(1, SelectedPoints(*m_cmbFontSize));
                m_pInput->SetSelectionFont(wxFont(wxFontInfo(points).FaceName(face)));
                // Colour and size are applied again after the face, so that the text matches all
                // three controls whatever the font call set. A point is 20 twips: 10 points become
                // 200.
                m_pInput->SetSelectionColor(m_wndColor->GetColour());
                m_pInput->SetSelectionSizeTwips(points * 20);
            }
            m_pInput->SetFocus();
            break;
        }
        case kFontSizeId:
            m_pInput->SetSelectionSizeTwips(SelectedPoints(*m_cmbFontSize) * 20);
            m_pInput->SetFocus();
            break;
        // The emoticons button ends up here: it changes nothing in the input.
        default:
            break;
    }
}

// The size list is not updated here, so it keeps the last size chosen in it.
void CChatFormatBar::Sync() {
    const wxString face = FromUtf8(m_pInput->GetSelectionFontName());
    if (m_cmbFont->GetStringSelection() != face) {
        const int index = m_cmbFont->FindString(face);
        // A face that is not in the list, as pasted text may have, leaves the list at its former
        // choice.
        if (index != wxNOT_FOUND) {
            m_cmbFont->SetSelection(index);
        }
    }
    m_wndColor->SetColour(m_pInput->GetSelectionColor());
    if (!m_bUpdatingBold) {
        m_btnBold->SetValue(m_pInput->IsBold());
    }
    if (!m_bUpdatingItalic) {
        m_btnItalic->SetValue(m_pInput->IsItalic());
    }
    if (!m_bUpdatingUnderline) {
        m_btnUnderline->SetValue(m_pInput->IsUnderline());
    }
}

}  // namespace console::ui
