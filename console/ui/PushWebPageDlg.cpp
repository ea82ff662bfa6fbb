/*
 * Lets the user enter an address and hands it to one of the callbacks in Actions, so the dialog
 * itself knows nothing of chats or browsers. Each button handler reads the field anew, refuses an
 * empty address through the info callback and leaves the dialog open. Sending as a link and
 * opening a new window end the dialog with OK, while verifying keeps it open for a further choice.
 */
#include "console/ui/PushWebPageDlg.h"

#include <wx/button.h>

#include <wx/stattext.h>
#include "console/ui/DialogResult.h"

namespace console::ui {

namespace {

constexpr int kAddressId = 5468;
constexpr int kSendAsLinkId = 1041;
constexpr int kOpenNewWindowId = 4;
constexpr int kVerifyId = 3;
constexpr const char* kEnterAddressToOpen = "Please enter the web site address to open.";

}  // namespace

CPushWebPageDlg::CPushWebPageDlg(wxWindow* parent, Actions actions, const std::string& address)
    : wxDialog(parent, wxID_ANY, "Push Web Page"), m_actions(std::move(actions)) {
    SetClientSize(ConvertDialogToPixels(wxSize(311, 63)));
    new wxStaticText(this, 1002, "Enter the address of the web page you want to send:",
                     ConvertDialogToPixels(wxPoint(7, 7)));
    m_pEdit =
        new wxTextCtrl(this, kAddressId, wxString::FromUTF8(address.empty() ? "http://" : address),
                       ConvertDialogToPixels(wxPoint(7, 20)),
                       ConvertDialogToPixels(wxSize(297, 14)), wxBORDER_SUNKEN);
    // The buttons share one row and height, so only place and width vary, in dialog units. The
    // dialog owns them as its child windows.
    auto button = [this](int id, const char* text, int x, int width) {
        return new wxButton(this, id, text, ConvertDialogToPixels(wxPoint(x, 42)),
                            ConvertDialogToPixels(wxSize(width, 14)));
    };
    wxButton* link = button(kSendAsLinkId, "Send As Link", 7, 71);
    wxButton* open = button(kOpenNewWindowId, "Open New Window", 82, 71);
    wxButton* verify = button(kVerifyId, "Verify", 201, 50);
    button(wxID_CANCEL, "Cancel", 255, 50);
    link->SetDefault();
    link->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSendAsLink(); });
    open->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOpenNewWindow(); });
    verify->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnVerify(); });
    m_pEdit->SetFocus();
    m_pEdit->SetInsertionPointEnd();
}

std::string CPushWebPageDlg::GetUrl() const {
    return m_pEdit->GetValue().utf8_string();
}

void CPushWebPageDlg::OnVerify() {
    const std::string url = GetUrl();
    if (url.empty()) {
        if (m_actions.info) {
            m_actions.info("Please enter the web site address to verify.");
        }
        return;
    }
    // Every callback is tested before its call, so a caller may leave out the ones it does not
    // need.
    if (m_actions.openInBrowser) {
        m_actions.openInBrowser(url);
    }
}

void CPushWebPageDlg::OnSendAsLink() {
    const std::string url = GetUrl();
    if (url.empty()) {
        if (m_actions.info) {
            m_actions.info(kEnterAddressToOpen);
        }
        return;
    }
    if (m_actions.insertIntoInput) {
        m_actions.insertIntoInput(url);
    }
    // Reached only with an address that is not empty, so after OK the caller finds one in GetUrl.
    FinishDialog(*this, wxID_OK);
}

void CPushWebPageDlg::OnOpenNewWindow() {
    const std::string url = GetUrl();
    if (url.empty()) {
        if (m_actions.info) {
            m_actions.info(kEnterAddressToOpen);
        }
        return;
    }
    if (m_actions.pushToActiveChat) {
        m_actions.pushToActiveChat(url);
    }
    FinishDialog(*this, wxID_OK);
}

}  // namespace console::ui
