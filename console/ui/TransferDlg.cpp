/*
 * Shows the agents by name, one to a row, and gives back the id of the chosen one. The ids lie in
 * a vector beside the list, and the row number is the only link between the two. The Transfer
 * button runs OnOK, which either refuses and leaves the dialog open or stores the id and finishes.
 */
#include "console/ui/TransferDlg.h"

#include <wx/button.h>

#include "console/ui/DialogResult.h"

namespace console::ui {

namespace {

constexpr int kListId = 1018;

}  // namespace

CTransferDlg::CTransferDlg(wxWindow* parent,
                           const std::vector<std::pair<std::string, std::string>>& agents,
                           std::function<void(const std::string&)> info)
    : wxDialog(parent, wxID_ANY, "Transfer Call"), m_info(std::move(info)) {
    SetClientSize(ConvertDialogToPixels(wxSize(178, 114)));
    m_pList = new wxListCtrl(this, kListId, ConvertDialogToPixels(wxPoint(7, 7)),
                             ConvertDialogToPixels(wxSize(164, 76)),
                             wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
    auto* transfer = new wxButton(this, wxID_OK, "Transfer", ConvertDialogToPixels(wxPoint(29, 91)),
                                  ConvertDialogToPixels(wxSize(55, 16)));
    new wxButton(this, wxID_CANCEL, "Cancel", ConvertDialogToPixels(wxPoint(94, 91)),
                 ConvertDialogToPixels(wxSize(55, 16)));
    transfer->SetDefault();
    // The event is not skipped, so the toolkit's own closing on wxID_OK stays out and a refusal
    // can keep the dialog open.
    transfer->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });

    m_pHeader = new CDialogHeader();
    m_pHeader->SetTitle("Call Transfer");
    m_pHeader->SetDescription("Select the agent to transfer the call to");
    m_pHeader->AttachToDialog(this);
    m_pHeader->ShiftDialogControls(this);

    m_pList->InsertColumn(0, "Agents", wxLIST_FORMAT_LEFT, m_pList->GetClientSize().GetWidth());
    for (const auto& [name, id] : agents) {
        // Appending at the current count keeps row n beside m_listAgentIds[n]; a sorted list would
        // break that.
        m_pList->InsertItem(m_pList->GetItemCount(), wxString::FromUTF8(name));
        m_listAgentIds.push_back(id);
    }
    m_pList->SetFocus();
}

void CTransferDlg::OnOK() {
    // The result is -1 when no row is selected, as in an empty list.
    const long row = m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0 || static_cast<size_t>(row) >= m_listAgentIds.size()) {
        if (m_info) {
            m_info("You must select an agent");
        }
        return;
    }
    m_strSelectedAgent = m_listAgentIds[static_cast<size_t>(row)];
    FinishDialog(*this, wxID_OK);
}

}  // namespace console::ui
