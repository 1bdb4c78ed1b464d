/*
 * Judges whether a lap trace is good enough for each use, and looks up the elapsed time at a
 * distance by interpolating between samples. The limits loosen from model to metrics to split-line
 * timing.
 */
#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>

namespace quintrel {

bool CoachingLapTraceQuality::isUsableForModel() const
{
    return sampleCount >= 50 && accurateSampleFraction >= 0.9 && maxStepMetres <= 30;
}

bool CoachingLapTraceQuality::isUsableForMetrics() const
{
    return sampleCount >= 50 && accurateSampleFraction >= 0.8 && maxStepMetres <= 30;
}

bool CoachingLapTraceQuality::isUsableForSplitLineTiming() const
{
    if (isUsableForMetrics())
        return true;
    if (!maxFixInterval || !maxFixSpeedMetresPerSecond)
        return false;
    // Here the step limit gives way to limits on fix interval and speed; both measures must be
    // present.
    return sampleCount >= 50 && accurateSampleFraction >= 0.8 && *maxFixInterval <= std::chrono::milliseconds(2500)
        && *maxFixSpeedMetresPerSecond <= 100;
}

std::optional<std::chrono::microseconds> elapsedAtDistanceInTrace(const std::vector<CoachingTraceSample> &samples, double distance)
{
    // Samples must be in ascending distance order, for this range check and the binary search
    // alike.
    if (samples.empty() || distance < samples.front().distanceMetres || distance > samples.back().distanceMetres)
        return std::nullopt;
    const auto it = std::lower_bound(samples.begin(), samples.end(), distance,
                                     [](const CoachingTraceSample &s, double d) { return s.distanceMetres < d; });
    if (it == samples.begin() || it->distanceMetres == distance)
        return it->elapsed;
    const auto &prev = *(it - 1);
    const double span = it->distanceMetres - prev.distanceMetres;
    if (span <= 0)
        return prev.elapsed;
    // With 10 s at 100 m and 11 s at 120 m, distance 105 adds a quarter second: 10.25 s.
    const double us = double((it->elapsed - prev.elapsed).count()) * (distance - prev.distanceMetres) / span;
    return prev.elapsed + std::chrono::microseconds(roundHalfAwayFromZero(us));
}

CoachingLapTraceQuality idealTraceQuality(int sampleCount)
{
    CoachingLapTraceQuality q;
    q.accurateSampleFraction = 1;
    q.maxStepMetres = 0;
    q.sampleCount = sampleCount;
    return q;
}

} // namespace quintrel
