/*
 * Computes the statistics chart's geometry and texts from plain numbers, so drawing and clicking
 * can share one result. LayoutChart derives the scale from the maximum, then the axis labels, then
 * one rectangle per item. HitBar searches those rectangles, and its index, -1 included, can go
 * straight to MakeChartClick with the same items.
 */
#include "console/dormant/ChartModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/StringUtil.h"

namespace dormant {

namespace {

// Room around the plot for the title, the axis labels and the bars' labels.
constexpr int kMarginLeft = 50;
constexpr int kMarginRight = 20;
constexpr int kMarginTop = 40;
constexpr int kMarginBottom = 30;

}  // namespace

std::string ChartNotice(size_t itemCount, int32_t secondCount, bool signedIn) {
    // The sign-in state matters only when there are no items.
    if (itemCount == 0) {
        return signedIn ? "There are no visitor statistics" : "You are not signed in";
    }
    if (secondCount <= 1) {
        return "Data not available";
    }
    return std::string();
}

double ChartScaleTop(double maximum) {
    // Infinity has to be caught here, as the loop below would never end with it.
    if (!std::isfinite(maximum) || maximum <= 1) {
        return 1;
    }
    double place = 1;
    while (place * 10 <= maximum) {
        place *= 10;
    }
    // For 1500, place ends at 1000 and digit is 1, giving 2000. The result lies above the maximum,
    // so the tallest bar stays below the plot's top.
    const double digit = std::floor(maximum / place);
    return (digit + 1) * place;
}

std::string ChartScaleLabel(double value) {
    char text[64];
    std::snprintf(text, sizeof text, value < 1 ? "%.1f" : "%.0f", value);
    return text;
}

int ChartBarHeight(double value, int plotHeight, double scaleTop) {
    // Written as a negation so that a scale that is not a number is refused too.
    if (!(scaleTop > 0) || !std::isfinite(value) || value <= 0) {
        return 0;
    }
    // A value of 347 on a scale of 400 in a plot 200 high gives 173.5, cut to 173.
    const double height = value * plotHeight / scaleTop;
    return static_cast<int>(std::min<double>(height, plotHeight));
}

int ChartLayout::HitBar(int x, int y) const {
    // Gaps between bars and bars of height 0 are never hit, since a rectangle excludes its right
    // and bottom edges.
    for (size_t i = 0; i < bars.size(); ++i) {
        if (bars[i].Contains(x, y)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

ChartLayout LayoutChart(int width, int height, const std::vector<ChartItem>& items,
                        double maximum) {
    ChartLayout layout;
    // A window smaller than the margins gives an empty plot instead of a negative size.
    layout.plot = {kMarginLeft, kMarginTop, std::max(kMarginLeft, width - kMarginRight),
                   std::max(kMarginTop, height - kMarginBottom)};
    layout.scaleTop = ChartScaleTop(maximum);
    layout.topLabel = ChartScaleLabel(layout.scaleTop);
    layout.middleLabel = ChartScaleLabel(layout.scaleTop / 2);
    layout.topLabelY = layout.plot.top;
    layout.middleLabelY = layout.plot.top + layout.plot.Height() / 2;
    if (items.empty()) {
        return layout;
    }
    const int count = static_cast<int>(items.size());
    // With a width of 570 and 5 items the plot spans 50 to 550, so slot is 100 and gap 20: the
    // first bar runs from 70 to 130, the second from 170 to 230.
    const int slot = layout.plot.Width() / count;
    const int gap = slot / 5;
    for (int i = 0; i < count; ++i) {
        const int left = layout.plot.left + i * slot + gap;
        // A bar stays at least one pixel wide however narrow its slot.
        const int right = std::max(left + 1, layout.plot.left + (i + 1) * slot - gap);
        const int barHeight = ChartBarHeight(items[static_cast<size_t>(i)].value,
                                             layout.plot.Height(), layout.scaleTop);
        layout.bars.push_back({left, layout.plot.bottom - barHeight, right, layout.plot.bottom});
    }
    return layout;
}

ChartClick MakeChartClick(const std::vector<ChartItem>& items, int index) {
    ChartClick click;
    // The negative test comes first, because the cast would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= items.size()) {
        return click;
    }
    const ChartItem& item = items[static_cast<size_t>(index)];
    click.index = index;
    click.value = item.value;
    click.label = qm::FromUtf8(item.label);
    if (click.label.size() > ChartClick::kLabelCharacters) {
        size_t cut = ChartClick::kLabelCharacters;
        // Never half a surrogate pair.
        if (click.label[cut - 1] >= 0xD800 && click.label[cut - 1] <= 0xDBFF) {
            --cut;
        }
        click.label.resize(cut);
    }
    return click;
}

}  // namespace dormant
