/*
 * Collects a subject, an address and a comment, and posts them to the gateway through an HTTP
 * worker. OnSend checks the text, marks the dialog as sending and starts the post, and the answer
 * comes back through the dialog's message port to OnAnswer. That either ends the dialog or shows
 * the failure and lets the agent send again. One flag, together with the disabled Send button,
 * keeps a second post from starting while one is under way.
 */
#include "console/ui/SendFeedbackDlg.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "console/core/Settings.h"
#include "console/ui/DialogHeader.h"
#include "console/ui/ModalHost.h"
#include "console/ui/Pictures.h"
#include "console/workspace/Feedback.h"

namespace console::ui {

CSendFeedbackDlg::CSendFeedbackDlg(wxWindow* parent, CSettings& settings, std::string siteId)
    : wxDialog(parent, wxID_ANY, "Send Feedback", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      m_settings(settings),
      m_strSiteId(std::move(siteId)) {
    // The port's own event handler does nothing, because answers reach OnAnswer through the
    // callback given to Post.
    m_port = CMessagePort::Create(m_ui, [](Event&) { return 0; });

    m_pHeader = new CDialogHeader;
    m_pHeader->SetTitle("Send Feedback");
    m_pHeader->SetDescription("Please enter your comment or question below.");
    m_pHeader->SetIcon(IconPicture(PictureId::kConsole));
    m_pHeader->AttachToDialog(this);
    // The sizer keeps the band at its height (a window of no best size of its own gets none).
    m_pHeader->SetMinSize(wxSize(-1, m_pHeader->GetHeaderHeight()));

    const int gap = ConvertDialogToPixels(wxSize(7, 0)).x;
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_pHeader, 0, wxEXPAND);
    auto* fields = new wxFlexGridSizer(2, gap / 2, gap);
    fields->AddGrowableCol(1);
    fields->Add(new wxStaticText(this, wxID_ANY, "Subject:"), 0, wxALIGN_CENTER_VERTICAL);
    m_pSubject = new wxTextCtrl(this, 1003);
    fields->Add(m_pSubject, 1, wxEXPAND);
    fields->Add(new wxStaticText(this, wxID_ANY, "E-mail Address:"), 0, wxALIGN_CENTER_VERTICAL);
    m_pAddress = new wxTextCtrl(this, 1004);
    fields->Add(m_pAddress, 1, wxEXPAND);
    column->Add(fields, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
    column->Add(new wxStaticText(this, wxID_ANY, "Enter your feedback here:"), 0,
                wxLEFT | wxRIGHT | wxTOP, gap);
    m_pFeedback =
        new wxTextCtrl(this, 1005, wxString(), wxDefaultPosition,
                       ConvertDialogToPixels(wxSize(240, 90)), wxTE_MULTILINE | wxVSCROLL);
    // The limit of the field, kept as text arrives (a multi-line field of GTK has none).
    m_pFeedback->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        const std::string text = m_pFeedback->GetValue().ToStdString(wxConvUTF8);
        const std::string limited = workspace::LimitFeedbackText(text);
        if (limited.size() != text.size()) {
            // ChangeValue sends no text event, so this handler doesn't call itself again. It is
            // used only when the text was really shortened, since replacing the value disturbs the
            // caret, which then has to go to the end.
            m_pFeedback->ChangeValue(wxString::FromUTF8(limited));
            m_pFeedback->SetInsertionPointEnd();
        }
    });
    column->Add(m_pFeedback, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* send = new wxButton(this, wxID_OK, "Send");
    send->SetDefault();
    buttons->AddStretchSpacer();
    buttons->Add(send, 0, wxRIGHT, gap);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Close"), 0);
    column->Add(buttons, 0, wxEXPAND | wxALL, gap);
    SetSizerAndFit(column);
    m_pHeader->SetSize(GetClientSize().x, m_pHeader->GetHeaderHeight());

    // OnSend takes the button's event without skipping it, so the usual wxID_OK handling, which
    // would close the dialog at once, doesn't run. The Close button keeps its standard behaviour.
    Bind(wxEVT_BUTTON, &CSendFeedbackDlg::OnSend, this, wxID_OK);
    CentreOnParent();
    m_pFeedback->SetFocus();
}

// The callback given to Post holds a plain pointer to this dialog, so the port is closed before
// any member is destroyed. The members then go in reverse order: the worker, the port, the UI
// thread object.
CSendFeedbackDlg::~CSendFeedbackDlg() {
    // An answer that comes after the dialog has gone is dropped.
    m_port->Close();
}

void CSendFeedbackDlg::ShowBox(const std::string& text, long icon) {
    wxMessageDialog box(this, wxString::FromUTF8(text), "Quillmere", wxOK | icon);
    ModalHost().ShowModal(box);
}

void CSendFeedbackDlg::OnSend(wxCommandEvent&) {
    if (m_bSending) {
        return;
    }
    // The limit is applied again here, so what is posted doesn't depend on the field's event
    // handler having run.
    const std::string text =
        workspace::LimitFeedbackText(m_pFeedback->GetValue().ToStdString(wxConvUTF8));
    if (text.empty()) {
        ShowBox(workspace::kFeedbackEmptyText, wxICON_INFORMATION);
        return;
    }
    const std::string message =
        workspace::BuildFeedbackMessage(m_pSubject->GetValue().ToStdString(wxConvUTF8),
                                        m_pAddress->GetValue().ToStdString(wxConvUTF8), text);
    // The flag and the button are set before the post starts, so the answer finds them set and
    // OnAnswer can undo them.
    m_bSending = true;
    FindWindow(wxID_OK)->Disable();
    m_http.Post(m_port, m_settings.GetGatewayBaseUrl(),
                workspace::BuildFeedbackBody(m_strSiteId, message),
                [this](std::optional<std::string> response) { OnAnswer(response); });
}

void CSendFeedbackDlg::OnAnswer(const std::optional<std::string>& response) {
    // Sending is allowed again before the answer is judged, so after a failure the agent can retry
    // with the same text.
    m_bSending = false;
    FindWindow(wxID_OK)->Enable();
    if (workspace::IsFeedbackAccepted(response)) {
        SetReturnCode(wxID_OK);
        EndDialog(wxID_OK);
        return;
    }
    ShowBox(workspace::FeedbackFailureText(
                m_settings.GetText(workspace::kSupportEmailSetting, std::string())),
            wxICON_EXCLAMATION);
}

}  // namespace console::ui
