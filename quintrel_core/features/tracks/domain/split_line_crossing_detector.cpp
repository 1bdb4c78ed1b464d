#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {
constexpr double kPi = 3.141592653589793;
double radians(double degrees) { return degrees * kPi / 180.0; }
} // namespace

SplitLinePlaneOffset splitLinePlaneOffset(double latitude, double longitude, double referenceLatitude,
                                          double referenceLongitude)
{
    const double east = (longitude - referenceLongitude) * (std::cos(radians(referenceLatitude)) * kMetresPerDegree);
    const double north = (latitude - referenceLatitude) * kMetresPerDegree;
    return {east, north};
}

SplitLineProjection projectOntoSplitLine(double bearingDegrees, double eastMetres, double northMetres)
{
    const double theta = radians(bearingDegrees);
    const double along = std::sin(theta + kPi / 2) * eastMetres + std::cos(theta + kPi / 2) * northMetres;
    const double signedDistance = eastMetres * std::sin(theta) + northMetres * std::cos(theta);
    return {along, signedDistance};
}

double splitLineCrossingFraction(double laterSignedDistance, double earlierSignedDistance)
{
    const double span = earlierSignedDistance - laterSignedDistance;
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
    const double meanLatitude = radians((latitudeA + latitudeB) / 2);
    const double dx = (longitudeB - longitudeA) * (std::cos(meanLatitude) * kMetresPerDegree);
    const double dy = (latitudeB - latitudeA) * kMetresPerDegree;
    return std::sqrt(dx * dx + dy * dy);
}

SplitLineCrossingDetector::SplitLineCrossingDetector(TrackSectorSplitLine line)
    : m_line(std::move(line))
    , m_eastPerDegree(std::cos(radians(m_line.latitude)) * kMetresPerDegree)
{
}

SplitLineFixOutcome SplitLineCrossingDetector::addFix(double latitude, double longitude)
{
    // The same offset as splitLinePlaneOffset, with the gate's longitude scale computed once.
    const double east = (longitude - m_line.longitude) * m_eastPerDegree;
    const double north = (latitude - m_line.latitude) * kMetresPerDegree;
    const SplitLineProjection projection = projectOntoSplitLine(m_line.bearingDegrees, east, north);

    int side = 0;
    if (projection.signedDistanceMetres < -deadbandMetres)
        side = -1;
    else if (projection.signedDistanceMetres > deadbandMetres)
        side = 1;
    if (side == 0)
        return {};

    SplitLineFixOutcome outcome;
    outcome.sideKnown = true;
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
