// The main window's layout rules on a stand-in window: the "Adjust Layout" geometry and the
// saved keys it deletes (in a real store file), the placement's text form and its way back onto
// a screen, the pane-size check, and the notification popup's items.
#include <gtest/gtest.h>

#include "console/core/FrameLayout.h"
#include "console/core/Settings.h"
#include "platform/registry/Registry.h"
#include "tests/support/TempFolder.h"

using console::CFrameLayout;
using console::CPopupLayout;
using console::LayoutRect;
using console::PopupItem;
using console::WindowPlacement;

namespace {

// Gives a rectangle as "x,y,width,height", so that a whole rectangle is compared as one string and
// a failed check prints its numbers.
std::string Text(const LayoutRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// Answers the layout's questions from plain fields and writes each changing call as one line into
// calls, so a test can compare both the arguments and their order. Apart from MoveWindow, the
// recorded calls leave the fields as they are: hiddenPane is still true after ShowHiddenPane, and
// CentreWindow does not alter rect.
class FakeWindow : public console::ILayoutWindow {
public:
    // With these defaults the window is one pixel below the 600 limit and the work area one pixel
    // above the 800 limit, so a test that sets neither takes the path that resizes to 800 x 600.
    LayoutRect rect{40, 30, 700, 599};
    LayoutRect workArea{0, 0, 1280, 801};
    LayoutRect splitterClient{0, 0, 700, 500};
    bool hiddenPane = false;
    std::vector<std::string> calls;

    LayoutRect GetWindowRect() override { return rect; }
    LayoutRect GetWorkArea() override { return workArea; }
    // Stores the new rectangle as well as recording it, so a GetWindowRect after the move sees the
    // new height, as it would with a real window.
    void MoveWindow(const LayoutRect& r) override {
        rect = r;
        calls.push_back("Move " + Text(r));
    }
    void CentreWindow() override { calls.push_back("Centre"); }
    void SetInnerColumn(int ideal, int minimum) override {
        calls.push_back("Inner " + std::to_string(ideal) + "," + std::to_string(minimum));
    }
    bool HasHiddenPane() override { return hiddenPane; }
    void ShowHiddenPane() override { calls.push_back("ShowHidden"); }
    void SetRow(int row, int ideal, int minimum) override {
        calls.push_back("Row " + std::to_string(row) + " " + std::to_string(ideal) + "," +
                        std::to_string(minimum));
    }
    void SetColumnIdeal(int column, int ideal) override {
        calls.push_back("Column " + std::to_string(column) + " " + std::to_string(ideal));
    }
    LayoutRect GetSplitterClient() override { return splitterClient; }
    int GetSplitterGap() override { return 4; }
    void RecalcLayout() override { calls.push_back("Recalc"); }
};

// Each test gets its own folder and therefore an empty settings store. The members are built in
// the order of their declaration: m_settings needs the folder's path and m_layout needs
// m_settings, so the three must stay in this order.
class FrameLayoutTest : public ::testing::Test {
protected:
    FrameLayoutTest()
        : m_settings(m_folder.Path() + "/registry.ini", m_folder.Path() + "/secret.key"),
          m_layout(m_settings) {}

    qmtest::TempFolder m_folder;
    CSettings m_settings;
    CFrameLayout m_layout;
};

// The cases sit on both sides of the two limits: height 599 against 600 for the window, and 800
// against 801 for the work area. A height of exactly 600 is enough, and a work area of exactly 800
// still counts as low.
TEST_F(FrameLayoutTest, AdjustLayoutSizesTheWindowByTheWorkArea) {
    struct Case {
        LayoutRect window;
        int workHeight;
        std::vector<std::string> moves;
    };
    const Case cases[] = {
        // Too low on a tall work area: 800 x 600 at the old corner, then centred.
        {{40, 30, 700, 599}, 801, {"Move 40,30,800,600", "Centre"}},
        // Too low on a work area of 800 or less: the work area's size at (0, 0).
        {{40, 30, 700, 599}, 800, {"Move 0,0,1280,800", "Centre"}},
        // High enough: neither moved nor resized.
        {{40, 30, 700, 600}, 801, {}},
    };
    for (const Case& c : cases) {
        // A new window for each case keeps the calls of one case out of the next, while m_layout
        // is shared by them.
        FakeWindow window;
        window.rect = c.window;
        window.workArea.height = c.workHeight;
        m_layout.AdjustLayout(window);
        // AdjustLayout also records its pane, row and column calls. Only the moves and the
        // centring are kept here, so the cases do not depend on the splitter's numbers.
        std::vector<std::string> moves;
        for (const std::string& call : window.calls) {
            if (call.rfind("Move", 0) == 0 || call == "Centre") {
                moves.push_back(call);
            }
        }
        EXPECT_EQ(moves, c.moves) << Text(c.window) << " on " << c.workHeight;
    }
}

// A height of 700 needs no move, so the list starts with the inner column. Half of 700 gives the
// 350 for both rows, with minimums of 125 and 240. Row 0 is then set again to 277 from the
// splitter's client area, so the second value has to come after the first, and Recalc comes last
// to apply them. The odd sizes 901 and 611 make the truncation count.
TEST_F(FrameLayoutTest, AdjustLayoutResetsTheRowsWithTheWindowHeightAndTheSplitterArea) {
    FakeWindow window;
    window.rect = {10, 10, 900, 700};
    window.splitterClient = {0, 0, 901, 611};
    window.hiddenPane = true;
    m_layout.AdjustLayout(window);
    // Rows first by half the window's height, then the splitter's own formula (truncating).
    const std::vector<std::string> expected = {"Inner 0,0",     "ShowHidden",   "Row 0 350,125",
                                               "Row 1 350,240", "Column 0 447", "Row 0 277,125",
                                               "Recalc"};
    EXPECT_EQ(window.calls, expected);
    // Adjusting also turns the saving on close off, so a caller that asks this first does not
    // write the old layout back.
    EXPECT_FALSE(m_layout.SaveLayoutOnClose());
}

// Runs the deletion through AdjustLayout on a real store. The "Bars" number in the summary key
// says how many bar keys go: with 2 these are Bar0 and Bar1. The dock bar keys need no such count,
// as DockBar3 goes although there is no DockBar1 or DockBar2.
TEST_F(FrameLayoutTest, AdjustLayoutDeletesTheSavedLayoutKeysAndKeepsKeysWithSubkeys) {
    platform::registry::Store& store = m_settings.Store();
    const std::string root = "Software\\Quillmere\\Quillmere\\";
    store.SetNumber(root + "Control Bar State-Summary", "Bars", 2);
    for (const std::string key :
         {"Control Bar State-Bar0", "Control Bar State-Bar1", "Control Bar State-Bar2",
          "Control Bar State", "CommandBars-DockBar0", "CommandBars-DockBar3", "DockingPaneLayouts",
          "CommandBars-Controls", "CommandBars-Options", "CommandBars-Summary"}) {
        store.SetText(root + key, "v", "1");
    }
    // A key with a subkey stays (a plain delete).
    store.SetText(root + "CommandBars\\Inner", "v", "1");
    // Gives the mail width a value other than 0, so that the 0 read after the adjustment shows a
    // reset and not just a default.
    m_settings.SetMailWidth(350);

    FakeWindow window;
    m_layout.AdjustLayout(window);

    EXPECT_EQ(m_settings.GetMailWidth(), 0);
    for (const std::string key :
         {"Control Bar State-Summary", "Control Bar State-Bar0", "Control Bar State-Bar1",
          "Control Bar State", "CommandBars-DockBar0", "CommandBars-DockBar3", "DockingPaneLayouts",
          "CommandBars-Controls", "CommandBars-Options", "CommandBars-Summary"}) {
        EXPECT_FALSE(store.KeyExists(root + key)) << key;
    }
    // Only "Bars" keys are deleted: a third one beyond the count stays.
    EXPECT_TRUE(store.KeyExists(root + "Control Bar State-Bar2"));
    // The subkey has survived, and so has the settings key itself: the reset of the mail width
    // does not take the other settings with it.
    EXPECT_TRUE(store.KeyExists(root + "CommandBars\\Inner"));
    EXPECT_TRUE(store.KeyExists(CSettings::kSettingsKey));
}

// The summary key exists here but holds no "Bars" value, which counts as no bars. Bar0 therefore
// stays, while the summary and base keys are deleted regardless. ClearSavedLayout is static and
// needs only the store, so no window takes part.
TEST_F(FrameLayoutTest, WithoutABarCountTheSummaryAndBaseKeysStillGo) {
    platform::registry::Store& store = m_settings.Store();
    const std::string root = "Software\\Quillmere\\Quillmere\\";
    store.SetText(root + "Control Bar State-Summary", "Other", "1");
    store.SetText(root + "Control Bar State-Bar0", "v", "1");
    store.SetText(root + "Control Bar State", "v", "1");
    CFrameLayout::ClearSavedLayout(store);
    EXPECT_FALSE(store.KeyExists(root + "Control Bar State-Summary"));
    EXPECT_FALSE(store.KeyExists(root + "Control Bar State"));
    EXPECT_TRUE(store.KeyExists(root + "Control Bar State-Bar0"));
}

// The text is x, y, width, height and the state, separated by spaces. A negative position is
// valid, since a window may hang over the screen's edge, but a width of 0 or a negative height is
// not. Also refused are too few numbers, an unknown state, text after the fifth number and a word
// in place of a number.
TEST(WindowPlacementText, RoundTripsAndRefusesWhatIsNoPlacement) {
    const WindowPlacement placement{{-20, 35, 812, 603}, WindowPlacement::kMaximised};
    EXPECT_EQ(console::FormatPlacement(placement), "-20 35 812 603 3");
    EXPECT_EQ(console::ParsePlacement("-20 35 812 603 3"), placement);
    for (const char* bad : {"", "1 2 3 4", "10 10 0 400 1", "10 10 500 -4 1", "10 10 500 400 7",
                            "10 10 500 400 1 extra", "x 10 500 400 1"}) {
        EXPECT_FALSE(console::ParsePlacement(bad)) << bad;
    }
}

// A position is moved only as far as needed, one axis at a time. For x = 5000 the right edge is
// brought to the screen's edge, 1280 - 800 = 480, and y stays 100; for y = 2000 the result is 770
// - 600 = 170. At y = -590 the lowest 10 pixels are still visible, but the window could not be
// dragged by its title bar, so it moves to y = 0.
TEST(WindowPlacementText, APlacementOffEveryScreenComesBackOntoTheFirst) {
    const std::vector<LayoutRect> screens = {{0, 0, 1280, 770}, {1280, 0, 1024, 768}};
    struct Case {
        LayoutRect saved;
        LayoutRect shown;
    };
    const Case cases[] = {
        // On a screen, or on the second one: kept.
        {{100, 100, 800, 600}, {100, 100, 800, 600}},
        {{1500, 50, 600, 500}, {1500, 50, 600, 500}},
        // Far right of both, below them, above them: moved onto the first screen.
        {{5000, 100, 800, 600}, {480, 100, 800, 600}},
        {{100, 2000, 800, 600}, {100, 170, 800, 600}},
        {{100, -900, 800, 600}, {100, 0, 800, 600}},
        // Only its bottom on the screen (the title bar above it): moved.
        {{100, -590, 800, 600}, {100, 0, 800, 600}},
        // Larger than the screen: shrunk to it.
        {{9000, 9000, 3000, 2000}, {0, 0, 1280, 770}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(console::BringOnScreen(c.saved, screens)), Text(c.shown)) << Text(c.saved);
    }
}

// Saving writes the position as given, even off the screen. The correction happens on reading,
// against the screens passed at that time: 1280 - 700 = 580 and 800 - 500 = 300. With nothing
// saved there is no placement at all.
TEST_F(FrameLayoutTest, SavedPlacementIsReadFromWindowPosition) {
    EXPECT_FALSE(m_layout.SavedPlacement({{0, 0, 1280, 800}}));
    m_layout.SavePlacement({{4000, 4000, 700, 500}, WindowPlacement::kNormal});
    EXPECT_EQ(m_settings.GetText("Window Position", ""), "4000 4000 700 500 1");
    const auto placement = m_layout.SavedPlacement({{0, 0, 1280, 800}});
    // Stops the test here when nothing came back, because the next line dereferences the optional.
    ASSERT_TRUE(placement);
    EXPECT_EQ(Text(placement->normal), "580,300,700,500");
}

// The check starts suppressed, so even 10 and 10 give no warning. Afterwards one value below its
// minimum is enough: 239 is under 240, and 124 is under 125. Exactly 125 and 240 pass, the same
// minimums AdjustLayout gives the two rows.
TEST_F(FrameLayoutTest, ThePaneWarningWaitsForTheFirstSignIn) {
    EXPECT_FALSE(m_layout.NeedsPaneWarning(10, 10));
    m_layout.SetLayoutCheckSuppressed(false);
    EXPECT_TRUE(m_layout.NeedsPaneWarning(200, 239));
    EXPECT_TRUE(m_layout.NeedsPaneWarning(124, 400));
    EXPECT_FALSE(m_layout.NeedsPaneWarning(125, 240));
}

// Each item is written as kind:rectangle:id, in the order in which it is returned. An empty text
// drops its own item and leaves the others where they are: with only the third text, kind 3
// remains at y = 60 and does not move up into the gap.
TEST(PopupLayout, ItemsFollowTheTextsGiven) {
    auto kinds = [](const std::vector<PopupItem>& items) {
        std::string out;
        for (const PopupItem& item : items) {
            out += std::to_string(item.kind) + ":" + Text(item.rect) + ":" +
                   std::to_string(item.id) + " ";
        }
        return out;
    };
    EXPECT_EQ(kinds(CPopupLayout::Items("Zoe", "New caller", "Incoming Chat Request")),
              "0:0,0,200,150:0 1:0,0,200,20:0 2:10,26,185,34:208 3:10,60,185,43:208 "
              "4:5,0,167,20:208 5:175,3,16,15:32925 ");
    // The caption stays clear of the close box.
    for (const auto& item : CPopupLayout::Items("A long caption", "t", "x")) {
        if (item.kind == PopupItem::kCaption) {
            EXPECT_LT(item.rect.x + item.rect.width, 175);
        }
    }
    EXPECT_EQ(kinds(CPopupLayout::Items("", "", "Only text")),
              "0:0,0,200,150:0 1:0,0,200,20:0 3:10,60,185,43:208 5:175,3,16,15:32925 ");
}

// A text of exactly 130 characters stays whole, and the dots are added on top of the 130 kept
// ones. The accented letter takes two bytes in UTF-8, so 131 of them are 262 bytes, and the cut
// must fall after byte 260. Counting bytes would cut at 130 and keep only 65 letters.
TEST(PopupLayout, LongTextsAreCutAtOneHundredThirtyCharacters) {
    const std::string exact(130, 'a');
    EXPECT_EQ(CPopupLayout::CutText(exact), exact);
    EXPECT_EQ(CPopupLayout::CutText(exact + "b"), exact + "...");
    // Characters, not bytes.
    std::string accented;
    for (int i = 0; i < 131; ++i) {
        accented += "\xC3\xA9";
    }
    EXPECT_EQ(CPopupLayout::CutText(accented), accented.substr(0, 260) + "...");
}

// Popups are 200 x 150 and touch the right edge: x = 1280 - 200 = 1080. The first rests at 470 -
// 150 = 320 and each further one 150 higher, down to y = 20. The next would be at -130, above the
// work area.
TEST(PopupLayout, OpenPopupsStackUpwardFromTheCorner) {
    const LayoutRect area{0, 0, 1280, 470};
    EXPECT_EQ(Text(CPopupLayout::RestingPlace(area, 0)), "1080,320,200,150");
    EXPECT_EQ(Text(CPopupLayout::RestingPlace(area, 1)), "1080,170,200,150");
    EXPECT_EQ(Text(CPopupLayout::RestingPlace(area, 2)), "1080,20,200,150");
    // A fourth would leave the work area: it starts again at the bottom.
    EXPECT_EQ(Text(CPopupLayout::RestingPlace(area, 3)), "1080,320,200,150");
}

}  // namespace
