/*
 * Orders the laps of the session table and decides which columns fit its width. The caller turns
 * measured text into column widths with the `...For` helpers, then passes them to `fit` together
 * with the room from `availableWidth`; sorting is separate from that. Nothing is kept between
 * calls, so a new width or text size needs a new `fit`.
 */
#include "apps/desktop/features/sessions/presentation/session_lap_columns.h"

#include <algorithm>
#include <cmath>

namespace quintrel {
namespace {

constexpr double kSideSpace = 24;
constexpr double kScrollGutter = 13;
constexpr double kLapLabelWidth = 80;
constexpr double kMarksWidth = 24;
constexpr double kSectorWidth = 76;
constexpr double kTopSpeedWidth = 88;
// The header cell's sort arrow and a little air beside the heading.
constexpr double kHeadingArrowSlot = 14;
constexpr double kHeadingAir = 6;
constexpr double kFootageWidth = 28;
constexpr double kGapWidth = 84;
// Between a lap label and the marks after it: the column has no padding of its own.
constexpr double kLabelAir = 8;
constexpr double kLeastLapTimeWidth = 96;

double neededWidth(const SessionLapColumns &c, double lapTimeWidth)
{
    return lapTimeWidth + c.lapLabelWidth + kMarksWidth + kSectorWidth * c.sectorCount + (c.showTopSpeed ? c.topSpeedWidth : 0)
        + (c.showFootage ? kFootageWidth : 0) + (c.showGap ? kGapWidth : 0);
}

// The best lap may carry no delta, yet its gap is known to be 0. Another lap without a delta stays
// unknown.
std::optional<qint64> gapOf(const SessionReviewLapRow &row)
{
    if (row.deltaToBestMs)
        return row.deltaToBestMs;
    if (row.lap.isBest)
        return 0;
    return std::nullopt;
}

template <typename T>
int compareValues(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

std::vector<SessionReviewLapRow> sortedSessionLapRows(const std::vector<SessionReviewLapRow> &rows, const SessionLapSort &sort)
{
    const std::function<int(SessionLapColumn, const SessionReviewLapRow &, const SessionReviewLapRow &)> compare =
        [](SessionLapColumn column, const SessionReviewLapRow &a, const SessionReviewLapRow &b) {
            int c = 0;
            switch (column) {
            case SessionLapColumn::lap:
                break;
            case SessionLapColumn::time:
                c = compareValues(a.lap.durationMs, b.lap.durationMs);
                break;
            case SessionLapColumn::gap:
                c = compareValues(gapOf(a).value_or(0), gapOf(b).value_or(0));
                break;
            case SessionLapColumn::topSpeed:
                c = compareValues(a.topSpeedKph.value_or(0), b.topSpeedKph.value_or(0));
                break;
            }
            // `lap` leaves c at 0, so this tie-break is its whole ordering.
            return c != 0 ? c : compareValues(a.lap.startedAtMs, b.lap.startedAtMs);
        };
    // Asked separately because the comparison reads a missing gap as 0, which would pass for the
    // best lap's.
    const std::function<bool(SessionLapColumn, const SessionReviewLapRow &)> isMissing = [](SessionLapColumn column,
                                                                                            const SessionReviewLapRow &row) {
        if (column == SessionLapColumn::gap)
            return !gapOf(row).has_value();
        if (column == SessionLapColumn::topSpeed)
            return !row.topSpeedKph.has_value();
        return false;
    };
    return sortDesktopGridRows(rows, sort, compare, isMissing);
}

SessionLapSort toggledSessionLapSort(const SessionLapSort &sort, SessionLapColumn column)
{
    return sort.clicked(column, column != SessionLapColumn::topSpeed);
}

double SessionLapColumns::availableWidth(double tableWidth, bool scrollable)
{
    return tableWidth - kSideSpace - (scrollable ? kScrollGutter : 0);
}

double SessionLapColumns::lapTimeWidthFor(double scaledSixteen)
{
    // At 16 the formula gives 136, so the floor of 176 holds; at 24 it gives 192 and takes over.
    return std::max(scaledSixteen * 7 + 24, 176.0);
}

double SessionLapColumns::topSpeedWidthFor(double headingAdvance)
{
    // Rounded up because the table cuts widths to whole pixels: an advance of 70.3 needs 90.3 and
    // gets 91.
    return std::max(kTopSpeedWidth, std::ceil(headingAdvance + kHeadingArrowSlot + kHeadingAir));
}

double SessionLapColumns::lapLabelWidthFor(double labelAdvance, double headingAdvance)
{
    return std::max({kLapLabelWidth, std::ceil(labelAdvance + kLabelAir), std::ceil(headingAdvance + kHeadingArrowSlot + kHeadingAir)});
}

SessionLapColumns SessionLapColumns::fit(bool hasFootage, int sectorCount, bool hasReport, double lapTimeWidth,
    double availableWidth, double topSpeedWidth, double lapLabelWidth)
{
    SessionLapColumns c;
    c.topSpeedWidth = std::max(topSpeedWidth, kTopSpeedWidth);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With room for 250 the bound is 250 - 24 - 96 = 130, so a label of 150 gets 130.
    c.lapLabelWidth = std::clamp(lapLabelWidth, kLapLabelWidth, std::max(kLapLabelWidth, availableWidth - kMarksWidth - kLeastLapTimeWidth));
    c.sectorCount = std::max(sectorCount, 0);
    c.showTopSpeed = hasReport;
    c.showFootage = hasFootage;
    c.showGap = true;
    // Holds c by reference, so each test sees what was dropped before it. With a lap time of 176
    // and three sectors, everything needs 708: at 500 the sectors go and 480 fits, at 400 top
    // speed goes too and 392 fits.
    const auto fits = [&] { return neededWidth(c, lapTimeWidth) <= availableWidth; };
    if (!fits())
        c.sectorCount = 0;
    if (!fits())
        c.showTopSpeed = false;
    if (!fits())
        c.showFootage = false;
    if (!fits())
        c.showGap = false;
    // With room for 250 and a label of 80, a lap time of 176 shrinks to 146.
    c.lapTimeWidth = std::min(lapTimeWidth, std::max(availableWidth - c.lapLabelWidth - kMarksWidth, kLeastLapTimeWidth));
    return c;
}

} // namespace quintrel
