#pragma once

#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"
#include "quintrel_core/features/laps/domain/telemetry_trace_series.h"

#include <QtCore/QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

struct SessionLapSummary;

struct LapDeltaTracePoint {
    qint64 sessionMs = 0;
    double deltaSeconds = 0;
    bool operator==(const LapDeltaTracePoint &) const = default;
};

// One recorded lap's delta against a reference, stamped in session milliseconds.
struct LapDeltaTrace {
    std::vector<LapDeltaTracePoint> points;
    qint64 lapStartMs = 0;
    std::optional<std::chrono::microseconds> referenceDuration;
    bool endsAtLapEnd = false;
    bool isDisplaySmoothed = false;

    static std::optional<LapDeltaTrace> fromProfiles(const LapDeltaReferenceLap &lapProfile, const SessionLapSummary &lap,
                                                     const LapDeltaReferenceLap &referenceProfile);

    // Value of the last point at or before the time.
    std::optional<double> deltaAt(qint64 sessionMs) const;
    std::optional<double> interpolatedDeltaAt(qint64 sessionMs) const;
    // Smooths on every call unless already smoothed: owners keep the smoothed trace.
    std::optional<double> displayDeltaAt(qint64 sessionMs) const;
    LapDeltaTrace toDisplaySmoothed() const;
    TelemetryTraceSeries toTraceSeries() const;

    bool operator==(const LapDeltaTrace &) const = default;

private:
    std::vector<double> displayFilteredSeconds() const;
    std::vector<double> displaySeconds() const;
};

} // namespace quintrel
