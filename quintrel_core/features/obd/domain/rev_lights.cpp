/*
 * Turns engine speed into the state of a light strip: a fraction of the maximum is stretched over
 * the lit range, then rounded to a count of lights.
 */
#include "quintrel_core/features/obd/domain/rev_lights.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>

namespace quintrel {
namespace {

constexpr double kStart = 0.7;
constexpr double kWidth = 0.265;

} // namespace

double revLightsRpmFraction(double rpm, double maxRpm)
{
    // Written as a negation so that a NaN maximum also gives 0.
    if (!(maxRpm > 0))
        return 0;
    return std::clamp(rpm / maxRpm, 0.0, 1.0);
}

double revLightsActiveFraction(double rpmFraction)
{
    return std::clamp((rpmFraction - kStart) / kWidth, 0.0, 1.0);
}

int revLightsLitCount(double rpmFraction)
{
    // At a fraction of 0.8 the active part is 0.1 / 0.265, about 0.377; times 15 that is 5.66, so
    // 6 lights are lit.
    return static_cast<int>(std::clamp<long long>(roundHalfAwayFromZero(revLightsActiveFraction(rpmFraction) * kRevLightCount), 0,
                                                  kRevLightCount));
}

RevLightsZone revLightsZoneForLed(int index)
{
    const int i = std::clamp(index, 0, kRevLightCount - 1);
    // A light is judged at its upper edge: index 10 gives 0.894 and is green, 11 gives 0.912 and
    // is amber, 13 gives 0.947 and is red.
    const double x = kStart + kWidth * (i + 1) / kRevLightCount;
    if (x >= 0.94)
        return RevLightsZone::red;
    if (x >= 0.9)
        return RevLightsZone::amber;
    return RevLightsZone::green;
}

bool revLightsFlashOn(qint64 timeMs)
{
    return (timeMs / 90) % 2 == 0;
}

} // namespace quintrel
