/*
 * Converts the window's placement to text and back, resets the saved and the live layout, and
 * computes the popup's items and resting place. A stored text passes through ParsePlacement and
 * then BringOnScreen, so a rectangle saved for a screen that is gone still ends up reachable.
 * AdjustLayout works in a fixed order: stored keys first, then the window's size, then the panes
 * measured from it. Two flags carry state between calls: one mutes the pane warning, the other
 * tells the closing code whether to save. The popup functions keep no state.
 */
#include "console/core/FrameLayout.h"

#include <algorithm>
#include <cstdio>

#include "console/core/Settings.h"
#include "platform/registry/Registry.h"

namespace console {

namespace {

// Both a key of its own and the prefix of its "-Summary" and "-Bar<n>" neighbours.
constexpr char kControlBarState[] = "Software\\Quillmere\\Quillmere\\Control Bar State";
constexpr char kDockBar[] = "Software\\Quillmere\\Quillmere\\CommandBars-DockBar";

// The part of a window's top that must lie on a screen for the user to drag it back.
constexpr int kGrabWidth = 100;
constexpr int kGrabHeight = 30;

// The length two spans share; a gap between them gives a negative difference, which max turns into
// 0. Spans 0-100 and 50-150 share 50.
int Overlap(int start1, int length1, int start2, int length2) {
    return std::max(0, std::min(start1 + length1, start2 + length2) - std::max(start1, start2));
}

}  // namespace

// The order of the five numbers must stay that of ParsePlacement, or values already stored are
// misread.
std::string FormatPlacement(const WindowPlacement& placement) {
    const LayoutRect& r = placement.normal;
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height) + " " + std::to_string(placement.show);
}

std::optional<WindowPlacement> ParsePlacement(const std::string& text) {
    WindowPlacement placement;
    LayoutRect& r = placement.normal;
    char rest = 0;
    // The last %c catches trailing text: "10 20 800 600 1" converts five items and passes, "10 20
    // 800 600 1 x" converts six and is refused. The blank before it lets trailing white space
    // through.
    if (std::sscanf(text.c_str(), "%d %d %d %d %d %c", &r.x, &r.y, &r.width, &r.height,
                    &placement.show, &rest) != 5) {
        return std::nullopt;
    }
    // Negative x and y are accepted, since a screen may lie left of or above the main one; a size
    // must be positive.
    if (r.width <= 0 || r.height <= 0 || r.width > 100000 || r.height > 100000 ||
        placement.show < WindowPlacement::kNormal || placement.show > WindowPlacement::kMaximised) {
        return std::nullopt;
    }
    return placement;
}

LayoutRect BringOnScreen(const LayoutRect& window, const std::vector<LayoutRect>& workAreas) {
    // Without a work area there is nothing to move to, and front() below needs at least one.
    if (workAreas.empty()) {
        return window;
    }
    for (const LayoutRect& area : workAreas) {
        // Both overlaps must be met on the same area, so a strip split between two screens does
        // not count. The min with the window's own size lets a window smaller than the strip pass
        // when it lies wholly inside.
        if (Overlap(window.x, window.width, area.x, area.width) >=
                std::min(kGrabWidth, window.width) &&
            Overlap(window.y, std::min(window.height, kGrabHeight), area.y, area.height) >=
                std::min(kGrabHeight, window.height)) {
            return window;
        }
    }
    const LayoutRect& area = workAreas.front();
    LayoutRect moved = window;
    // Shrinking comes before clamping: it keeps the upper bound from falling below the lower one,
    // which std::clamp requires. On an area of 0, 0, 1920, 1040 a window at x 1850, 800 wide,
    // shows just 70 of the 100 needed, and moves to x 1120.
    moved.width = std::min(window.width, area.width);
    moved.height = std::min(window.height, area.height);
    moved.x = std::clamp(window.x, area.x, area.x + area.width - moved.width);
    moved.y = std::clamp(window.y, area.y, area.y + area.height - moved.height);
    return moved;
}

// Keeps a reference, so the settings must outlive this object.
CFrameLayout::CFrameLayout(CSettings& settings) : m_settings(settings) {}

void CFrameLayout::ClearSavedLayout(platform::registry::Store& store) {
    const std::string base = kControlBarState;
    const std::string summary = base + "-Summary";
    // Read before the summary key is deleted, as the count is stored there. With 3 bars the loop
    // deletes "-Bar0" to "-Bar2"; a missing count deletes none.
    const uint32_t bars = store.GetNumber(summary, "Bars").value_or(0);
    for (uint32_t i = 0; i < bars; ++i) {
        store.DeleteKey(base + "-Bar" + std::to_string(i));
    }
    store.DeleteKey(summary);
    store.DeleteKey(base);
    for (int i = 0; i < 4; ++i) {
        store.DeleteKey(kDockBar + std::to_string(i));
    }
    for (const char* key : {kDockingLayoutsKey, "Software\\Quillmere\\Quillmere\\CommandBars",
                            "Software\\Quillmere\\Quillmere\\CommandBars-Controls",
                            "Software\\Quillmere\\Quillmere\\CommandBars-Options",
                            "Software\\Quillmere\\Quillmere\\CommandBars-Summary"}) {
        store.DeleteKey(key);
    }
}

