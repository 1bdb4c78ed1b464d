#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

struct LapSectorCompleteness {
    int lap = 0;
    int maxSplitLineCrossings = 0;
    std::optional<double> crossedExtendedLineAtMetres;
    bool operator==(const LapSectorCompleteness &) const = default;
};

struct SectorIntegrityContext {
    QString sessionId;
    QString trackId;
    std::optional<QString> layoutId; // none for a track without layouts: logged as null
    QString trigger;
};

// One entry per timed lap, in lap order: how often it crossed any one split line.
std::vector<LapSectorCompleteness> analyzeLapSectorCompleteness(const GpsSampleList &gpsRows, const std::vector<SessionLapSummary> &laps,
                                                                const std::vector<TrackSegment> &segments,
                                                                const TrackStartFinishLine &startFinishLine);
// Warns about laps that passed a split line twice (a missed start/finish crossing); never throws.
void logMissedStartFinishCrossings(const SectorIntegrityContext &context, const GpsSampleList &gpsRows,
                                   const std::vector<SessionLapSummary> &laps, const std::vector<TrackSegment> &segments,
                                   const TrackStartFinishLine &startFinishLine);

} // namespace quintrel
