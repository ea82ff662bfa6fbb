/*
 * Holds the small dialogs for quick texts and their categories, the field that records a hot key,
 * and the object that runs these dialogs for its caller. A run copies the caller's values into the
 * dialog's public members, calls ShowMembers to put them into the controls, and shows the dialog
 * modally. OnOK moves the controls' contents back into the members and ends the dialog only if
 * they pass its checks. The caller then gets the result, or no value when the dialog ended
 * otherwise.
 */
#include "console/ui/QuickTextDialogs.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include "console/core/QuickTextMenu.h"
#include "console/ui/AcceleratorFilter.h"
#include "console/ui/BlockVisitorDlg.h"
#include "console/ui/DialogHeader.h"
#include "console/ui/DialogResult.h"
#include "console/ui/EngageDlg.h"
#include "console/ui/ModalHost.h"
#include "console/ui/Pictures.h"

namespace console::ui {

namespace {

constexpr int kNameId = 1020;
constexpr int kTextId = 1021;
constexpr int kTitleId = 1022;
constexpr int kResetId = 1028;
constexpr int kShareId = 1036;
constexpr int kHotKeyId = 1042;

// Positions and sizes are given in dialog units, so the layout scales with the dialog's font.
wxPoint Dlu(wxWindow* w, int x, int y) {
    return w->ConvertDialogToPixels(wxPoint(x, y));
}
wxSize DluSize(wxWindow* w, int cx, int cy) {
    return w->ConvertDialogToPixels(wxSize(cx, cy));
}

std::string Trimmed(const wxString& text) {
    // Trim changes the string it is called on, hence the copy; true trims the right end and false
    // the left.
    wxString copy = text;
    copy.Trim(true).Trim(false);
    return copy.utf8_string();
}

// Both dialogs call this after making their controls, since the controls must exist to be shifted
// for the band.
CDialogHeader* AttachHeader(wxDialog& dialog, const std::string& title,
                            const std::string& description) {
    // The window's title is the band's: a dialog without one is hard to find among windows.
    dialog.SetTitle(wxString::FromUTF8(title));
    auto* header = new CDialogHeader();
    header->SetTitle(title);
    header->SetDescription(description);
    header->SetIcon(Picture(PictureId::kConsole));
    header->AttachToDialog(&dialog);
    header->ShiftDialogControls(&dialog);
    return header;
}

}  // namespace

// Packs a key press into one number, with the key's code in the low byte and the modifier bits
// above it; 0 means no hot key.
uint32_t HotKeyFromKeyEvent(int wxKeyCode, bool shift, bool control, bool alt) {
    const unsigned key = VirtualKeyFromWx(wxKeyCode);
    // A modifier alone is no hot key: the field waits for the key that goes with it.
    if (key == 0 || key == 0x10 || key == 0x11 || key == 0x12) {
        return 0;
    }
    const unsigned modifiers = (shift ? 1u * kHotKeyShift : 0u) |
                               (control ? 1u * kHotKeyControl : 0u) | (alt ? 1u * kHotKeyAlt : 0u);
    // Key 0x41 with modifier bits of 3 gives 0x41 | 0x300 = 0x341.
    return key | (modifiers << 8);
}

// The two styles ask for Tab and Enter to come to this field as keys, where the dialog would
// otherwise use them to move the focus or press its default button.
CHotKeyCtrl::CHotKeyCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position,
                         const wxSize& size)
    : wxTextCtrl(parent, id, "None", position, size, wxTE_PROCESS_TAB | wxTE_PROCESS_ENTER) {
    Bind(wxEVT_KEY_DOWN, &CHotKeyCtrl::OnKeyDown, this);
    // The field shows the key's name; typed characters never reach it.
    Bind(wxEVT_CHAR, [](wxKeyEvent&) {});
}

// m_dwHotKey is the value and the text merely shows it. A hot key that has no text, as after
// Reset, shows as "None".
void CHotKeyCtrl::SetHotKey(uint32_t hotKey) {
    m_dwHotKey = hotKey;
    const std::string text = HotKeyText(hotKey);
    // ChangeValue sends no text event, unlike SetValue.
    ChangeValue(text.empty() ? wxString("None") : wxString::FromUTF8(text));
}

