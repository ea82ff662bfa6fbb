/*
 * Shows rows it does not hold: the list asks for text and pictures by position, m_order turns the
 * position into the owner's row index, and the owner's callbacks supply the cell. SetRowCount
 * rebuilds m_order and a sort rearranges it, which leaves the owner's rows where they are. The
 * owner has to call SetRowCount after its rows change, because the indexes in m_order reach the
 * callbacks without a check against the owner's data. Column widths are read from the settings in
 * the constructor and written back at most once. Header pictures are drawn over the header's own
 * painting.
 */
#include "console/ui/ReportList.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <numeric>

#include "common/StringUtil.h"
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
    // A column is at least as wide as its title in this desktop's font, with room for the
    // header's margins and its sort mark.
    for (const Column& column : columns) {
        const std::string title = qm::TrimCopy(column.title);
        // At normal scaling a title 50 pixels wide needs 78, so a column given as 60 starts at 78
        // and one given as 100 stays at 100. A blank title asks for nothing and keeps the given
        // width.
        const int needed =
            title.empty() ? 0 : GetTextExtent(wxString::FromUTF8(title)).x + FromDIP(28);
        m_defaults.push_back(std::max(column.width, needed));
    }
    // Without settings the kept text is empty. The loop below indexes the result by column, so it
    // must hold a width for each column.
    const std::vector<int> widths = chat::ParseColumnWidths(
        m_pSettings != nullptr ? m_pSettings->GetText(m_strName, "") : std::string(), m_defaults);
    for (size_t i = 0; i < columns.size(); ++i) {
        AppendColumn(wxString::FromUTF8(columns[i].title), wxLIST_FORMAT_LEFT, widths[i]);
    }
    Bind(wxEVT_LIST_COL_CLICK, &CReportList::OnColumnClick, this);
    Bind(wxEVT_LIST_COL_BEGIN_DRAG, &CReportList::OnBeginDrag, this);
    Bind(wxEVT_LIST_COL_END_DRAG, &CReportList::OnEndDrag, this);
}

// The columns still exist at this point, so their last widths can be read.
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
    // m_bSaved makes the first save the only one: if the owner has already saved, the destructor
    // writes nothing.
    if (m_pSettings != nullptr && !m_strName.empty() && !m_bSaved) {
        m_pSettings->SetText(m_strName, ColumnWidthsText());
        m_bSaved = true;
    }
}

void CReportList::SetRowCount(size_t count) {
    m_order.resize(count);
    // Starts again from the owner's order (0, 1, 2 for three rows), so no index from a longer
    // earlier list survives; Reorder then applies the current sort, if there is one.
    std::iota(m_order.begin(), m_order.end(), size_t{0});
    Reorder();
    SetItemCount(static_cast<long>(count));
    // The count may be the same while the rows differ, so the visible rows are drawn again in any
    // case.
    Refresh();
}

// A position outside the list gives the largest size_t as the mark for "no row"; the callers test
// for it before they use the result.
size_t CReportList::RowAt(long position) const {
    return position >= 0 && static_cast<size_t>(position) < m_order.size()
               ? m_order[static_cast<size_t>(position)]
               : static_cast<size_t>(-1);
}

// The reverse of RowAt, by a linear search: with m_order 2, 0, 1 the owner's row 0 is at position
// 1. The answer holds only until the order next changes.
long CReportList::PositionOf(size_t row) const {
    const auto found = std::find(m_order.begin(), m_order.end(), row);
    return found == m_order.end() ? -1 : static_cast<long>(found - m_order.begin());
}

void CReportList::ShowSelectedRow(std::optional<size_t> row) {
    // No row and a row that is not in the list both become -1, which is also what GetNextItem
    // gives when nothing is selected, so the comparison covers that case too.
    const long position = row ? PositionOf(*row) : -1;
    const long shown = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (shown == position) {
        return;
    }
    // The flag must be up around both state changes, since each can raise selection events that
    // the owner has to tell from the user's.
    m_bShowingSelection = true;
    constexpr long kMarks = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
    if (shown >= 0) {
        SetItemState(shown, 0, kMarks);
    }
    if (position >= 0) {
        SetItemState(position, kMarks, kMarks);
        EnsureVisible(position);
    }
    m_bShowingSelection = false;
}

void CReportList::SortBy(int column, bool ascending) {
    m_nSortColumn = column;
    m_bAscending = ascending;
    ShowSortIndicator(column, ascending);
    Reorder();
    Refresh();
}

