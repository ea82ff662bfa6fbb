#include "console/ui/PanePictures.h"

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

void ShowListPictures(CReportList& list, CReportList::CellImage image) {
    list.SetCellImages(ListRowPictures(), std::move(image));
    list.SetHeaderPicture(0, kHeaderChatPicture);
    list.SetHeaderPicture(1, kHeaderHistoryPicture);
}

}  // namespace console::ui
