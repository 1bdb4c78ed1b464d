/*
 * Declares the result of a session's lap analysis: one row per lap plus figures for the whole
 * session. Optional fields are empty when there was nothing to compute them from, which differs
 * from a zero.
 */
#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <optional>
#include <vector>

namespace quintrel {

class GpsSampleTable;
class HeartRateSampleTable;
class ObdSampleTable;

struct SessionAnalysisInsights {
    std::optional<SessionLapSummary> bestLap;
    // Negative when the session's best lap is faster.
    std::optional<qint64> deltaToAllTimeBestMs;
    // Standard deviation of the clean laps, so smaller is steadier; needs at least two.
    std::optional<qint64> consistencyMs;
    // Clean laps only: timed, longer than zero and not outliers.
    int timedLapCount = 0;
    std::optional<qint64> averageLapMs;
    int outlierCount = 0;
    bool operator==(const SessionAnalysisInsights &) const = default;
};

struct LapAnalysisRow {
    SessionLapSummary lap;
    std::optional<qint64> deltaToBestMs;
    bool isOutlier = false;
    std::optional<double> topSpeedKph;
    std::optional<qint64> maxHeartRateBpm;
    bool hasGpsCoverage = false;
    bool operator==(const LapAnalysisRow &) const = default;
};

// A session's lap table with consistency, top speed and heart rate; one pass per sample table.
struct SessionAnalysisReport {
    SessionAnalysisInsights insights;
    // Ordered by lap start, not by the order passed to build.
    std::vector<LapAnalysisRow> rows;

    // Any sample table may be null.
    static SessionAnalysisReport build(std::vector<SessionLapSummary> laps, const GpsSampleTable *gps, const ObdSampleTable *vehicle,
                                       const HeartRateSampleTable *heartRate, std::optional<qint64> allTimeBestLapDurationMs = std::nullopt);
    std::optional<LapAnalysisRow> rowForLap(const SessionLapSummary &lap) const;

    bool operator==(const SessionAnalysisReport &) const = default;
};

} // namespace quintrel