// The event is not skipped in either case, so the text control never edits its own text, even when
// the key is refused.
void CHotKeyCtrl::OnKeyDown(wxKeyEvent& event) {
    const uint32_t hotKey = HotKeyFromKeyEvent(event.GetKeyCode(), event.ShiftDown(),
                                               event.ControlDown(), event.AltDown());
    // A key that types (a plain one, or with Shift only) is refused: the field keeps what it had.
    if (console::IsUsableHotKey(hotKey)) {
        SetHotKey(hotKey);
    }
}

CQuickTextItemDlg::CQuickTextItemDlg(wxWindow* parent, InfoBox info,
                                     std::function<void(bool)> suspendHotKeys)
    : wxDialog(parent, wxID_ANY, wxEmptyString),
      m_info(std::move(info)),
      m_suspendHotKeys(std::move(suspendHotKeys)) {
    SetClientSize(DluSize(this, 203, 183));
    new wxStaticText(this, wxID_ANY, "Title:", Dlu(this, 7, 7));
    m_pTitle =
        new wxTextCtrl(this, kTitleId, wxEmptyString, Dlu(this, 7, 20), DluSize(this, 186, 14));
    new wxStaticText(this, 1025, "Text:", Dlu(this, 7, 39));
    m_pText = new wxTextCtrl(this, kTextId, wxEmptyString, Dlu(this, 7, 53), DluSize(this, 187, 45),
                             wxTE_MULTILINE | wxVSCROLL);
    new wxStaticText(this, wxID_ANY, "Press a new shortcut key (optional):", Dlu(this, 7, 102));
    m_pHotKey = new CHotKeyCtrl(this, kHotKeyId, Dlu(this, 7, 113), DluSize(this, 131, 14));
    auto* reset = new wxButton(this, kResetId, "Reset", Dlu(this, 144, 112), DluSize(this, 50, 14));
    m_pShare = new wxCheckBox(this, kShareId, "Share with other agents", Dlu(this, 7, 135),
                              DluSize(this, 93, 10));
    auto* ok = new wxButton(this, wxID_OK, "OK", Dlu(this, 37, 158), DluSize(this, 56, 16));
    new wxButton(this, wxID_CANCEL, "Cancel", Dlu(this, 109, 158), DluSize(this, 56, 16));
    ok->SetDefault();
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
    // 0 stands for no hot key, so this clears the shortcut, and the item is saved without one at
    // OK.
    reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_pHotKey->SetHotKey(0); });
    // Enter in the phrase presses OK, as in a one-line field.
    m_pText->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        // Enter with a modifier, such as Shift, goes on to the text control, and so does every
        // other key.
        if ((event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) &&
            !event.HasAnyModifiers()) {
            OnOK();
            return;
        }
        event.Skip();
    });
    m_pHeader = AttachHeader(*this, "Quick Text", "Enter the item details");
    // Hot keys are suspended for the dialog's whole life, so that a combination pressed for the
    // field does not set off the item that already has it.
    if (m_suspendHotKeys) {
        m_suspendHotKeys(true);
    }
}

// Resuming in the destructor pairs with the constructor's call whichever way the dialog ends,
// Cancel included.
CQuickTextItemDlg::~CQuickTextItemDlg() {
    if (m_suspendHotKeys) {
        m_suspendHotKeys(false);
    }
}

// The caller sets the members first and calls this before showing the dialog; otherwise the
// controls stay at their initial state.
void CQuickTextItemDlg::ShowMembers() {
    m_pTitle->ChangeValue(wxString::FromUTF8(m_strTitle));
    m_pText->ChangeValue(wxString::FromUTF8(m_strText));
    m_pShare->SetValue(m_bShare != 0);
    m_pHotKey->SetHotKey(m_dwHotKey);
    m_pTitle->SetFocus();
}

// The members are filled before the checks, so a refused entry changes them too, but the dialog
// stays open and the next OK reads the controls again. Only the title is trimmed: "  Hi " becomes
// "Hi", while the text is kept as typed.
void CQuickTextItemDlg::OnOK() {
    // A title of blanks alone would be dropped when the file is read again.
    m_strTitle = Trimmed(m_pTitle->GetValue());
    m_strText = m_pText->GetValue().utf8_string();
    m_bShare = m_pShare->GetValue() ? 1 : 0;
    if (m_strTitle.empty()) {
        m_info("Please enter the title of the item");
        return;
    }
    if (m_strText.empty()) {
        m_info("Please enter the item text");
        return;
    }
    // Read only after both checks have passed; until then the member keeps the hot key the caller
    // set.
    m_dwHotKey = m_pHotKey->GetHotKey();
    FinishDialog(*this, wxID_OK);
}

