/*
 * Asks for the first message of a chat and closes with OK only when some text was entered. The
 * controls are laid out as if there were no header; the header is then attached and the controls
 * are moved below it. OnOK stores the text, and either refuses it through the callback or ends the
 * dialog.
 */
#include "console/ui/EngageDlg.h"

#include <wx/button.h>

#include <wx/stattext.h>
#include "console/ui/DialogResult.h"

#include "console/ui/Pictures.h"

namespace console::ui {

namespace {

constexpr int kMessageId = 1017;

}  // namespace

CEngageDlg::CEngageDlg(wxWindow* parent, std::function<void(const std::string&)> info)
    : wxDialog(parent, wxID_ANY, "Open a Chat Window"), m_info(std::move(info)) {
    SetClientSize(ConvertDialogToPixels(wxSize(179, 89)));
    new wxStaticText(this, wxID_ANY, "Message:", ConvertDialogToPixels(wxPoint(7, 7)));
    m_pEdit = new wxTextCtrl(this, kMessageId, wxEmptyString, ConvertDialogToPixels(wxPoint(7, 20)),
                             ConvertDialogToPixels(wxSize(163, 41)),
                             wxTE_MULTILINE | wxVSCROLL | wxBORDER_SUNKEN);
    auto* ok = new wxButton(this, wxID_OK, "OK", ConvertDialogToPixels(wxPoint(44, 69)),
                            ConvertDialogToPixels(wxSize(50, 14)));
    new wxButton(this, wxID_CANCEL, "Cancel", ConvertDialogToPixels(wxPoint(97, 69)),
                 ConvertDialogToPixels(wxSize(50, 14)));
    ok->SetDefault();
    // The handler does not skip the event, so wx's own OK handling does not close the dialog when
    // the message is refused.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });

    m_pHeader = new CDialogHeader();
    m_pHeader->SetTitle("Chat Information");
    m_pHeader->SetDescription("Enter the initial message");
    m_pHeader->SetIcon(Picture(PictureId::kConsole));
    m_pHeader->AttachToDialog(this);
    m_pHeader->ShiftDialogControls(this);
    m_pEdit->SetFocus();
}

void CEngageDlg::OnOK() {
    m_strMessage = m_pEdit->GetValue().utf8_string();
    // Only a text with no characters is refused; a single space passes.
    if (m_strMessage.empty()) {
        if (m_info) {
            m_info(
                "Please enter your message.\n\nIf you do not want to continue, choose 'Cancel'.");
        }
        return;
    }
    FinishDialog(*this, wxID_OK);
}

}  // namespace console::ui
