#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_session_axis.h"

#include <QtCore/QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

struct SessionLapSummary;

struct LapDeltaReferencePoint {
    double distanceMetres = 0;
    std::chrono::microseconds elapsed{0};
    std::optional<double> latitude;
    std::optional<double> longitude;

    bool operator==(const LapDeltaReferencePoint &) const = default;
};

// One lap as a distance-to-elapsed profile; distances and elapsed times never decrease.
struct LapDeltaReferenceLap {
    std::vector<LapDeltaReferencePoint> points;
    std::optional<std::chrono::microseconds> lapDuration;
    bool startsAtLapStart = false;
    bool reachesLapEnd = false;

    // The lap's profile from recorded samples between its start and end; empty when unusable.
    static LapDeltaReferenceLap fromGpsSamples(const SessionLapSummary &lap, const GpsSampleList &gpsSamples);

    std::optional<std::chrono::microseconds> duration() const;
    std::optional<double> totalDistanceMetres() const;
    bool hasPositions() const;

    // Both lookups answer nothing for a profile that does not start at the lap start, and
    // answer beyond the last point only when the profile reaches the lap end.
    std::optional<std::chrono::microseconds> elapsedAtDistance(double distanceMetres) const;
    std::optional<double> distanceAtElapsed(std::chrono::microseconds elapsed) const;

    bool operator==(const LapDeltaReferenceLap &) const = default;
};

// The current lap against a reference at one distance; positive delta means behind.
struct LapDelta {
    std::chrono::microseconds elapsed{0};
    std::chrono::microseconds referenceElapsed{0};
    std::chrono::microseconds referenceDuration{0};
    double distanceMetres = 0;

    double deltaSeconds() const { return static_cast<double>((elapsed - referenceElapsed).count()) / 1e6; }
    bool operator==(const LapDelta &) const = default;
};

// Count and median gap of the position fixes within an accuracy limit (metres; infinity for none).
GpsFixStatistics lapDeltaSessionFixes(const GpsSampleList &gpsSamples, double maxAccuracyMetres);

namespace LapDeltaCalculator {
std::optional<LapDelta> compareAtDistance(std::chrono::microseconds elapsed, const LapDeltaReferenceLap *reference,
                                          double distanceMetres);
}

// Whether a just-completed lap replaces the delta reference; a tie wins only when it ended earlier.
bool isBetterDeltaReferenceLap(std::optional<std::chrono::microseconds> bestDuration,
                               std::chrono::microseconds lapDuration, qint64 lapEndedAtMs, bool eligible,
                               std::optional<qint64> bestEndedAtMs = std::nullopt);

} // namespace quintrel
