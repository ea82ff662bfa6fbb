/*
 * Shows the visitor model's rows in a virtual list that stores no text of its own and asks for
 * each cell when drawing. The model reports changes through the view interface, and the list
 * answers by updating its count and selection. The user's selection and double-clicks travel the
 * other way, as row indexes that are the same on both sides.
 */
#include "console/ui/VisitorsPane.h"

#include "common/StringUtil.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

CVisitorsPane::CVisitorsPane(wxWindow* parent, std::shared_ptr<chat::CSiteVisitorsModel> model)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxBORDER_NONE),
      m_pModel(std::move(model)),
      m_model(*m_pModel) {
    static const int kWidths[chat::kVisitorColumns] = {23,  20,  90, 90, 105, 85,
                                                       140, 140, 80, 80, 100};
    for (int column = 0; column < chat::kVisitorColumns; ++column) {
        AppendColumn(chat::CSiteVisitorsModel::ColumnTitle(column), wxLIST_FORMAT_LEFT,
                     kWidths[column]);
    }
    Bind(wxEVT_LIST_ITEM_SELECTED, &CVisitorsPane::OnSelected, this);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &CVisitorsPane::OnDeselected, this);
    // A double click (or Enter) on a row accepts its visitor's chat.
    Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        if (event.GetIndex() >= 0) {
            m_model.AcceptChatAt(static_cast<size_t>(event.GetIndex()));
        }
    });
    // The model calls back into this object from here on, until the destructor withdraws it. The
    // model is shared and may outlive the pane.
    m_model.SetView(this);
    OnRowsChanged();
}

CVisitorsPane::~CVisitorsPane() {
    m_model.SetView(nullptr);
}

wxString CVisitorsPane::OnGetItemText(long item, long column) const {
    // The count set earlier can be behind the model, so an index outside its rows gives empty
    // text.
    if (item < 0 || static_cast<size_t>(item) >= m_model.RowCount() || column < 0 ||
        column >= chat::kVisitorColumns) {
        return wxString();
    }
    return wxString::FromUTF8(m_model.Row(static_cast<size_t>(item)).text[column]);
}

void CVisitorsPane::OnRowsChanged() {
    // The count is set before the selection, which may point at a new row. The refresh is needed
    // because rows can change while their number stays the same.
    SetItemCount(static_cast<long>(m_model.RowCount()));
    ShowSelection();
    Refresh();
}

void CVisitorsPane::OnSelectedVisitorChanged() {
    ShowSelection();
}

void CVisitorsPane::OnRowAdded(const chat::VisitorRow& row) {
    SetItemCount(static_cast<long>(m_model.RowCount()));
    Trace("Visitor row " + qm::ToUtf8(row.key));
}

void CVisitorsPane::ShowSelection() {
    const std::optional<size_t> wanted = m_model.SelectedRow();
    const long shown = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    // Stops when list and model already agree, which also avoids scrolling. With row 2 shown and 4
    // wanted, 2 is cleared, then 4 is marked and scrolled into view.
    if (wanted ? shown == static_cast<long>(*wanted) : shown < 0) {
        return;
    }
    // Changing a row's state raises the same events as a click. Without this flag, clearing the
    // old row would leave none selected, and OnDeselected would wipe the model's selection.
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
