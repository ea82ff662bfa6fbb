#pragma once

// What the visitor statistics chart computes, without a window: the notice it shows instead of
// bars, its scale, where the title, the bars and the axis labels go, and which bar a click hits.

#include <cstdint>
#include <string>
#include <vector>

namespace dormant {

struct ChartItem {
    double value = 0;
    std::string label;
};

struct ChartRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The chart's text instead of bars: with no items, whether the agent is signed in decides;
// with items but a second count of 1 or less there is no data to chart. Empty: draw the chart.
std::string ChartNotice(size_t itemCount, int32_t secondCount, bool signedIn);

// The top of the scale: 1 for a maximum of at most 1 (or one that is not a number); otherwise
// the maximum rounded up by its leading digit: (leading digit + 1) times the power of ten of its
// highest place, so 347 gives 400 and 10 gives 20.
double ChartScaleTop(double maximum);
// An axis label: "%.1f" below 1, "%.0f" otherwise.
std::string ChartScaleLabel(double value);
// A bar's height: the value times the plot's height over the top of the scale.
int ChartBarHeight(double value, int plotHeight, double scaleTop);

// Where everything goes in a client area of that size.
struct ChartLayout {
    static constexpr int kTitleTop = 10;
    static constexpr int kNoticeTop = 50;

    ChartRect plot;
    // One per item, in order, standing on the plot's bottom.
    std::vector<ChartRect> bars;
    double scaleTop = 1;
    // The axis labels' texts and heights: the top and the middle of the scale.
    std::string topLabel;
    std::string middleLabel;
    int topLabelY = 0;
    int middleLabelY = 0;

    // The index of the bar at the point, -1 for none.
    int HitBar(int x, int y) const;
};
ChartLayout LayoutChart(int width, int height, const std::vector<ChartItem>& items, double maximum);

// What the chart tells its parent about a click: the bar's index (-1 for none), its value and
// its label, cut to the field's 60 characters (empty when no bar was hit).
struct ChartClick {
    static constexpr size_t kLabelCharacters = 60;
    int index = -1;
    double value = 0;
    std::u16string label;
};
ChartClick MakeChartClick(const std::vector<ChartItem>& items, int index);

}  // namespace dormant