CQTCategoryDlg::CQTCategoryDlg(wxWindow* parent, InfoBox info)
    : wxDialog(parent, wxID_ANY, wxEmptyString), m_info(std::move(info)) {
    SetClientSize(DluSize(this, 158, 46));
    m_pName =
        new wxTextCtrl(this, kNameId, wxEmptyString, Dlu(this, 11, 7), DluSize(this, 135, 14));
    auto* ok = new wxButton(this, wxID_OK, "OK", Dlu(this, 27, 28), DluSize(this, 50, 14));
    new wxButton(this, wxID_CANCEL, "Cancel", Dlu(this, 80, 28), DluSize(this, 50, 14));
    ok->SetDefault();
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
    m_pHeader = AttachHeader(*this, "Category Information", "Enter the name of the category");
}

void CQTCategoryDlg::ShowMembers() {
    m_pName->ChangeValue(wxString::FromUTF8(m_strName));
    m_pName->SetFocus();
}

void CQTCategoryDlg::OnOK() {
    m_strName = Trimmed(m_pName->GetValue());
    // The name is trimmed first, so one of blanks alone counts as empty and is refused.
    if (m_strName.empty()) {
        m_info("Please enter the category name");
        return;
    }
    FinishDialog(*this, wxID_OK);
}

// info must be callable, since the dialogs use it without a test; suspendHotKeys and pushPage may
// be empty and are then passed over.
CQuickTextDialogs::CQuickTextDialogs(wxWindow* parent, InfoBox info,
                                     std::function<void(bool)> suspendHotKeys,
                                     std::function<void()> pushPage)
    : m_pParent(parent),
      m_info(std::move(info)),
      m_suspendHotKeys(std::move(suspendHotKeys)),
      m_pushPage(std::move(pushPage)) {}

std::optional<int> CQuickTextDialogs::RunBlockVisitorDlg() {
    return RunBlockVisitorDialog(m_pParent);
}

std::optional<std::string> CQuickTextDialogs::RunEngageDlg() {
    CEngageDlg dialog(m_pParent, m_info);
    // No value means the dialog was not ended with OK. The message is read here, before the local
    // dialog is destroyed.
    if (ModalHost().ShowModal(dialog) != wxID_OK) {
        return std::nullopt;
    }
    return dialog.GetMessage();
}

void CQuickTextDialogs::RunPushWebPageDlg() {
    if (m_pushPage) {
        m_pushPage();
    }
}

std::optional<std::string> CQuickTextDialogs::RunQTCategoryDlg(const std::string& name) {
    CQTCategoryDlg dialog(m_pParent, m_info);
    // The given name is where the field starts; after OK the same member holds the trimmed entry.
    dialog.m_strName = name;
    dialog.ShowMembers();
    if (ModalHost().ShowModal(dialog) != wxID_OK) {
        return std::nullopt;
    }
    return dialog.m_strName;
}

std::optional<tagQUICKTEXT> CQuickTextDialogs::RunQuickTextItemDlg(const tagQUICKTEXT& item) {
    CQuickTextItemDlg dialog(m_pParent, m_info, m_suspendHotKeys);
    // A new phrase starts shared; an existing one shows its own.
    const bool isNew = item.Title.empty() && item.Text.empty();
    dialog.m_strTitle = item.Title;
    dialog.m_strText = item.Text;
    dialog.m_bShare = isNew ? 1 : (item.Share ? 1 : 0);
    dialog.m_dwHotKey = item.Shortcut;
    dialog.ShowMembers();
    if (ModalHost().ShowModal(dialog) != wxID_OK) {
        return std::nullopt;
    }
    // Starting from a copy of the item keeps any field the dialog does not edit, and the caller's
    // item itself stays unchanged.
    tagQUICKTEXT result = item;
    result.Title = dialog.m_strTitle;
    result.Text = dialog.m_strText;
    result.Share = dialog.m_bShare != 0;
    result.Shortcut = dialog.m_dwHotKey;
    return result;
}

}  // namespace console::ui
