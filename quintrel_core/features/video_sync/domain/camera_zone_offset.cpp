/*
 * Reads a clock difference as a time zone by rounding it and then testing the result, all in whole
 * milliseconds.
 */
#include "quintrel_core/features/video_sync/domain/camera_zone_offset.h"

#include <cstdlib>

namespace quintrel {

qint64 roundToQuarterHour(qint64 ms)
{
    constexpr qint64 quarterHourMs = 900'000;
    // Half away from zero, in integers: no rounding error for large differences.
    const qint64 quarters = ms >= 0 ? (ms + quarterHourMs / 2) / quarterHourMs : -((-ms + quarterHourMs / 2) / quarterHourMs);
    return quarters * quarterHourMs;
}

std::optional<qint64> cameraZoneOffset(qint64 differenceMs, qint64 toleranceMs)
{
    constexpr qint64 hourMs = 3'600'000;
    const qint64 rounded = roundToQuarterHour(differenceMs);
    // The rounded value is tested, so 14 h 5 min counts as 14 h if the tolerance is at least
    // 300,000 ms.
    if (rounded < -12 * hourMs || rounded > 14 * hourMs)
        return std::nullopt;
    if (std::llabs(rounded - differenceMs) > toleranceMs)
        return std::nullopt;
    return rounded;
}

} // namespace quintrel
