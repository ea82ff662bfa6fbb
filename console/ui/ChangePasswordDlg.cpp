/*
 * Builds the dialog at fixed places in dialog units and passes both entries to the submit function
 * when "Submit" is pressed. The controls are made first, and the header band then moves them down
 * to make room for itself. The dialog does not compare or check the entries: it ends only when the
 * submit function returns true.
 */
#include "console/ui/ChangePasswordDlg.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include "common/StringUtil.h"
#include "console/ui/DialogResult.h"
#include "console/ui/Pictures.h"

namespace console::ui {

namespace {

constexpr int kNewPasswordId = 1039;
constexpr int kRetypedId = 1040;

}  // namespace

CChangePasswordDlg::CChangePasswordDlg(wxWindow* parent, IConsoleUi::PasswordSubmit submit)
    : wxDialog(parent, wxID_ANY, "Change Password"), m_submit(std::move(submit)) {
    // Kept in pixels because the final height is worked out from it: this height plus the
    // header's.
    const wxSize client = ConvertDialogToPixels(wxSize(200, 64));
    SetClientSize(client);
    new wxStaticText(this, wxID_ANY, "New Password:", ConvertDialogToPixels(wxPoint(7, 9)));
    new wxStaticText(this, wxID_ANY, "Retype New Password:", ConvertDialogToPixels(wxPoint(7, 27)));
    const auto field = [this](int id, int y) {
        return new wxTextCtrl(this, id, wxEmptyString, ConvertDialogToPixels(wxPoint(86, y)),
                              ConvertDialogToPixels(wxSize(107, 12)), wxTE_PASSWORD);
    };
    // The Tab key follows the order in which the controls are made: new password, retyped
    // password, "Submit", "Close".
    m_pNewPassword = field(kNewPasswordId, 7);
    m_pRetyped = field(kRetypedId, 25);
    auto* submitButton =
        new wxButton(this, wxID_OK, "Submit", ConvertDialogToPixels(wxPoint(89, 44)),
                     ConvertDialogToPixels(wxSize(50, 14)));
    new wxButton(this, wxID_CANCEL, "Close", ConvertDialogToPixels(wxPoint(143, 44)),
                 ConvertDialogToPixels(wxSize(50, 14)));
    submitButton->SetDefault();
    SetEscapeId(wxID_CANCEL);
    // The event is not skipped, so wxDialog's own handling of wxID_OK, which would close the
    // dialog at once, does not run.
    submitButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });

    m_pHeader = new CDialogHeader();
    m_pHeader->SetTitle("Change Password");
    m_pHeader->SetDescription("Please enter your new password");
    m_pHeader->SetIcon(Picture(PictureId::kConsole));
    // The header is attached and the controls shifted only once they all exist; a control made
    // after this would keep its place under the band.
    m_pHeader->AttachToDialog(this);
    m_pHeader->ShiftDialogControls(this);
    // The band grew the window by its height; the controls below it keep their whole area on
    // a desktop whose window frame is not counted before the dialog is shown.
    SetClientSize(client.x, client.y + m_pHeader->GetHeaderHeight());
    m_pNewPassword->SetFocus();
}

void CChangePasswordDlg::OnOK() {
    // Without a submit function nothing happens and the dialog stays open. After a refusal both
    // fields keep their text.
    if (m_submit && m_submit(qm::FromUtf8(m_pNewPassword->GetValue().utf8_string()),
                             qm::FromUtf8(m_pRetyped->GetValue().utf8_string()))) {
        FinishDialog(*this, wxID_OK);
    }
}

}  // namespace console::ui
