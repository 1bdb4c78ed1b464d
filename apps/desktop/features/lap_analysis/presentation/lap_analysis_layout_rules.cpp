/*
 * Pure arithmetic without state; the width rule and the label band share one guard that counts a
 * zero or negative text scale as 1.
 */
#include "apps/desktop/features/lap_analysis/presentation/lap_analysis_layout_rules.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kMapBesideWidth = 640;
constexpr int kMapAboveMaxHeight = 200;
constexpr double kBodyTextSize = 14;
constexpr double kLabelBandPadding = 8;

double positiveScale(double textScale) { return textScale > 0 ? textScale : 1.0; }

} // namespace

bool lapMapBesideCharts(double benchWidth, double textScale)
{
    // A bench of 800 at scale 1.25 counts as 640, so beside; at 1.5 it counts as 533, so above.
    return benchWidth <= 0 || benchWidth / positiveScale(textScale) >= kMapBesideWidth;
}

int lapMapHeightAboveCharts(double dataHeight)
{
    // 301 gives 150, 500 gives 200 and a negative height gives 0.
    return std::clamp(int(std::floor(dataHeight / 2)), 0, kMapAboveMaxHeight);
}

double lapRowsLabelBand(double textScale)
{
    return kBodyTextSize * positiveScale(textScale) + kLabelBandPadding;
}

} // namespace quintrel
