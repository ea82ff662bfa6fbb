/*
 * Shows a visitor's viewed pages in a report list that draws its cells on demand: the base list
 * calls back into Cell, which reads the stored rows.
 */
#include "console/ui/SitePathListCtrl.h"

#include "console/ui/PanePictures.h"

namespace console::ui {

CSitePathListCtrl::CSitePathListCtrl(wxWindow* parent, CSettings* settings)
    : CReportList(
          parent, kWindowId, settings, kSettingsName,
          {{" ", 21}, {"Page", 100}, {"Title", 90}, {"Referrer", 120}, {"Time Accessed", 150}}, 1,
          [this](size_t row, int column) { return Cell(row, column); }) {
    SetSortable(false);
    // Column 0 shows picture 0 in its rows; -1 leaves the other columns without one.
    SetCellImages(SitePathPictures(), [](size_t, int column) { return column == 0 ? 0 : -1; });
    SetHeaderPicture(0, kSitePathHeaderPicture);
}

std::string CSitePathListCtrl::Cell(size_t row, int column) const {
    if (row >= m_rows.size()) {
        return std::string();
    }
    const chat::SitePathRow& path = m_rows[row];
    switch (column) {
        case 1:
            return path.page;
        case 2:
            return path.title;
        case 3:
            return path.referrer;
        case 4:
            return path.time;
        default:
            return std::string();
    }
}

void CSitePathListCtrl::ShowRows(std::vector<chat::SitePathRow> rows) {
    m_rows = std::move(rows);
    // The rows are stored first, so a cell asked for after the count changes finds its row.
    SetRowCount(m_rows.size());
    // An empty list has no texts to measure, so its widths stay.
    if (!m_rows.empty()) {
        SetColumnWidth(2, wxLIST_AUTOSIZE);
        SetColumnWidth(4, wxLIST_AUTOSIZE);
    }
}

}  // namespace console::ui
