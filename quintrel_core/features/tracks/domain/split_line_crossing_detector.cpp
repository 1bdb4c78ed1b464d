/*
 * Detects when successive position fixes cross a split line in the direction of its bearing, and
 * how far between two fixes that happened. Each fix becomes an offset in metres from the line's
 * centre, then a distance along the line and a signed distance across it. The detector remembers
 * the last fix clearly on one side, so fixes have to arrive in time order.
 */
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"

#include "quintrel_core/platform/geo/geo_units.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

SplitLinePlaneOffset splitLinePlaneOffset(double latitude, double longitude, double referenceLatitude,
                                          double referenceLongitude)
{
    return LocalProjection(referenceLatitude, referenceLongitude).toLocal(latitude, longitude);
}

SplitLineProjection projectOntoSplitLine(double bearingDegrees, double eastMetres, double northMetres)
{
    const double theta = degreesToRadians(bearingDegrees);
    const double quarterTurn = std::numbers::pi / 2;
    // The line runs a quarter turn clockwise from the bearing: at bearing 0, along is east and the
    // signed distance is north.
    const double along = std::sin(theta + quarterTurn) * eastMetres + std::cos(theta + quarterTurn) * northMetres;
    const double signedDistance = eastMetres * std::sin(theta) + northMetres * std::cos(theta);
    return {along, signedDistance};
}

double splitLineCrossingFraction(double laterSignedDistance, double earlierSignedDistance)
{
    const double span = earlierSignedDistance - laterSignedDistance;
    // Equal distances would divide by zero. Otherwise, going from -6 m to 2 m gives -6 / -8 =
    // 0.75.
    if (span == 0)
        return 0;
    return std::clamp(earlierSignedDistance / span, 0.0, 1.0);
}

double interpolatedCrossingAlongLine(double laterAlong, double laterSigned, double earlierAlong, double earlierSigned)
{
    return earlierAlong + (laterAlong - earlierAlong) * splitLineCrossingFraction(laterSigned, earlierSigned);
}

double equirectangularDistanceMetres(double latitudeA, double latitudeB, double longitudeA, double longitudeB)
{
    const double dx = (longitudeB - longitudeA) * eastMetresPerDegree((latitudeA + latitudeB) / 2);
    const double dy = (latitudeB - latitudeA) * kMetresPerDegree;
    return std::sqrt(dx * dx + dy * dy);
}

// The plane reads m_line because the parameter has been moved from, so m_line has to be declared
// before m_plane.
SplitLineCrossingDetector::SplitLineCrossingDetector(TrackSectorSplitLine line)
    : m_line(std::move(line))
    , m_plane(m_line.latitude, m_line.longitude)
{
}

SplitLineFixOutcome SplitLineCrossingDetector::addFix(double latitude, double longitude)
{
    // The same offset as splitLinePlaneOffset, with the gate's longitude scale computed once.
    const LocalPoint offset = m_plane.toLocal(latitude, longitude);
    const SplitLineProjection projection = projectOntoSplitLine(m_line.bearingDegrees, offset.eastMetres, offset.northMetres);

    int side = 0;
    if (projection.signedDistanceMetres < -deadbandMetres)
        side = -1;
    else if (projection.signedDistanceMetres > deadbandMetres)
        side = 1;
    // A fix within the deadband leaves the stored state alone, so jitter on the line is no
    // crossing. The fraction therefore counts from the last fix with a known side, which may not
    // be the previous one.
    if (side == 0)
        return {};

    SplitLineFixOutcome outcome;
    outcome.sideKnown = true;
    // Going from positive to negative only updates the stored side.
    if (m_lastSide && *m_lastSide == -1 && side == 1) {
        const double along =
            interpolatedCrossingAlongLine(projection.alongLineMetres, projection.signedDistanceMetres,
                                          m_lastProjection->alongLineMetres, m_lastProjection->signedDistanceMetres);
        if (std::fabs(along) <= m_line.widthMetres / 2)
            outcome.crossingFraction =
                splitLineCrossingFraction(projection.signedDistanceMetres, m_lastProjection->signedDistanceMetres);
    }
    m_lastProjection = projection;
    m_lastSide = side;
    return outcome;
}

} // namespace quintrel
