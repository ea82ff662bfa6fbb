/*
 * Builds a small modal dialog with three buttons and turns the one pressed into a number or
 * nothing. Both real choices close it with wxID_OK through Choose, so the type, not the result
 * code, tells them apart.
 */
#include "console/ui/BlockVisitorDlg.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include "console/ui/DialogResult.h"
#include "console/ui/ModalHost.h"

namespace console::ui {

namespace {

constexpr int kChatting = wxID_OK;
constexpr int kMonitoring = 3;

}  // namespace

CBlockVisitorDlg::CBlockVisitorDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Block Visitor") {
    SetClientSize(ConvertDialogToPixels(wxSize(258, 47)));
    // Positions and sizes are in dialog units, so the layout follows the dialog's font.
    new wxStaticText(this, 1002, "Choose what you want to block the visitor from:",
                     ConvertDialogToPixels(wxPoint(7, 7)));
    auto button = [this](int id, const char* text, int x, int width) {
        return new wxButton(this, id, text, ConvertDialogToPixels(wxPoint(x, 26)),
                            ConvertDialogToPixels(wxSize(width, 14)));
    };
    wxButton* chatting = button(kChatting, "Chatting", 76, 50);
    wxButton* monitoring = button(kMonitoring, "Visitor Monitoring", 129, 72);
    button(wxID_CANCEL, "Cancel", 204, 47);
    chatting->SetDefault();
    chatting->SetFocus();
    SetEscapeId(wxID_CANCEL);
    chatting->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Choose(1); });
    monitoring->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Choose(2); });
}

void CBlockVisitorDlg::Choose(int type) {
    // Stored before closing, as the caller reads it once the modal run ends.
    m_nBlockType = type;
    FinishDialog(*this, wxID_OK);
}

std::optional<int> RunBlockVisitorDialog(wxWindow* parent) {
    CBlockVisitorDlg dialog(parent);
    // An OK result with the type still at -1 counts as no choice too.
    if (ModalHost().ShowModal(dialog) != wxID_OK || dialog.GetBlockType() < 1) {
        return std::nullopt;
    }
    return dialog.GetBlockType();
}

}  // namespace console::ui
