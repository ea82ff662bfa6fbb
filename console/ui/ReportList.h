#pragma once

// A report list of the console's panes: a virtual wxListCtrl whose rows the owner supplies by
// index, with frozen leading columns, a minimum column width, a sort by a clicked column (case
// not minded, the direction turning on a second click) and its column widths kept in the
// settings under the list's name ("a,b,c,"). Cells may show a picture of the list's images, and
// a header a picture instead of its text.

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <memory>

#include <functional>
#include <optional>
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
    // The picture of a row's cell: an index into the list's images, -1 for none.
    using CellImage = std::function<int(size_t row, int column)>;

    CReportList(wxWindow* parent, wxWindowID id, CSettings* settings, std::string settingsName,
                const std::vector<Column>& columns, int frozenColumns, CellText cell,
                long extraStyle = 0);
    ~CReportList() override;

    // The owner's rows changed: their number, and the order is made again.
    void SetRowCount(size_t count);
    // The owner's row shown at a position of the list, and the position of an owner's row.
    size_t RowAt(long position) const;
    long PositionOf(size_t row) const;
    // Shows the owner's row as the selected one (none: no row selected), as the owner's model
    // keeps it. The list's own selection events of that change come while ShowingSelection():
    // they are the owner's, not the user's.
    void ShowSelectedRow(std::optional<size_t> row);
    bool ShowingSelection() const { return m_bShowingSelection; }
    // Whether clicking a header sorts.
    void SetSortable(bool sortable) { m_bSortable = sortable; }
    void SortBy(int column, bool ascending);
    int SortColumn() const { return m_nSortColumn; }
    // The widths as kept: "a,b,c,".
    std::string ColumnWidthsText() const;
    void SaveColumnWidths();
    const std::vector<int>& DefaultWidths() const { return m_defaults; }

    // The list's images (its small ones) and the picture each cell shows.
    void SetCellImages(std::unique_ptr<wxImageList> images, CellImage image);
    // The column's header shows the picture of the list's images instead of its text, and which
    // it shows (-1 for none).
    void SetHeaderPicture(int column, int image);
    int HeaderPicture(int column) const;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;
    int OnGetItemColumnImage(long item, long column) const override;

private:
    void Reorder();
    void OnColumnClick(wxListEvent& event);
    void OnBeginDrag(wxListEvent& event);
    void OnEndDrag(wxListEvent& event);
    void OnHeaderPaint(wxPaintEvent& event);

    CSettings* m_pSettings;
    std::string m_strName;
    std::vector<int> m_defaults;
    int m_nFrozen;
    CellText m_cell;
    CellImage m_image;
    std::map<int, int> m_headerPictures;
    wxWindow* m_pHeader = nullptr;
    bool m_bPaintingHeader = false;
    std::vector<size_t> m_order;
    bool m_bSortable = true;
    int m_nSortColumn = -1;
    bool m_bAscending = true;
    bool m_bSaved = false;
    bool m_bShowingSelection = false;
};

}  // namespace console::ui
