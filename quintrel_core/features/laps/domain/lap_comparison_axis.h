#pragma once

#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"

#include <QtCore/QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

struct LapDeltaTrace;

enum class LapComparisonAlignment { time, position };

// Maps the analysed lap's elapsed time to its distance, its fraction of the lap and the
// reference's elapsed time at the same place (by track position when a projection exists).
struct LapComparisonAxis {
    LapDeltaReferenceLap analyzed;
    std::optional<LapDeltaReferenceLap> reference;
    double analyzedLengthMetres = 0; // positive
    std::optional<std::chrono::microseconds> referenceDuration;
    std::optional<LapDeltaReferenceLap> projectedReference;

    std::optional<double> analyzedDistanceAt(std::chrono::microseconds elapsed) const;
    std::optional<std::chrono::microseconds> analyzedElapsedAtDistance(double distanceMetres) const;
    std::optional<double> analyzedFraction(std::chrono::microseconds elapsed) const;
    std::optional<std::chrono::microseconds> referenceElapsedFor(std::chrono::microseconds elapsed) const;
};

// The profile re-expressed along the path's distances: each point takes the distance at which
// the path passed nearest to it (within 40 m, in the direction of travel). None without positions.
std::optional<LapDeltaReferenceLap> projectProfileOntoPath(const LapDeltaReferenceLap &path,
                                                           const LapDeltaReferenceLap &profile);

struct LapSegmentDelta {
    int segmentIndex = 0;
    qint64 peakMs = 0;
    double seconds = 0; // positive: time lost
    bool operator==(const LapSegmentDelta &) const = default;
};

// Lap start, midpoints between neighbouring corner times, lap end; empty under two corners.
std::vector<qint64> cornerSegmentBoundariesMs(const std::vector<qint64> &cornerTimesMs, qint64 lapEndMs,
                                              qint64 lapStartMs);
std::optional<int> stretchIndexAt(const std::vector<qint64> &boundariesMs, qint64 sessionMs);
std::vector<LapSegmentDelta> lapDeltaBySegment(const LapDeltaTrace &trace, const std::vector<qint64> &boundariesMs);

} // namespace quintrel
