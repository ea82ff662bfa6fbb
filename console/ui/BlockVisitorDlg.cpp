#include "console/ui/BlockVisitorDlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "console/ui/ModalHost.h"

namespace console::ui {

namespace {
constexpr int kChatting = wxID_OK;
constexpr int kMonitoring = 3;
}  // namespace

CBlockVisitorDlg::CBlockVisitorDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Block Visitor") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, 1002, "Choose what you want to block the visitor from:"), 0,
               wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* chatting = new wxButton(this, kChatting, "Chatting");
    chatting->SetDefault();
    buttons->Add(chatting, 0, wxRIGHT, 6);
    buttons->Add(new wxButton(this, kMonitoring, "Visitor Monitoring"), 0, wxRIGHT, 6);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(sizer);
    SetEscapeId(wxID_CANCEL);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            m_nBlockType = 1;
            EndModal(wxID_OK);
        },
        kChatting);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            m_nBlockType = 2;
            EndModal(wxID_OK);
        },
        kMonitoring);
}

std::optional<int> RunBlockVisitorDialog(wxWindow* parent) {
    CBlockVisitorDlg dialog(parent);
    if (ModalHost().ShowModal(dialog) != wxID_OK || dialog.GetBlockType() < 1) {
        return std::nullopt;
    }
    return dialog.GetBlockType();
}

}  // namespace console::ui
