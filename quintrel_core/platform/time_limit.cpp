/*
 * Builds the time-out error, whose message and limitMs() carry the same limit.
 */
#include "quintrel_core/platform/time_limit.h"

#include <string>

namespace quintrel {

TimeoutError::TimeoutError(qint64 limitMs)
    : std::runtime_error("Timed out after " + std::to_string(limitMs) + " ms")
    , m_limitMs(limitMs)
{
}

} // namespace quintrel
