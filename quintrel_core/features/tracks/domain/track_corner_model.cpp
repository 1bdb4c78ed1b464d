/*
 * Names corner directions, averages gates and rescales a corner model, returning new values and
 * leaving the originals untouched.
 */
#include "quintrel_core/features/tracks/domain/track_corner_model.h"

#include <cmath>

namespace quintrel {

namespace {

double modulo360(double value)
{
    double r = std::fmod(value, 360.0);
    // fmod keeps the sign, so -10 becomes 350 here. A tiny negative value can round up to exactly
    // 360, which the next check turns into 0.
    if (r < 0)
        r += 360.0;
    if (r >= 360.0)
        r -= 360.0;
    return r;
}

} // namespace

QString cornerDirectionName(CornerDirection direction)
{
    return direction == CornerDirection::left ? QStringLiteral("left") : QStringLiteral("right");
}

QString toString(CornerDirection direction)
{
    return QStringLiteral("CornerDirection.") + cornerDirectionName(direction);
}

CornerGate CornerGate::blendedWith(const CornerGate &other, int observations) const
{
    // After one earlier observation the weight is 1/2: bearings 350 and 10 differ by 20, giving
    // 360, stored as 0. With none, the other gate replaces this one.
    const double w = 1.0 / (observations + 1);
    double d = modulo360(other.bearing - bearing);
    if (d > 180)
        d -= 360;
    return CornerGate{x + (other.x - x) * w, y + (other.y - y) * w, modulo360(bearing + d * w)};
}

TrackCornerModel TrackCornerModel::withDistancesScaled(double factor) const
{
    TrackCornerModel scaled = *this;
    for (ModelCorner &corner : scaled.corners) {
        corner.entryDistance *= factor;
        corner.apexDistance *= factor;
        corner.exitDistance *= factor;
    }
    for (CornerSegmentBoundary &boundary : scaled.boundaries)
        boundary.distance *= factor;
    return scaled;
}

} // namespace quintrel
