#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

// One sample of a lap, indexed by the distance driven since the lap began.
struct CoachingTraceSample {
    std::chrono::microseconds elapsed{0};
    double distanceMetres = 0;
    double x = 0;
    double y = 0;
    std::optional<double> speedKph;
    std::optional<double> accelerationXMetresPerSecondSquared;
    std::optional<double> accelerationYMetresPerSecondSquared;
    std::optional<double> brakePercent;
    bool brakeIsEstimated = false;
    std::optional<double> throttlePercent;
    std::optional<double> horizontalAccuracyMetres;
    std::optional<int> gear;
    std::optional<double> rpm;

    bool operator==(const CoachingTraceSample &) const = default;
};

struct CoachingLapTraceQuality {
    double accurateSampleFraction = 0;
    double maxStepMetres = 0;
    int sampleCount = 0;
    std::optional<std::chrono::milliseconds> maxFixInterval;
    std::optional<std::chrono::milliseconds> medianFixInterval;
    std::optional<double> maxFixSpeedMetresPerSecond;

    bool isUsableForModel() const;
    bool isUsableForMetrics() const;
    // Also accepts sparse fixes as long as they come often enough and imply a sane speed.
    bool isUsableForSplitLineTiming() const;

    bool operator==(const CoachingLapTraceQuality &) const = default;
};

struct CoachingLapTrace {
    int lapNumber = 0;
    std::chrono::milliseconds lapDuration{0};
    std::vector<CoachingTraceSample> samples;
    CoachingLapTraceQuality quality;

    double lapLengthMetres() const { return samples.empty() ? 0 : samples.back().distanceMetres; }

    bool operator==(const CoachingLapTrace &) const = default;
};

// Interpolated elapsed time at a distance; none outside the trace's distances.
std::optional<std::chrono::microseconds> elapsedAtDistanceInTrace(const std::vector<CoachingTraceSample> &samples, double distanceMetres);

// A trace of a plain path (curated references, marker stretches): perfect quality, no fix measures.
CoachingLapTraceQuality idealTraceQuality(int sampleCount);

} // namespace quintrel
