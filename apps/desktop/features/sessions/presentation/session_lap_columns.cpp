#include "apps/desktop/features/sessions/presentation/session_lap_columns.h"

#include <algorithm>

namespace quintrel {
namespace {

constexpr double kSideSpace = 24;
constexpr double kScrollGutter = 13;
constexpr double kLapLabelWidth = 80;
constexpr double kMarksWidth = 24;
constexpr double kSectorWidth = 76;
constexpr double kTopSpeedWidth = 88;
constexpr double kFootageWidth = 28;
constexpr double kGapWidth = 84;

double neededWidth(const SessionLapColumns &c, double lapTimeWidth)
{
    return lapTimeWidth + kLapLabelWidth + kMarksWidth + kSectorWidth * c.sectorCount + (c.showTopSpeed ? kTopSpeedWidth : 0)
        + (c.showFootage ? kFootageWidth : 0) + (c.showGap ? kGapWidth : 0);
}

} // namespace

double SessionLapColumns::availableWidth(double tableWidth, bool scrollable)
{
    return tableWidth - kSideSpace - (scrollable ? kScrollGutter : 0);
}

double SessionLapColumns::lapTimeWidthFor(double scaledSixteen)
{
    return std::max(scaledSixteen * 7 + 24, 176.0);
}

SessionLapColumns SessionLapColumns::fit(bool hasFootage, int sectorCount, bool hasReport, double lapTimeWidth, double availableWidth)
{
    SessionLapColumns c;
    c.sectorCount = std::max(sectorCount, 0);
    c.showTopSpeed = hasReport;
    c.showFootage = hasFootage;
    c.showGap = true;
    const auto fits = [&] { return neededWidth(c, lapTimeWidth) <= availableWidth; };
    if (!fits())
        c.sectorCount = 0;
    if (!fits())
        c.showTopSpeed = false;
    if (!fits())
        c.showFootage = false;
    if (!fits())
        c.showGap = false;
    c.lapTimeWidth = std::min(lapTimeWidth, std::max(availableWidth - 104, 96.0));
    return c;
}

} // namespace quintrel