void CFrameLayout::AdjustLayout(ILayoutWindow& window) {
    m_settings.SetMailWidth(0);
    ClearSavedLayout(m_settings.Store());
    // A save on closing would write back the keys just deleted. Nothing in this class sets the
    // flag again, so it holds for the object's life.
    m_bSaveLayout = false;
    window.SetInnerColumn(0, 0);

    const LayoutRect rect = window.GetWindowRect();
    // A window of 600 or more keeps its size and place. A lower one becomes 800 by 600 on a work
    // area higher than 800, else takes the area's full size; on 1280 by 768 it becomes 1280 by
    // 768.
    if (rect.height < 600) {
        const LayoutRect area = window.GetWorkArea();
        if (area.height > 800) {
            window.MoveWindow({rect.x, rect.y, 800, 600});
        } else {
            window.MoveWindow({0, 0, area.width, area.height});
        }
        // Centred after the resize, because the centred position depends on the new size.
        window.CentreWindow();
    }
    if (window.HasHiddenPane()) {
        window.ShowHiddenPane();
    }
    const int half = rect.height / 2;
    window.SetRow(0, half, kRow0Minimum);
    window.SetRow(1, half, kRow1Minimum);

    // Measured after the window was resized and the hidden pane shown, so the ideals below fit the
    // final splitter. A client of 800 by 550 with a gap of 6 gives a column of 396 and a first row
    // of 246.
    const LayoutRect client = window.GetSplitterClient();
    const int gap = window.GetSplitterGap();
    window.SetColumnIdeal(0, (client.width - gap) / 2 - 1);
    window.SetRow(0, (client.height - gap - 50) / 2 - 1, kRow0Minimum);
    window.RecalcLayout();
}

std::optional<WindowPlacement> CFrameLayout::SavedPlacement(
    const std::vector<LayoutRect>& workAreas) {
    std::optional<WindowPlacement> placement =
        ParsePlacement(m_settings.GetText(kPlacementValue, ""));
    if (placement) {
        // Corrects the normal rectangle and leaves the show state alone, so a maximised window
        // also has a reachable place to return to when it is restored.
        placement->normal = BringOnScreen(placement->normal, workAreas);
    }
    return placement;
}

void CFrameLayout::SavePlacement(const WindowPlacement& placement) {
    m_settings.SetText(kPlacementValue, FormatPlacement(placement));
}

// The flag starts out suppressed, so nothing warns until SetLayoutCheckSuppressed(false). A row
// exactly at its minimum is fine: a first row of 125 passes, 124 warns.
bool CFrameLayout::NeedsPaneWarning(int row0Height, int row1Height) const {
    return !m_bLayoutCheckSuppressed && (row1Height < kRow1Minimum || row0Height < kRow0Minimum);
}

std::vector<PopupItem> CPopupLayout::Items(const std::string& caption, const std::string& title,
                                           const std::string& text) {
    // Rectangles as left, top, right, bottom turned into sizes.
    auto rect = [](int left, int top, int right, int bottom) {
        return LayoutRect{left, top, right - left, bottom - top};
    };
    std::vector<PopupItem> items;
    // The background and band come first so that what is added later lies over them. Title, text
    // and caption share one id; tell them apart by kind.
    items.push_back({PopupItem::kBackground, rect(0, 0, 200, 150), "", 0});
    items.push_back({PopupItem::kBand, rect(0, 0, 200, 20), "", 0});
    if (!title.empty()) {
        // Two lines of the desktop's bold font: a title a little longer than a line is read
        // whole.
        items.push_back({PopupItem::kTitle, rect(10, 26, 195, 60), title, kTextItemId});
    }
    if (!text.empty()) {
        items.push_back({PopupItem::kText, rect(10, 60, 195, 103), CutText(text), kTextItemId});
    }
    if (!caption.empty()) {
        // Ends short of the close box, so that a long caption is cut before it, not under it.
        items.push_back({PopupItem::kCaption, rect(5, 0, 172, 20), caption, kTextItemId});
    }
    items.push_back({PopupItem::kCloseButton, rect(175, 3, 191, 18), "", kCloseButtonId});
    return items;
}

std::string CPopupLayout::CutText(const std::string& text) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Count the first byte of each UTF-8 sequence only.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Reached at the 131st character, so a text of exactly 130 comes back whole, without
            // dots.
            if (characters == kMaxText) {
                return text.substr(0, i) + "...";
            }
            ++characters;
        }
    }
    return text;
}

LayoutRect CPopupLayout::RestingPlace(const LayoutRect& workArea, int index) {
    // At least 1, or a work area lower than one popup would make the modulo below divide by zero.
    const int perColumn = std::max(1, workArea.height / kHeight);
    const int slot = index % perColumn;
    // On an area of 0, 0, 1920, 1040 six popups fit: index 0 rests at 1720, 890, index 5 at 1720,
    // 140, and index 6 is back at 1720, 890, over the first.
    return {workArea.x + workArea.width - kWidth,
            workArea.y + workArea.height - (slot + 1) * kHeight, kWidth, kHeight};
}

}  // namespace console
