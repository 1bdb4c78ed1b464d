#pragma once

#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <optional>

namespace quintrel {

// Offset of a point from a reference point on the local flat projection.
using SplitLinePlaneOffset = LocalPoint;

// A point in a gate's axes: across the track (positive right of travel) and along travel
// (positive past the line).
struct SplitLineProjection {
    double alongLineMetres = 0;
    double signedDistanceMetres = 0;
    bool operator==(const SplitLineProjection &) const = default;
};

SplitLinePlaneOffset splitLinePlaneOffset(double latitude, double longitude, double referenceLatitude,
                                          double referenceLongitude);
SplitLineProjection projectOntoSplitLine(double bearingDegrees, double eastMetres, double northMetres);
// Fraction 0..1 from the earlier fix to the later one at which the line lies.
double splitLineCrossingFraction(double laterSignedDistance, double earlierSignedDistance);
double interpolatedCrossingAlongLine(double laterAlong, double laterSigned, double earlierAlong, double earlierSigned);
// Flat-earth distance for nearby fixes; note the argument order (both latitudes first).
double equirectangularDistanceMetres(double latitudeA, double latitudeB, double longitudeA, double longitudeB);

struct SplitLineFixOutcome {
    std::optional<double> crossingFraction;
    bool sideKnown = false;
    bool operator==(const SplitLineFixOutcome &) const = default;
};

// Watches one gate over one pass of fixes and reports forward crossings within its width.
class SplitLineCrossingDetector {
public:
    explicit SplitLineCrossingDetector(TrackSectorSplitLine line);

    SplitLineFixOutcome addFix(double latitude, double longitude);

    const TrackSectorSplitLine &line() const { return m_line; }
    static constexpr double deadbandMetres = 2.0;
    static constexpr bool forwardOnly = true;
    std::optional<SplitLineProjection> lastProjection() const { return m_lastProjection; }
    std::optional<int> lastSide() const { return m_lastSide; }

private:
    TrackSectorSplitLine m_line;
    LocalProjection m_plane;
    std::optional<SplitLineProjection> m_lastProjection;
    std::optional<int> m_lastSide;
};

} // namespace quintrel
