#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"

#include <cmath>
#include <cstdlib>

namespace quintrel {

namespace {

qint64 roundedUnits(qint64 ms, qint64 unitMs)
{
    return std::llround(static_cast<double>(ms) / static_cast<double>(unitMs));
}

} // namespace

SessionVideoClockErrorMagnitude SessionVideoClockError::magnitude() const
{
    const qint64 a = std::llabs(errorMs);
    SessionVideoClockErrorMagnitude m;
    if (kind == SessionVideoClockErrorKind::timeZone) {
        const qint64 minutes = roundedUnits(a, 900'000) * 15;
        m.hours = minutes / 60;
        m.minutes = minutes % 60;
    } else if (a < 600'000) {
        const qint64 seconds = roundedUnits(a, 10'000) * 10;
        m.minutes = seconds / 60;
        m.seconds = seconds % 60;
    } else if (a >= 172'800'000) {
        m.days = roundedUnits(a, 86'400'000);
    } else {
        const qint64 minutes = roundedUnits(a, 60'000);
        m.hours = minutes / 60;
        m.minutes = minutes % 60;
    }
    return m;
}

} // namespace quintrel
