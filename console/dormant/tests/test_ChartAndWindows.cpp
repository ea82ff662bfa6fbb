// What the chart and the dormant windows compute: the chart's notices, scale, bars and clicks,
// the toggle button's bitmap, the alert's slide, the preview pane's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "console/dormant/ChartModel.h"
#include "console/dormant/WindowLogic.h"

namespace {

using namespace dormant;

// Above 1 the leading digit goes up by one and the rest becomes zeros: 347 gives 400. A value that
// is already round moves up too, 10 to 20, so its bar stays below the top. Up to 1, and for
// negative, infinite or NaN input, the top is 1, which keeps the scale usable as a divisor.
TEST(Chart, ScaleTopRoundsUpByTheLeadingDigit) {
    const std::vector<std::pair<double, double>> cases = {
        {0, 1},
        {0.3, 1},
        {1, 1},
        {1.5, 2},
        {9, 10},
        {9.99, 10},
        {10, 20},
        {99, 100},
        {100, 200},
        {347, 400},
        {999.9, 1000},
        {1000, 2000},
        {54321, 60000},
        {-3, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
        {std::numeric_limits<double>::infinity(), 1},
    };
    for (const auto& [maximum, top] : cases) {
        EXPECT_DOUBLE_EQ(ChartScaleTop(maximum), top) << maximum;
    }
}

TEST(Chart, LabelsAndBarHeights) {
    EXPECT_EQ(ChartScaleLabel(0.5), "0.5");
    EXPECT_EQ(ChartScaleLabel(1), "1");
    EXPECT_EQ(ChartScaleLabel(200), "200");
    EXPECT_EQ(ChartScaleLabel(0.25), "0.2");  // printf's rounding, to even
    // Value times plot height over scale top, with the fraction dropped: 347 * 200 / 400 is 173.5,
    // so 173 pixels.
    EXPECT_EQ(ChartBarHeight(347, 200, 400), 173);
    EXPECT_EQ(ChartBarHeight(400, 200, 400), 200);
    EXPECT_EQ(ChartBarHeight(0, 200, 400), 0);
    EXPECT_EQ(ChartBarHeight(-5, 200, 400), 0);
    // A scale top of zero gives no bar instead of a division by zero.
    EXPECT_EQ(ChartBarHeight(5, 200, 0), 0);
}

TEST(Chart, NoticesInsteadOfBars) {
    // The third argument chooses the text when the first is 0. With 3 there, the second decides: 0
    // or 1 gives a notice, 2 gives the empty string, which stands for no notice.
    EXPECT_EQ(ChartNotice(0, 5, true), "There are no visitor statistics");
    EXPECT_EQ(ChartNotice(0, 5, false), "You are not signed in");
    EXPECT_EQ(ChartNotice(3, 1, true), "Data not available");
    EXPECT_EQ(ChartNotice(3, 0, false), "Data not available");
    EXPECT_EQ(ChartNotice(3, 2, false), "");
}

TEST(Chart, BarsStandOnThePlotAndClicksFindThem) {
    const std::vector<ChartItem> items = {{100, "Mon"}, {347, "Tue"}, {0, "Wed"}, {200, "Thu"}};
    // The maximum of 347 makes the scale top 400, so the middle label reads 200 and stands at half
    // the plot's height.
    const ChartLayout layout = LayoutChart(470, 330, items, 347);
    EXPECT_DOUBLE_EQ(layout.scaleTop, 400);
    EXPECT_EQ(layout.topLabel, "400");
    EXPECT_EQ(layout.middleLabel, "200");
    EXPECT_EQ(layout.topLabelY, layout.plot.top);
    EXPECT_EQ(layout.middleLabelY, layout.plot.top + layout.plot.Height() / 2);
    // Must stop the test on failure, because the loop below indexes the bars by item. "Wed" with
    // value 0 still has its bar, of height 0, so bar and item indexes stay equal.
    ASSERT_EQ(layout.bars.size(), 4u);
    for (size_t i = 0; i < items.size(); ++i) {
        const ChartRect& bar = layout.bars[i];
        EXPECT_EQ(bar.bottom, layout.plot.bottom);
        EXPECT_EQ(bar.Height(), ChartBarHeight(items[i].value, layout.plot.Height(), 400));
        EXPECT_GE(bar.left, layout.plot.left);
        EXPECT_LE(bar.right, layout.plot.right);
        if (i > 0) {
            EXPECT_GT(bar.left, layout.bars[i - 1].right);  // apart
        }
    }
    const ChartRect& tue = layout.bars[1];
    // The left and top edges belong to the bar, the right edge does not, which is why the hit at
    // left passes and the one at right further down gives -1.
    EXPECT_EQ(layout.HitBar(tue.left, tue.bottom - 1), 1);
    EXPECT_EQ(layout.HitBar((tue.left + tue.right) / 2, tue.top), 1);
    EXPECT_EQ(layout.HitBar((tue.left + tue.right) / 2, tue.top - 1), -1);  // above the bar
    EXPECT_EQ(layout.HitBar(tue.right, tue.bottom - 1), -1);                // between bars
    EXPECT_EQ(layout.HitBar(5, 5), -1);

    const ChartClick hit = MakeChartClick(items, 1);
    EXPECT_EQ(hit.index, 1);
    EXPECT_DOUBLE_EQ(hit.value, 347);
    EXPECT_EQ(hit.label, u"Tue");
    // The -1 that HitBar gives for a miss can be passed straight on: it yields a click with index
    // -1 and no label.
    const ChartClick none = MakeChartClick(items, -1);
    EXPECT_EQ(none.index, -1);
    EXPECT_TRUE(none.label.empty());
}

TEST(Chart, AClickCarriesAtMostSixtyCharactersOfTheLabel) {
    // The four bytes are one emoji, two units in UTF-16, at places 60 and 61. The literal is split
    // before "bc" because b and c are hexadecimal digits and would otherwise be read as part of
    // the \x80 escape.
    const std::vector<ChartItem> items = {{1, std::string(59, 'a') + "\xf0\x9f\x98\x80" + "bc"}};
    // The 60th unit would be half of the emoji's surrogate pair.
    EXPECT_EQ(MakeChartClick(items, 0).label, std::u16string(59, u'a'));
    // With no pair at the boundary the label fills all 60 units.
    const std::vector<ChartItem> plain = {{1, std::string(70, 'x')}};
    EXPECT_EQ(MakeChartClick(plain, 0).label, std::u16string(60, u'x'));
}

TEST(ToggleButton, PicksItsBitmapInOrder) {
    ToggleBitmaps all;
    // Has each of the optional bitmaps; kNormal is the pick that needs no flag, so it is what
    // remains when the others are missing.
    all.selected = all.focused = all.disabled = all.toggled = all.toggledSelected = all.hover =
        all.toggledHover = true;
    const ToggleBitmaps none;
    struct Case {
        const char* name;
        ToggleBitmaps have;
        ToggleButtonState state;
        ToggleBitmap pick;
    };
    // Names the order of the five flags for the table below: toggled, hover, selected, focused,
    // disabled.
    auto state = [](bool toggled, bool hover, bool selected, bool focused, bool disabled) {
        return ToggleButtonState{toggled, hover, selected, focused, disabled};
    };
    ToggleBitmaps hoverOnly;
    hoverOnly.hover = true;
    ToggleBitmaps toggledOnly;
    toggledOnly.toggled = true;
    const std::vector<Case> cases = {
        {"plain", all, state(false, false, false, false, false), ToggleBitmap::kNormal},
        {"toggled", all, state(true, false, false, false, false), ToggleBitmap::kToggled},
        {"toggled without its bitmap", none, state(true, false, false, false, false),
         ToggleBitmap::kNormal},
        {"hover", all, state(false, true, false, false, false), ToggleBitmap::kHover},
        {"toggled hover", all, state(true, true, false, false, false), ToggleBitmap::kToggledHover},
        {"toggled hover without its bitmap", hoverOnly, state(true, true, false, false, false),
         ToggleBitmap::kNormal},
        {"hover without hover bitmaps", toggledOnly, state(false, true, false, false, false),
         ToggleBitmap::kNormal},
        {"selected over hover", all, state(false, true, true, false, false),
         ToggleBitmap::kSelected},
        {"toggled selected", all, state(true, false, true, false, false),
         ToggleBitmap::kToggledSelected},
        {"selected without its bitmap keeps hover", hoverOnly,
         state(false, true, true, false, false), ToggleBitmap::kHover},
        {"focused over selected", all, state(false, false, true, true, false),
         ToggleBitmap::kFocused},
        {"disabled over everything", all, state(true, true, true, true, true),
         ToggleBitmap::kDisabled},
        {"disabled without its bitmap", toggledOnly, state(true, false, false, false, true),
         ToggleBitmap::kToggled},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PickToggleBitmap(c.have, c.state), c.pick) << c.name;
    }
}

TEST(Alert, SlidesInStaysAndSlidesBack) {
    // dx and dy form the unit step of the direction, with y growing downwards; exactly one of them
    // is nonzero.
    struct Case {
        AlertDirection direction;
        int dx;
        int dy;
    };
    // 25 pixels high, 45 wide: in by steps of 10 without overshooting.
    for (const Case& c : {Case{AlertDirection::kUp, 0, -1}, Case{AlertDirection::kDown, 0, 1},
                          Case{AlertDirection::kLeft, -1, 0}, Case{AlertDirection::kRight, 1, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        AlertSlide slide(c.direction, 100, 200, 45, 25);
        // The alert travels its own height when it moves vertically and its own width when it
        // moves sideways.
        const int distance = c.dy != 0 ? 25 : 45;
        std::vector<int> offsets;
        std::vector<int> intervals;
        while (slide.GetState() != AlertSlide::State::kDone) {
            intervals.push_back(slide.Tick());
            // Multiplying by the direction's sign makes the offset from the start at (100, 200)
            // count up while sliding in, whichever way that is, so one expected list form serves
            // all four directions.
            const int offset =
                c.dy != 0 ? (slide.GetY() - 200) * c.dy : (slide.GetX() - 100) * c.dx;
            offsets.push_back(offset);
            // The coordinate across the movement must stay where it started.
            EXPECT_EQ(c.dy != 0 ? slide.GetX() : slide.GetY(), c.dy != 0 ? 100 : 200);
            // Ends the test if the slide does not reach kDone, which would otherwise loop forever.
            ASSERT_LT(offsets.size(), 100u);
        }
        std::vector<int> expected;
        std::vector<int> expectedIntervals;
        // For a distance of 25 the offsets are 10, 20, 25, 25, 15, 5, 0 and the intervals 30, 30,
        // 5000, 30, 30, 30, 0. The way back counts down from the full distance, so it passes 15
        // and 5 rather than 20 and 10.
        for (int o = 10; o < distance; o += 10) {
            expected.push_back(o);
            expectedIntervals.push_back(AlertSlide::kSlideMs);
        }
        expected.push_back(distance);  // shown: 5000 ms
        expectedIntervals.push_back(AlertSlide::kShownMs);
        expected.push_back(distance);  // the shown time is over: back at 30 ms ticks
        expectedIntervals.push_back(AlertSlide::kSlideMs);
        for (int o = distance - 10; o > 0; o -= 10) {
            expected.push_back(o);
            expectedIntervals.push_back(AlertSlide::kSlideMs);
        }
        expected.push_back(0);
        // An interval of 0 says that no further tick is wanted; a tick after the end gives 0
        // again.
        expectedIntervals.push_back(0);
        EXPECT_EQ(offsets, expected);
        EXPECT_EQ(intervals, expectedIntervals);
        EXPECT_EQ(slide.Tick(), 0);
    }
}

TEST(Alert, ClicksCloseItAndALeftClickOutsideTheCloseAreaPostsFirst) {
    // The first argument is the left button, the second whether the click fell in the close area.
    // The alert closes in each case; just the left click outside that area posts as well.
    EXPECT_TRUE(OnAlertClick(true, false).post);
    EXPECT_TRUE(OnAlertClick(true, false).close);
    EXPECT_FALSE(OnAlertClick(true, true).post);
    EXPECT_TRUE(OnAlertClick(true, true).close);
    EXPECT_FALSE(OnAlertClick(false, false).post);
    EXPECT_TRUE(OnAlertClick(false, false).close);
}

TEST(PreviewPane, TheHeaderTogglesBetweenItsHeights) {
    const PreviewPaneLayout open = LayoutPreviewPane(300, true);
    EXPECT_EQ(open.headerHeight, 35);
    EXPECT_EQ(open.bodyTop, 35);
    // The body takes what the header leaves: 300 - 35 = 265 when open, 300 - 5 = 295 when closed.
    EXPECT_EQ(open.bodyHeight, 265);
    const PreviewPaneLayout closed = LayoutPreviewPane(300, false);
    EXPECT_EQ(closed.headerHeight, 5);
    EXPECT_EQ(closed.bodyHeight, 295);
    // A pane lower than its header gets a body of height 0, not 20 - 35 = -15.
    EXPECT_EQ(LayoutPreviewPane(20, true).bodyHeight, 0);
}

TEST(VisitorChatDialog, DropsATrailingModifiedMark) {
    // The mark is the space and the asterisk together, and just at the end: an asterisk without
    // the space, or one at the front, is part of the title. A title that is nothing but the mark
    // becomes empty.
    EXPECT_EQ(StripModifiedMark("Visitor 3 *"), "Visitor 3");
    EXPECT_EQ(StripModifiedMark("Visitor 3*"), "Visitor 3*");
    EXPECT_EQ(StripModifiedMark(" *"), "");
    EXPECT_EQ(StripModifiedMark("* Visitor"), "* Visitor");
}

}  // namespace
