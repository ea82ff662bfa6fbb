#pragma once

// The visitor panes' pictures, strips drawn by tools/make-pane-images.py into console/ui/pictures
// and built into the program: the rows of the visitor and incoming-call lists (198: 14 x 13;
// 0 visitor, 1 browsing, 2 history, 3 chat), the headers of those lists' picture columns (199 the
// chat column, 196 the history column), the task panels' pictures (160: thirteen of 16 x 16) and
// the panes' tab icons (132: visitors, agents, incoming calls).

#include <wx/image.h>
#include <wx/imaglist.h>

#include <memory>
#include <span>

#include "console/ui/ReportList.h"

namespace console::ui {

enum class PaneStrip : int {
    kListRows = 198,
    kListHeaders = 199,  // 199, then 196
    kTasks = 160,
    kTabs = 132,
};

// The strip's PNG, and the strip.
std::span<const unsigned char> PaneStripPng(PaneStrip strip);
wxImage PaneStripImage(PaneStrip strip);

// The rows' pictures followed by the two header pictures, at these places.
std::unique_ptr<wxImageList> ListRowPictures();
inline constexpr int kListRowPictureCount = 4;
inline constexpr int kHeaderChatPicture = kListRowPictureCount;
inline constexpr int kHeaderHistoryPicture = kListRowPictureCount + 1;

std::unique_ptr<wxImageList> TaskPictures();
std::unique_ptr<wxImageList> PaneTabPictures();

// A list whose first two columns are picture columns: the rows' pictures as its images, the
// columns' headers showing theirs, and what each cell shows.
void ShowListPictures(CReportList& list, CReportList::CellImage image);

}  // namespace console::ui
