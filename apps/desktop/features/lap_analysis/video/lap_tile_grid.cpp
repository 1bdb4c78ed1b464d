/*
 * Computes the geometry of the lap video band, with no widgets involved: how many columns the
 * tiles get, how large they are, where each slot lies and which slot a point hits. It also holds
 * the limits on the band's height and the rules for ordering tiles. Apart from the grid's stored
 * layout, results depend on the arguments alone.
 */
#include "apps/desktop/features/lap_analysis/video/lap_tile_grid.h"

#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

namespace quintrel {

// Five 100 wide tiles in three columns on a 400 wide band: the full row is 316 wide and starts at
// 42, the last row of two is 208 wide and starts at 96.
double LapTileGrid::rowLeft(int row) const
{
    const int n = std::min(columns, count - row * columns);
    return (bandWidth - (n * tileWidth + (n - 1) * kGap)) / 2.0;
}

int LapTileGrid::indexAt(QPointF point) const
{
    if (count <= 0)
        return -1;
    const int cols = std::max(1, columns);
    const int rows = (count + cols - 1) / cols;
    // Adding half a gap puts the border between slots mid-gap, and the clamp gives a point outside
    // the grid to the nearest row, as it does for columns below. With 100 wide tiles starting at
    // 42, x 145 falls in column 0 and x 146 in column 1.
    const int row = std::clamp(int(std::floor((point.y() - top + kGap / 2) / (slotHeight + kGap))), 0, rows - 1);
    const int inRow = std::min(cols, count - cols * row);
    const int column = std::clamp(int(std::floor((point.x() - rowLeft(row) + kGap / 2) / (tileWidth + kGap))), 0, inRow - 1);
    return cols * row + column;
}

QPointF LapTileGrid::slotTopLeft(int slot) const
{
    const int cols = std::max(1, columns);
    const int row = slot / cols;
    const int column = slot % cols;
    return {rowLeft(row) + column * (tileWidth + kGap), top + row * (slotHeight + kGap)};
}

double lapVideoAutomaticBandHeight(int tiles)
{
    return 260.0 + 15.0 * (std::min(std::max(tiles, 2), 6) - 2);
}

double lapVideoTileChrome(double textScale)
{
    return 12.0 * textScale * 1.3 + 4.0 + 9.0;
}

namespace {

// Tries each column count and keeps the widest tile that fits both ways. Two tiles in 1000 by 300
// with a chrome of 28 get about 210 in one column and 484 in two, so two wins. When nothing fits,
// the result is one column of width 0.
std::pair<int, double> bestColumns(double width, double height, int tiles, double chrome)
{
    int bestColumns = 1;
    double bestWidth = 0.0;
    for (int c = 1; c <= tiles; ++c) {
        const int rows = (tiles + c - 1) / c;
        const double byWidth = (width - (c - 1) * LapTileGrid::kGap) / c;
        const double byHeight = ((height - (rows - 1) * LapTileGrid::kGap) / rows - chrome) * 16.0 / 9.0;
        const double candidate = std::min(byWidth, byHeight);
        if (candidate > bestWidth) {
            bestWidth = candidate;
            bestColumns = c;
        }
    }
    return {bestColumns, bestWidth};
}

} // namespace

LapVideoBandLayout lapVideoBandLayout(double width, double requestedHeight, int tiles, double chrome,
                                      std::optional<double> companionWidth)
{
    LapVideoBandLayout layout;
    if (tiles <= 0)
        return layout;
    const bool unbounded = !std::isfinite(width);
    const double usable = unbounded ? 1e9 : width;
    auto [columns, tileWidth] = bestColumns(usable, requestedHeight, tiles, chrome);
    if (tiles == 1 && companionWidth) {
        const double side = *companionWidth;
        // The companion's width and its 12 px margin are taken off both sides, which leaves the
        // tile centred. With a side of 100, height 300 and chrome 28, a 600 wide band leaves 376
        // against 296 for two tiles, so the companion shows; at 400 it leaves 176 against 210 and
        // stays away.
        const double w1 = std::min(usable - 2 * (12 + side), (requestedHeight - chrome) * 16.0 / 9.0);
        const double w2 = bestColumns(usable, requestedHeight, 2, chrome).second;
        if (w1 > 0 && w1 >= w2 - 0.5) {
            columns = 1;
            tileWidth = w1;
            layout.companionShown = true;
            layout.companionWidth = side;
        }
    }
    layout.columns = columns;
    layout.tileWidth = tileWidth;
    layout.slotHeight = tileWidth * 9.0 / 16.0 + chrome;
    const int rows = (tiles + columns - 1) / columns;
    const double content = rows * layout.slotHeight + (rows - 1) * LapTileGrid::kGap;
    layout.bandHeight = std::min(requestedHeight, content);
    layout.bandWidth = unbounded ? columns * tileWidth + (columns - 1) * LapTileGrid::kGap
                                       + (layout.companionShown ? 2 * (12 + layout.companionWidth) : 0.0)
                                 : width;
    return layout;
}

QStringList lapVideoArrangedIds(const QStringList &shownIds, const QStringList &tileOrder)
{
    QStringList arranged;
    QSet<QString> placed;
    const QSet<QString> shown(shownIds.begin(), shownIds.end());
    for (const auto &id : tileOrder) {
        if (shown.contains(id) && !placed.contains(id)) {
            placed.insert(id);
            arranged.append(id);
        }
    }
    // Shown ids the order didn't name follow in their own sequence: a, b, c shown with the order
    // c, x, c, a gives c, a, b.
    for (const auto &id : shownIds) {
        if (!placed.contains(id)) {
            placed.insert(id);
            arranged.append(id);
        }
    }
    return arranged;
}

QStringList lapVideoMovedOrder(QStringList order, int from, int to)
{
    if (from < 0 || to < 0 || from >= order.size() || to >= order.size() || from == to)
        return order;
    const QString id = order.takeAt(from);
    // The target index counts in the list without the moved id, so it is the id's final place: a,
    // b, c, d moved from 0 to 2 gives b, c, a, d.
    order.insert(to, id);
    return order;
}

std::optional<double> lapVideoBandLimit(std::optional<double> availableHeight, double chartsMinimumPinnedHeight)
{
    if (!availableHeight || !std::isfinite(*availableHeight))
        return std::nullopt;
    return std::max(120.0, *availableHeight - 7 - 8 - std::max(chartsMinimumPinnedHeight, 200.0));
}

double lapVideoBandSeamClamp(double height, std::optional<double> limit)
{
    // std::clamp needs its bounds in order, so a limit must not be below 120; lapVideoBandLimit()
    // keeps to that.
    return std::clamp(height, 120.0, std::min(700.0, limit.value_or(700.0)));
}

std::optional<double> lapVideoBandCeiling(double requested, std::optional<double> userHeight, std::optional<double> limit)
{
    if (limit && requested > *limit)
        return limit;
    return userHeight;
}

QSizeF lapVideoDragFeedbackSize(double tileWidth)
{
    const double w = std::min(tileWidth, 220.0);
    return {w, w * 9.0 / 16.0};
}

QString lapVideoSpeedLabel(double rate)
{
    return QString::number(rate, 'f', 2) + QLatin1Char('x');
}

} // namespace quintrel
