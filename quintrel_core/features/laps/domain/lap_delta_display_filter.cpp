/*
 * Steadies the lap delta before it is shown. seedLapStartDelta primes the filter at the start of a
 * lap, and update then passes each delta through updateValue, which blends it with the last value
 * shown. After a clear the next value passes through unsmoothed.
 */
#include "quintrel_core/features/laps/domain/lap_delta_display_filter.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

using std::chrono::microseconds;

double LapDeltaDisplayFilter::updateValue(microseconds elapsed, microseconds sessionTime, double x)
{
    if (!std::isfinite(x)) {
        clear();
        return x;
    }
    if (m_lastValue && m_lastSessionTime) {
        const microseconds dt = sessionTime - *m_lastSessionTime;
        const bool elapsedForward = !m_lastElapsed || elapsed >= *m_lastElapsed;
        if (dt.count() >= 0 && dt < std::chrono::seconds(2) && elapsedForward) {
            const double ratio = static_cast<double>(dt.count()) / static_cast<double>(m_timeConstant.count());
            // The weight follows the time passed, so uneven updates smooth alike. At 500 ms, a
            // step of 100 ms from 1.00 towards 2.00 shows about 1.18.
            x = *m_lastValue + (x - *m_lastValue) * (1 - std::exp(-ratio));
        }
    }
    m_lastSessionTime = sessionTime;
    m_lastElapsed = elapsed;
    m_lastValue = x;
    return x;
}

std::optional<LapDelta> LapDeltaDisplayFilter::update(const std::optional<LapDelta> &delta, microseconds sessionTime)
{
    if (!delta) {
        clear();
        return std::nullopt;
    }
    const double raw = static_cast<double>((delta->elapsed - delta->referenceElapsed).count()) / 1e6;
    const double shown = updateValue(delta->elapsed, sessionTime, raw);
    const qint64 upper = std::max<qint64>(delta->referenceDuration.count(), 0);
    // The smoothed value is put into the reference time, leaving the lap's own elapsed time exact.
    // Where the clamp takes hold, deltaSeconds() differs from the smoothed value.
    const qint64 referenceElapsed =
        std::clamp<qint64>(delta->elapsed.count() - roundHalfAwayFromZero(shown * 1e6), 0, upper);
    return LapDelta{delta->elapsed, microseconds(referenceElapsed), delta->referenceDuration, delta->distanceMetres};
}

void LapDeltaDisplayFilter::clear()
{
    m_lastSessionTime.reset();
    m_lastElapsed.reset();
    m_lastValue.reset();
}

std::optional<LapDelta> seedLapStartDelta(LapDeltaDisplayFilter &filter, microseconds lapStartTime,
                                          const LapDeltaReferenceLap *reference)
{
    // Elapsed time 0 is below that of a lap under way, which makes updateValue start afresh
    // without a clear.
    return filter.update(LapDeltaCalculator::compareAtDistance(microseconds(0), reference, 0), lapStartTime);
}

} // namespace quintrel
