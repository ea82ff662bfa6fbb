#pragma once

// A report list of the console's panes: a virtual wxListCtrl whose rows the owner supplies by
// index, with frozen leading columns, a minimum column width, a sort by a clicked column (case
// not minded, the direction turning on a second click) and its column widths kept in the
// settings under the list's name ("a,b,c,").

#include <wx/listctrl.h>

#include <functional>
#include <string>
#include <vector>

class CSettings;

namespace console::ui {

class CReportList : public wxListCtrl {
public:
    struct Column {
        std::string title;
        int width;
    };
    static constexpr int kMinimumColumnWidth = 15;

    // The cell of a row (an index into the owner's rows).
    using CellText = std::function<std::string(size_t row, int column)>;

    CReportList(wxWindow* parent, wxWindowID id, CSettings* settings, std::string settingsName,
                const std::vector<Column>& columns, int frozenColumns, CellText cell,
                long extraStyle = 0);
    ~CReportList() override;

    // The owner's rows changed: their number, and the order is made again.
    void SetRowCount(size_t count);
    // The owner's row shown at a position of the list, and the position of an owner's row.
    size_t RowAt(long position) const;
    long PositionOf(size_t row) const;
    // Whether clicking a header sorts.
    void SetSortable(bool sortable) { m_bSortable = sortable; }
    void SortBy(int column, bool ascending);
    int SortColumn() const { return m_nSortColumn; }
    // The widths as kept: "a,b,c,".
    std::string ColumnWidthsText() const;
    void SaveColumnWidths();
    const std::vector<int>& DefaultWidths() const { return m_defaults; }

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    void Reorder();
    void OnColumnClick(wxListEvent& event);
    void OnBeginDrag(wxListEvent& event);
    void OnEndDrag(wxListEvent& event);

    CSettings* m_pSettings;
    std::string m_strName;
    std::vector<int> m_defaults;
    int m_nFrozen;
    CellText m_cell;
    std::vector<size_t> m_order;
    bool m_bSortable = true;
    int m_nSortColumn = -1;
    bool m_bAscending = true;
    bool m_bSaved = false;
};

}  // namespace console::ui
