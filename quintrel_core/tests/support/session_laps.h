#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"

namespace quintrel::testing {

// A session summary's lap from its start and end.
inline SessionLapSummary sessionLap(
    int number, qint64 startMs, qint64 endMs, SessionLapType type = SessionLapType::timed)
{
    SessionLapSummary lap;
    lap.number = number;
    lap.startedAtMs = startMs;
    lap.endedAtMs = endMs;
    lap.durationMs = endMs - startMs;
    lap.type = type;
    return lap;
}

} // namespace quintrel::testing
