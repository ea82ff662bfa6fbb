/*
 * Cuts the built-in PNG strips into cells of a fixed size and returns them as image lists or
 * single bitmaps, which belong to the caller. The order in which pictures enter a list is their
 * index, and the header's constants depend on it: adding or moving a cell in a strip means
 * changing those too.
 */
#include "console/ui/PanePictures.h"

#include <iterator>
#include <vector>

#include "console/ui/ImageStrip.h"

namespace console::ui {

namespace {

const wxSize kListCell(14, 13);
const wxSize kTaskCell(16, 16);

}  // namespace

wxImage PaneStripImage(PaneStrip strip) {
    return ImageFromPng(PaneStripPng(strip));
}

std::unique_ptr<wxImageList> ListRowPictures() {
    std::unique_ptr<wxImageList> images =
        ImageListFromStrip(PaneStripImage(PaneStrip::kListRows), kListCell);
    // Added after the four row pictures, the headers land at 4 and 5, the values of
    // kHeaderChatPicture and kHeaderHistoryPicture.
    for (const wxImage& header : SplitStrip(PaneStripImage(PaneStrip::kListHeaders), kListCell)) {
        images->Add(wxBitmap(header));
    }
    return images;
}

std::unique_ptr<wxImageList> TaskPictures() {
    return ImageListFromStrip(PaneStripImage(PaneStrip::kTasks), kTaskCell);
}

std::unique_ptr<wxImageList> PaneTabPictures() {
    return ImageListFromStrip(PaneStripImage(PaneStrip::kTabs), kTaskCell);
}

wxBitmap ShortcutPicture(int item) {
    // In the order of the strip's cells: item 107 is the third cell.
    static constexpr int kItems[] = {121, 122, 107};
    const std::vector<wxImage> cells = SplitStrip(PaneStripImage(PaneStrip::kShortcuts), kTaskCell);
    for (size_t i = 0; i < std::size(kItems) && i < cells.size(); ++i) {
        if (kItems[i] == item) {
            return wxBitmap(cells[i]);
        }
    }
    // An unknown item, or one whose cell the strip lacks.
    return wxNullBitmap;
}

std::unique_ptr<wxImageList> SitePathPictures() {
    std::unique_ptr<wxImageList> images =
        ImageListFromStrip(PaneStripImage(PaneStrip::kSitePath), kTaskCell);
    // The lists' chat-column header, centred in the larger cell.
    const std::vector<wxImage> headers =
        SplitStrip(PaneStripImage(PaneStrip::kListHeaders), kListCell);
    if (!headers.empty()) {
        const wxImage& header = headers.front();
        wxImage cell(kTaskCell);
        // SetAlpha below needs the channel to exist.
        cell.InitAlpha();
        // Whole pixels: (16 - 14) / 2 and (16 - 13) / 2 both give 1, so the spare third row ends
        // up below the picture.
        const int dx = (kTaskCell.x - kListCell.x) / 2;
        const int dy = (kTaskCell.y - kListCell.y) / 2;
        for (int y = 0; y < kTaskCell.y; ++y) {
            for (int x = 0; x < kTaskCell.x; ++x) {
                const int sx = x - dx;
                const int sy = y - dy;
                if (sx < 0 || sy < 0 || sx >= header.GetWidth() || sy >= header.GetHeight()) {
                    cell.SetAlpha(x, y, wxIMAGE_ALPHA_TRANSPARENT);
                    continue;
                }
                cell.SetRGB(x, y, header.GetRed(sx, sy), header.GetGreen(sx, sy),
                            header.GetBlue(sx, sy));
                // A header without an alpha channel counts as opaque.
                cell.SetAlpha(x, y,
                              header.HasAlpha() ? header.GetAlpha(sx, sy) : wxIMAGE_ALPHA_OPAQUE);
            }
        }
        // Follows the two row pictures, so its index is kSitePathHeaderPicture.
        images->Add(wxBitmap(cell));
    }
    return images;
}

void ShowListPictures(CReportList& list, CReportList::CellImage image) {
    list.SetCellImages(ListRowPictures(), std::move(image));
    list.SetHeaderPicture(0, kHeaderChatPicture);
    list.SetHeaderPicture(1, kHeaderHistoryPicture);
}

}  // namespace console::ui
