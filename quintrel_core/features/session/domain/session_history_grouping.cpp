#include "quintrel_core/features/session/domain/session_history_grouping.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QSet>

namespace quintrel {

std::optional<SessionLapSummary> bestCountingLap(const SessionRecordingSummary &session)
{
    std::optional<SessionLapSummary> best;
    for (const auto &lap : session.laps) {
        if (lap.type == SessionLapType::timed && (!best || lap.duration() < best->duration()))
            best = lap;
    }
    return best;
}

DaySessionSummary DaySessionSummary::fromSessions(const std::vector<SessionRecordingSummary> &sessions)
{
    DaySessionSummary summary;
    QSet<QString> cars;
    for (const auto &session : sessions) {
        for (const auto &lap : session.laps) {
            if (lap.type == SessionLapType::timed)
                ++summary.timedLapCount;
            summary.timeOnTrack += lap.duration();
        }
        cars.insert(session.carId);
    }
    summary.sessionCount = static_cast<int>(sessions.size());
    summary.carCount = static_cast<int>(cars.size());
    return summary;
}

} // namespace quintrel
