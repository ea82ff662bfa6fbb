#pragma once

// The main window's layout without a window: the saved placement's text form and its way back
// onto a screen, the "Adjust Layout" reset (the saved layout keys and the window's geometry,
// reached through ILayoutWindow so that a test can stand in for the window), the pane-size
// check, and the notification popup's item layout.

#include <optional>
#include <string>
#include <vector>

namespace platform::registry {
class Store;
}

class CSettings;

namespace console {

struct LayoutRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const LayoutRect&) const = default;
};

// The window's placement as the "Window Position" value keeps it: the normal (not maximised)
// rectangle and how the window was shown.
struct WindowPlacement {
    enum Show : int { kNormal = 1, kMinimised = 2, kMaximised = 3 };
    LayoutRect normal;
    int show = kNormal;
    bool operator==(const WindowPlacement&) const = default;
};

// "x y width height show".
std::string FormatPlacement(const WindowPlacement& placement);
// Nullopt for a text that is not a placement (a damaged or foreign value): the caller then
// resets the layout instead.
std::optional<WindowPlacement> ParsePlacement(const std::string& text);

// A rectangle that a user can reach: unchanged when enough of its top band lies on one of the
// work areas to grab it, else moved (and shrunk where needed) onto the first work area.
LayoutRect BringOnScreen(const LayoutRect& window, const std::vector<LayoutRect>& workAreas);

// What "Adjust Layout" and the placement restore need of the main window.
class ILayoutWindow {
public:
    virtual ~ILayoutWindow() = default;
    virtual LayoutRect GetWindowRect() = 0;
    // The work area of the screen the window is on.
    virtual LayoutRect GetWorkArea() = 0;
    virtual void MoveWindow(const LayoutRect& rect) = 0;
    virtual void CentreWindow() = 0;
    // The visitor monitor's inner splitter: its first column.
    virtual void SetInnerColumn(int ideal, int minimum) = 0;
    // The main splitter: whether a row is hidden, showing it again, its rows and column.
    virtual bool HasHiddenPane() = 0;
    virtual void ShowHiddenPane() = 0;
    virtual void SetRow(int row, int ideal, int minimum) = 0;
    virtual void SetColumnIdeal(int column, int ideal) = 0;
    virtual LayoutRect GetSplitterClient() = 0;
    virtual int GetSplitterGap() = 0;
    virtual void RecalcLayout() = 0;
};

class CFrameLayout {
public:
    static constexpr int kRow0Minimum = 125;
    static constexpr int kRow1Minimum = 240;
    static constexpr int kRow0Default = 150;
    static constexpr int kRow1Ideal = 250;
    static constexpr int kMinTrackWidth = 600;
    static constexpr int kMinTrackHeight = 400;
    static constexpr char kPlacementValue[] = "Window Position";
    static constexpr char kDockingLayoutsKey[] =
        "Software\\Quillmere\\Quillmere\\DockingPaneLayouts";
    static constexpr char kNormalLayoutValue[] = "NormalLayout";
    // The calls frame's own docking layout, beside the main window's.
    static constexpr char kFrameNormalLayoutValue[] = "FrameNormalLayout";
    static constexpr char kPaneWarning[] =
        "Windows are not visible.  To reset to the recommended layout, select 'Adjust layout' "
        "from the 'View' menu.";

    explicit CFrameLayout(CSettings& settings);

    // Deletes the saved command-bar, dock-bar and docking-pane keys, each a plain delete whose
    // result is ignored (a key that still has subkeys stays).
    static void ClearSavedLayout(platform::registry::Store& store);
    // The reset of "Adjust Layout"; afterwards closing saves no layout until the next start.
    void AdjustLayout(ILayoutWindow& window);

    // The placement restore of the start: false when there was no usable saved placement and
    // the layout was reset instead; the placement to show otherwise, brought onto a screen.
    std::optional<WindowPlacement> SavedPlacement(const std::vector<LayoutRect>& workAreas);
    void SavePlacement(const WindowPlacement& placement);

    // Whether a size event with these row heights warns that a pane is too small.
    bool NeedsPaneWarning(int row0Height, int row1Height) const;
    void SetLayoutCheckSuppressed(bool on) { m_bLayoutCheckSuppressed = on; }
    bool IsLayoutCheckSuppressed() const { return m_bLayoutCheckSuppressed; }
    bool SaveLayoutOnClose() const { return m_bSaveLayout; }

private:
    CSettings& m_settings;
    bool m_bLayoutCheckSuppressed = true;
    bool m_bSaveLayout = true;
};

// One item of a notification popup, in the order the popup adds them.
struct PopupItem {
    enum Kind { kBackground, kBand, kTitle, kText, kCaption, kCloseButton };
    Kind kind;
    LayoutRect rect;  // x, y, width, height within the popup
    std::string text;
    int id = 0;
};

class CPopupLayout {
public:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 150;
    static constexpr int kShowMs = 3000;
    static constexpr int kAnimationMs = 500;
    static constexpr int kTextItemId = 208;
    static constexpr int kCloseButtonId = 32925;
    static constexpr size_t kMaxText = 130;

    // The items for these texts; an empty text leaves its item out.
    static std::vector<PopupItem> Items(const std::string& caption, const std::string& title,
                                        const std::string& text);
    // Longer texts keep their first 130 characters (not bytes) and "...".
    static std::string CutText(const std::string& text);
    // Where the n-th open popup (from 0) rests: the bottom-right of the work area, stacked
    // upward, starting again at the bottom when the stack would leave the work area.
    static LayoutRect RestingPlace(const LayoutRect& workArea, int index);
};

}  // namespace console
