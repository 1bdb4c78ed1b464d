#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <vector>

namespace quintrel::testing {

// Track T with its first (default) layout gp and a club layout.
inline std::vector<TestTrack> ringLayouts()
{
    TestTrack gp;
    gp.id = QStringLiteral("T");
    gp.name = QStringLiteral("Ring");
    gp.layoutId = QStringLiteral("gp");
    gp.layoutName = QStringLiteral("Grand Prix");
    gp.isDefault = true;
    TestTrack club = gp;
    club.layoutId = QStringLiteral("club");
    club.layoutName = QStringLiteral("Club");
    club.isDefault = false;
    return {gp, club};
}

// A session started at 10:00 local wall-clock time of the given day, plus minutes.
inline SessionRecordingSummary historySession(const QString &id, const QString &trackId,
                                              const std::optional<QString> &layoutId, QDate day,
                                              QList<SessionLapSummary> laps, int minutes = 0)
{
    SessionRecordingSummary s;
    s.id = id;
    s.carId = QStringLiteral("c1");
    s.carName = QStringLiteral("Hatch");
    s.trackId = trackId;
    s.trackName = QStringLiteral("Ring");
    s.layoutId = layoutId;
    s.startedAt = QDateTime(day, QTime(10, 0)).addSecs(minutes * 60);
    s.stoppedAt = s.startedAt.addSecs(1800);
    s.laps = std::move(laps);
    return s;
}

} // namespace quintrel::testing
