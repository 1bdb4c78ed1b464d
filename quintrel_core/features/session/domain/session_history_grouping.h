#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

struct SessionRecordingSummary;

// The session's fastest timed lap; the first of equal ones.
std::optional<SessionLapSummary> bestCountingLap(const SessionRecordingSummary &session);

// Totals of the sessions of one day at one venue.
struct DaySessionSummary {
    int timedLapCount = 0;
    std::chrono::milliseconds timeOnTrack{0};
    int sessionCount = 0;
    int carCount = 0;

    static DaySessionSummary fromSessions(const std::vector<SessionRecordingSummary> &sessions);
    bool operator==(const DaySessionSummary &) const = default;
};

} // namespace quintrel
