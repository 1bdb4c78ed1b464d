/*
 * Declares the metrics of one pass through a corner and the extractor that computes them, with its
 * thresholds as plain fields that a caller can change before calling extract.
 */
#pragma once

#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

// A forward declaration is enough, since the header only takes a reference.
struct ModelCorner;

enum class CornerGateRole { entry, apex, exit };

// "CornerGateRole." followed by the name.
QString toString(CornerGateRole role);

struct CornerLapMetrics {
    QString cornerId;
    int lapNumber = 0;
    std::chrono::microseconds segmentElapsed{0};
    // Metres before the entry gate, negative once past it. Empty without a braking episode or an
    // entry crossing.
    std::optional<double> brakeStart;
    std::optional<double> brakeEnd;
    std::optional<double> brakePeakG;
    std::optional<double> brakeDistance;
    bool brakeIsEstimated = false;
    std::optional<double> turnIn;
    std::optional<double> apexOffset;
    std::optional<double> minSpeed;
    std::optional<double> exitSpeed;
    std::optional<double> entryLateral;
    std::optional<double> apexLateral;
    std::optional<double> exitLateral;
    std::optional<int> apexGear;
    // From 0 to 1; the default also stands when there were too few samples to measure.
    double dataQuality = 0;

    Json toJson() const;
    bool operator==(const CornerLapMetrics &) const = default;
};

// Measures braking, turn-in, apex and exit of one pass through one model corner.
struct CornerPhaseMetricsExtractor {
    double brakeOnPercent = 12.0;
    double estimatedBrakeOnPercent = 10.0;
    std::chrono::milliseconds sustainDuration{240};
    // Kept below both on thresholds, so braking that eases to 9 percent neither starts nor ends an
    // episode.
    double brakeReleasePercent = 8.0;
    double turnInLateralMps2 = 2.5;
    std::chrono::milliseconds turnInSustainDuration{190};
    double maxAccuracyMetres = 8.0;
    double gateHalfWidthMetres = 30.0;
    double flatApexSpreadKph = 3.0;

    CornerLapMetrics extract(const ModelCorner &corner, int lapNumber, const std::vector<CoachingTraceSample> &samples,
                             std::chrono::microseconds segmentElapsed) const;
};

} // namespace quintrel
