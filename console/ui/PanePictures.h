#pragma once

// The visitor panes' pictures, strips drawn by tools/make-pane-images.py into console/ui/pictures
// and built into the program: the rows of the visitor and incoming-call lists (198: 14 x 13;
// 0 visitor, 1 browsing, 2 history, 3 chat), the headers of those lists' picture columns (199 the
// chat column, 196 the history column), the task panels' pictures (160: thirteen of 16 x 16) and
// the panes' tab icons (132: visitors, agents, incoming calls), the shortcut bar's items (140: for
// the items 121, 122 and 107) and the site path's rows (130: a page, a page elsewhere).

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
    kShortcuts = 140,
    kSitePath = 130,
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
// The shortcut bar's picture of item 121, 122 or 107; none for another.
wxBitmap ShortcutPicture(int item);
// The site path's two row pictures, then the header picture of its first column (199).
std::unique_ptr<wxImageList> SitePathPictures();
inline constexpr int kSitePathHeaderPicture = 2;

// A list whose first two columns are picture columns: the rows' pictures as its images, the
// columns' headers showing theirs, and what each cell shows.
void ShowListPictures(CReportList& list, CReportList::CellImage image);

}  // namespace console::ui
