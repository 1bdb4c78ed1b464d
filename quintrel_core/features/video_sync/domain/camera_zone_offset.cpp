#include "quintrel_core/features/video_sync/domain/camera_zone_offset.h"

#include <cstdlib>

namespace quintrel {

std::optional<qint64> cameraZoneOffset(qint64 differenceMs, qint64 toleranceMs)
{
    constexpr qint64 quarterHourMs = 900'000;
    constexpr qint64 hourMs = 3'600'000;
    // Half away from zero, in integers: no rounding error for large differences.
    const qint64 quarters = differenceMs >= 0 ? (differenceMs + quarterHourMs / 2) / quarterHourMs
                                              : -((-differenceMs + quarterHourMs / 2) / quarterHourMs);
    const qint64 rounded = quarters * quarterHourMs;
    if (rounded < -12 * hourMs || rounded > 14 * hourMs)
        return std::nullopt;
    if (std::llabs(rounded - differenceMs) > toleranceMs)
        return std::nullopt;
    return rounded;
}

} // namespace quintrel
