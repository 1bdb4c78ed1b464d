#pragma once

#include "quintrel_core/features/samples/domain/session_enumerations.h"

#include <QtCore/QList>

#include <chrono>
#include <optional>

namespace quintrel {

// One lap of a session; times are milliseconds after the session's startedAt.
struct SessionLapSummary {
    int number = 0;
    qint64 startedAtMs = 0;
    qint64 endedAtMs = 0;
    qint64 durationMs = 0;
    SessionLapType type = SessionLapType::timed;
    bool isBest = false;
    std::optional<QList<int>> missedSectorIndexes;

    // Negative stored durations read as zero.
    std::chrono::milliseconds duration() const { return std::chrono::milliseconds(durationMs < 0 ? 0 : durationMs); }
    bool hasMissedSectors() const { return missedSectorIndexes && !missedSectorIndexes->isEmpty(); }

    bool operator==(const SessionLapSummary &) const = default;
};

} // namespace quintrel
