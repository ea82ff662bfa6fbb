#include "console/ui/ReportList.h"

#include <algorithm>
#include <numeric>

#include "console/chat/VisitorPanes.h"
#include "console/core/Settings.h"

namespace console::ui {

CReportList::CReportList(wxWindow* parent, wxWindowID id, CSettings* settings,
                         std::string settingsName, const std::vector<Column>& columns,
                         int frozenColumns, CellText cell, long extraStyle)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | extraStyle),
      m_pSettings(settings),
      m_strName(std::move(settingsName)),
      m_nFrozen(frozenColumns),
      m_cell(std::move(cell)) {
    for (const Column& column : columns) {
        m_defaults.push_back(column.width);
    }
    const std::vector<int> widths = chat::ParseColumnWidths(
        m_pSettings != nullptr ? m_pSettings->GetText(m_strName, "") : std::string(), m_defaults);
    for (size_t i = 0; i < columns.size(); ++i) {
        AppendColumn(wxString::FromUTF8(columns[i].title), wxLIST_FORMAT_LEFT, widths[i]);
    }
    Bind(wxEVT_LIST_COL_CLICK, &CReportList::OnColumnClick, this);
    Bind(wxEVT_LIST_COL_BEGIN_DRAG, &CReportList::OnBeginDrag, this);
    Bind(wxEVT_LIST_COL_END_DRAG, &CReportList::OnEndDrag, this);
}

CReportList::~CReportList() {
    SaveColumnWidths();
}

std::string CReportList::ColumnWidthsText() const {
    std::vector<int> widths;
    for (int column = 0; column < GetColumnCount(); ++column) {
        widths.push_back(GetColumnWidth(column));
    }
    return chat::FormatColumnWidths(widths);
}

void CReportList::SaveColumnWidths() {
    if (m_pSettings != nullptr && !m_strName.empty() && !m_bSaved) {
        m_pSettings->SetText(m_strName, ColumnWidthsText());
        m_bSaved = true;
    }
}

void CReportList::SetRowCount(size_t count) {
    m_order.resize(count);
    std::iota(m_order.begin(), m_order.end(), size_t{0});
    Reorder();
    SetItemCount(static_cast<long>(count));
    Refresh();
}

size_t CReportList::RowAt(long position) const {
    return position >= 0 && static_cast<size_t>(position) < m_order.size()
               ? m_order[static_cast<size_t>(position)]
               : static_cast<size_t>(-1);
}

long CReportList::PositionOf(size_t row) const {
    const auto found = std::find(m_order.begin(), m_order.end(), row);
    return found == m_order.end() ? -1 : static_cast<long>(found - m_order.begin());
}

void CReportList::SortBy(int column, bool ascending) {
    m_nSortColumn = column;
    m_bAscending = ascending;
    ShowSortIndicator(column, ascending);
    Reorder();
    Refresh();
}

void CReportList::Reorder() {
    if (m_nSortColumn < 0 || !m_cell) {
        return;
    }
    std::stable_sort(m_order.begin(), m_order.end(), [this](size_t a, size_t b) {
        const int order =
            chat::CompareCellsNoCase(m_cell(a, m_nSortColumn), m_cell(b, m_nSortColumn));
        return m_bAscending ? order < 0 : order > 0;
    });
}

wxString CReportList::OnGetItemText(long item, long column) const {
    const size_t row = RowAt(item);
    if (row == static_cast<size_t>(-1) || !m_cell) {
        return wxString();
    }
    return wxString::FromUTF8(m_cell(row, static_cast<int>(column)));
}

void CReportList::OnColumnClick(wxListEvent& event) {
    if (!m_bSortable || event.GetColumn() < 0) {
        return;
    }
    const int column = event.GetColumn();
    SortBy(column, column == m_nSortColumn ? !m_bAscending : true);
}

void CReportList::OnBeginDrag(wxListEvent& event) {
    if (event.GetColumn() < m_nFrozen) {
        event.Veto();
    }
}

void CReportList::OnEndDrag(wxListEvent& event) {
    const int column = event.GetColumn();
    CallAfter([this, column] {
        if (column >= 0 && column < GetColumnCount() &&
            GetColumnWidth(column) < kMinimumColumnWidth) {
            SetColumnWidth(column, kMinimumColumnWidth);
        }
    });
}

}  // namespace console::ui
