/*
 * Reads wall time from system_clock and monotonic time from steady_clock, cut to whole units.
 */
#include "quintrel_core/platform/clock.h"

#include <chrono>

namespace quintrel {

qint64 SystemClock::nowUtcMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::nowUtcUs() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// steady_clock has no fixed epoch, so use these values only for differences, not as dates.
qint64 SystemClock::monotonicMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace quintrel