void CReportList::Reorder() {
    // Until a column is chosen the rows keep the owner's order.
    if (m_nSortColumn < 0 || !m_cell) {
        return;
    }
    // The sort starts from the present order and is stable, so rows equal in this column keep
    // their earlier arrangement: sorting by one column and then another leaves ties in the first
    // one's order. Descending tests for greater instead of negating the ascending test, because
    // equal rows must compare false both ways.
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

void CReportList::SetCellImages(std::unique_ptr<wxImageList> images, CellImage image) {
    // The list takes over the images and deletes them, hence the release.
    AssignImageList(images.release(), wxIMAGE_LIST_SMALL);
    m_image = std::move(image);
    Refresh();
}

void CReportList::SetHeaderPicture(int column, int image) {
    // The text is blanked so that the header's own painting leaves nothing under the picture.
    wxListItem header;
    header.SetMask(wxLIST_MASK_TEXT);
    header.SetText(wxString());
    SetColumn(column, header);
    m_headerPictures[column] = image;
    // The search runs only until a header is found, so the paint handler is bound once however
    // many columns get pictures. If none is found, the picture's index is still kept.
    if (m_pHeader == nullptr) {
        // The header is the list's child beside its rows' window, the one it scrolls.
        for (wxWindow* child : GetChildren()) {
            if (child != GetTargetWindow()) {
                m_pHeader = child;
            }
        }
        if (m_pHeader != nullptr) {
            m_pHeader->Bind(wxEVT_PAINT, &CReportList::OnHeaderPaint, this);
        }
    }
    if (m_pHeader != nullptr) {
        m_pHeader->Refresh();
    }
}

int CReportList::HeaderPicture(int column) const {
    const auto found = m_headerPictures.find(column);
    return found == m_headerPictures.end() ? -1 : found->second;
}

void CReportList::OnHeaderPaint(wxPaintEvent& event) {
    if (m_bPaintingHeader) {
        event.Skip();
        return;
    }
    // The header paints itself first, and the pictures go over it, each in the middle of its
    // column: the list's own header picture would start 12 pixels into the column, past most
    // of a column 20 pixels wide.
    m_bPaintingHeader = true;
    // Sending the event again comes back into this handler first; the flag makes that inner call
    // skip, which lets the event go on to the header's own painting.
    m_pHeader->GetEventHandler()->ProcessEvent(event);
    m_bPaintingHeader = false;
    wxPaintDC dc(m_pHeader);
    wxImageList* images = GetImageList(wxIMAGE_LIST_SMALL);
    if (images == nullptr) {
        return;
    }
    const int height = m_pHeader->GetClientSize().y;
    int left = 0;
    for (int column = 0; column < GetColumnCount(); ++column) {
        const int width = GetColumnWidth(column);
        const int image = HeaderPicture(column);
        if (image >= 0 && image < images->GetImageCount()) {
            int w = 0, h = 0;
            images->GetSize(image, w, h);
            int x = 0;
            // left is the column's start in the unscrolled list, while drawing needs the place on
            // screen: a column starting at 120 is drawn at 70 when the list is scrolled by 50
            // pixels.
            CalcScrolledPosition(left, 0, &x, nullptr);
            // Keeps a picture wider than its column from running into its neighbours. A 16-pixel
            // picture in a 20-pixel column starts 2 pixels in.
            wxDCClipper clip(dc, wxRect(x, 0, width, height));
            images->Draw(image, dc, x + (width - w) / 2, (height - h) / 2,
                         wxIMAGELIST_DRAW_TRANSPARENT);
        }
        // Columns without a picture count too, or the later ones would be drawn too far left.
        left += width;
    }
}

int CReportList::OnGetItemImage(long item) const {
    return OnGetItemColumnImage(item, 0);
}

// Answers -1, no picture, for a position outside the list and until SetCellImages has supplied a
// callback.
int CReportList::OnGetItemColumnImage(long item, long column) const {
    const size_t row = RowAt(item);
    if (row == static_cast<size_t>(-1) || !m_image) {
        return -1;
    }
    return m_image(row, static_cast<int>(column));
}

void CReportList::OnColumnClick(wxListEvent& event) {
    if (!m_bSortable || event.GetColumn() < 0) {
        return;
    }
    const int column = event.GetColumn();
    // A newly clicked column starts ascending, and a click on the current one turns the direction.
    // m_nSortColumn begins at -1, so the very first click is ascending.
    SortBy(column, column == m_nSortColumn ? !m_bAscending : true);
}

void CReportList::OnBeginDrag(wxListEvent& event) {
    // With two frozen columns, 0 and 1 refuse the drag and 2 is the first that can be resized.
    if (event.GetColumn() < m_nFrozen) {
        event.Veto();
    }
}

void CReportList::OnEndDrag(wxListEvent& event) {
    const int column = event.GetColumn();
    // The check waits until the drag event has been handled, so that it sees the width the column
    // ended up with: one dragged to 4 pixels goes back to 15. The column is tested against the
    // count then, as the columns may have changed in between.
    CallAfter([this, column] {
        if (column >= 0 && column < GetColumnCount() &&
            GetColumnWidth(column) < kMinimumColumnWidth) {
            SetColumnWidth(column, kMinimumColumnWidth);
        }
    });
}

}  // namespace console::ui
