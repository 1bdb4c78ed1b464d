/*
 * Bundles the results of one session's sector and corner analysis and declares the function that
 * fills them, along with the grading rule for a single sector time. The bundle keeps the
 * intermediate traces and split lines beside the final results, so callers can reuse the inputs
 * that the optimal lap was computed from.
 */
#pragma once

#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/coaching/domain/session_corner_analyzer.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"
#include "quintrel_core/features/video_overlay/domain/session_video_sector_status.h"

#include <optional>
#include <vector>

namespace quintrel {

class CoastProfile;
class GpsSampleTable;
class ObdSampleTable;
struct TrackCornerReference;

struct SessionSectorAnalysis {
    RecordedCoachingLapTraces traces;
    SessionCornerAnalysis cornerAnalysis;
    // The lines actually used, whether given by the caller or estimated from the corner model.
    std::vector<TrackSectorSplitLine> splitLines;
    SessionOptimalLapAnalysis optimalLap;
};

// Everything sector- and corner-related about one session. Split lines none: estimate them;
// an empty list: no sectors.
SessionSectorAnalysis analyzeSessionSectors(const CoastProfile &coastProfile, const TrackCornerReference *cornerReference,
                                            const std::optional<std::vector<TrackSectorSplitLine>> &splitLines, const GpsSampleTable &gps,
                                            const std::vector<SessionLapSummary> &laps, const ObdSampleTable *vehicle, VehicleType vehicleType,
                                            const std::vector<TrackNamedCorner> &namedCorners = {});

// The caller decides isSessionBest; it matters only when the sector does not earn allTimeBest. A
// sector below 1 microsecond is offTarget whatever the references say.
SessionVideoSectorStatus classifySectorAchievement(std::optional<qint64> allTimeBestMicros, bool allTimeHistoryComplete, bool isSessionBest,
                                                   qint64 sectorMicros, std::optional<qint64> sessionBestMicros);

} // namespace quintrel
