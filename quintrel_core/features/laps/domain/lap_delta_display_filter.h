#pragma once

#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"

#include <chrono>
#include <optional>

namespace quintrel {

// Exponential smoothing of the shown delta over session time; restarts after pauses of 2 s
// or more, when time or the lap's elapsed time go back, and on non-finite values.
class LapDeltaDisplayFilter {
public:
    static constexpr std::chrono::milliseconds defaultTimeConstant{500};

    explicit LapDeltaDisplayFilter(std::chrono::microseconds timeConstant = defaultTimeConstant)
        : m_timeConstant(timeConstant)
    {
    }

    double updateValue(std::chrono::microseconds elapsed, std::chrono::microseconds sessionTime, double value);
    // The smoothed delta, with the reference elapsed kept inside the reference lap's time range.
    std::optional<LapDelta> update(const std::optional<LapDelta> &delta, std::chrono::microseconds sessionTime);
    void clear();

    std::chrono::microseconds timeConstant() const { return m_timeConstant; }

private:
    std::chrono::microseconds m_timeConstant;
    std::optional<std::chrono::microseconds> m_lastSessionTime;
    std::optional<std::chrono::microseconds> m_lastElapsed;
    std::optional<double> m_lastValue;
};

// Restarts the filter at the reference's value at distance 0; clears it without a reference.
std::optional<LapDelta> seedLapStartDelta(LapDeltaDisplayFilter &filter, std::chrono::microseconds lapStartTime,
                                          const LapDeltaReferenceLap *reference);

} // namespace quintrel
