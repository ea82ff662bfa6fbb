#include "console/ui/VisitorsPane.h"

#include "console/ui/WindowTrace.h"

namespace console::ui {

CVisitorsPane::CVisitorsPane(wxWindow* parent, std::shared_ptr<CVisitorListModel> model)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxBORDER_NONE),
      m_pModel(std::move(model)),
      m_model(*m_pModel) {
    static const int kWidths[CVisitorListModel::kColumns] = {200, 120, 110, 320};
    for (int column = 0; column < CVisitorListModel::kColumns; ++column) {
        AppendColumn(CVisitorListModel::ColumnName(column), wxLIST_FORMAT_LEFT, kWidths[column]);
    }
    Bind(wxEVT_LIST_ITEM_SELECTED, &CVisitorsPane::OnSelected, this);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &CVisitorsPane::OnDeselected, this);
    m_model.SetView(this);
    OnRowsChanged();
}

CVisitorsPane::~CVisitorsPane() {
    m_model.SetView(nullptr);
}

wxString CVisitorsPane::OnGetItemText(long item, long column) const {
    return item < 0 ? wxString()
                    : wxString::FromUTF8(
                          m_model.CellText(static_cast<size_t>(item), static_cast<int>(column)));
}

void CVisitorsPane::OnRowsChanged() {
    SetItemCount(static_cast<long>(m_model.RowCount()));
    ShowSelection();
    Refresh();
}

void CVisitorsPane::OnRowAdded(const CVisitorRecord& visitor) {
    SetItemCount(static_cast<long>(m_model.RowCount()));
    Trace("Visitor row " + visitor.key);
}

void CVisitorsPane::OnCleared() {
    SetItemCount(0);
    Refresh();
    Trace("Visitors cleared");
}

void CVisitorsPane::ShowSelection() {
    const std::optional<size_t> wanted = m_model.SelectedRow();
    const long shown = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (wanted ? shown == static_cast<long>(*wanted) : shown < 0) {
        return;
    }
    m_bShowingSelection = true;
    constexpr long kMarks = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
    if (shown >= 0) {
        SetItemState(shown, 0, kMarks);
    }
    if (wanted) {
        SetItemState(static_cast<long>(*wanted), kMarks, kMarks);
        EnsureVisible(static_cast<long>(*wanted));
    }
    m_bShowingSelection = false;
}

void CVisitorsPane::OnSelected(wxListEvent& event) {
    event.Skip();
    if (!m_bShowingSelection && event.GetIndex() >= 0) {
        m_model.Select(static_cast<size_t>(event.GetIndex()));
    }
}

void CVisitorsPane::OnDeselected(wxListEvent& event) {
    event.Skip();
    // A single-selection list deselects the old row as it selects another one.
    if (!m_bShowingSelection && GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0) {
        m_model.Select(std::nullopt);
    }
}

}  // namespace console::ui
