#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// The tile grid of the last layout: rows of `columns` tiles, 8 px apart, a short last row centred.
struct LapTileGrid {
    static constexpr double kGap = 8.0;

    int count = 0;
    int columns = 1;
    double tileWidth = 0.0;
    double slotHeight = 0.0; // the 16:9 picture plus the caption
    double bandWidth = 0.0;
    double top = 0.0;

    double rowLeft(int row) const;
    // The slot under a local point; -1 for an empty grid. Slot borders lie mid-gap.
    int indexAt(QPointF point) const;
    QPointF slotTopLeft(int slot) const;

    bool operator==(const LapTileGrid &) const = default;
};

struct LapVideoBandLayout {
    int columns = 1;
    double tileWidth = 0.0;
    double slotHeight = 0.0;
    double bandHeight = 0.0;
    double bandWidth = 0.0;
    bool companionShown = false;
    double companionWidth = 0.0;

    bool operator==(const LapVideoBandLayout &) const = default;
};

// 260 for up to two tiles, 15 more for each further tile, 320 from six on.
double lapVideoAutomaticBandHeight(int tiles);
// How tall the band may grow where the page lays it out against a measured height: the height
// less the seam (7), the gap under it (8) and the larger of the charts' minimum pinned height and
// 200, but at least 120; none for an unmeasured or unbounded height.
std::optional<double> lapVideoBandLimit(std::optional<double> availableHeight, double chartsMinimumPinnedHeight);
// A seam position: 120 to the smaller of 700 and the limit.
double lapVideoBandSeamClamp(double height, std::optional<double> limit);
// The height the band is given: the limit when the requested height passes it, else the user's
// own height (none sizes the band for its tiles).
std::optional<double> lapVideoBandCeiling(double requested, std::optional<double> userHeight, std::optional<double> limit);
// What a tile adds to its 16:9 picture at a text scale.
double lapVideoTileChrome(double textScale);
// The column count giving the widest tiles (ties keep fewer columns); a companion control beside
// a single tile when the tile keeps at least the width two tiles would get.
LapVideoBandLayout lapVideoBandLayout(double width, double requestedHeight, int tiles, double chrome,
                                      std::optional<double> companionWidth = std::nullopt);

// The shown ids in the stored order; unknown and repeated ids skipped, unnamed ones after.
QStringList lapVideoArrangedIds(const QStringList &shownIds, const QStringList &tileOrder);
// The order with the id at `from` moved to `to`.
QStringList lapVideoMovedOrder(QStringList order, int from, int to);
// The drag picture: min(tile width, 220) wide, 16:9.
QSizeF lapVideoDragFeedbackSize(double tileWidth);
// "1.00x".
QString lapVideoSpeedLabel(double rate);

} // namespace quintrel
