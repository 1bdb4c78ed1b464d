#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

struct SessionLapSummary;

struct SectorTimingFix {
    double latitude = 0;
    double longitude = 0;
    std::chrono::microseconds elapsed{0}; // since the lap start
    bool operator==(const SectorTimingFix &) const = default;
};

struct SectorCrossing {
    int beforeIndex = 0; // last fix on a definite side before the line
    int afterIndex = 0;
    double fraction = 0;
    bool operator==(const SectorCrossing &) const = default;
};

using OptionalDurations = std::vector<std::optional<std::chrono::microseconds>>;

std::chrono::microseconds recordedLapTimingSpan(const SessionLapSummary &lap);

// Positioned rows that mark real moves: fresh fixes, rows whose position changed when
// freshness is unknown, and the last row of a position held for 1.5 s or more.
GpsSampleList sectorTimingRows(const GpsSampleList &rows);
// The fixes of the first lap with that number, timed from its start; empty without one.
std::vector<SectorTimingFix> lapTimingFixes(const GpsSampleList &gpsRows, int lapNumber,
                                            const std::vector<SessionLapSummary> &laps);

// The first forward crossing of each line; later passes are ignored.
std::vector<std::optional<SectorCrossing>> sectorCrossings(const std::vector<SectorTimingFix> &fixes,
                                                           const std::vector<TrackSectorSplitLine> &splitLines);
// Lap start, each line's crossing in line order, lap end: n + 2 entries, absent where unknown.
OptionalDurations sectionBoundaryElapsedFromSplitLines(const std::vector<SectorTimingFix> &fixes,
                                                       std::chrono::microseconds lapDuration,
                                                       const std::vector<TrackSectorSplitLine> &splitLines);
// Positive differences of neighbouring boundaries; absent otherwise, never estimated.
OptionalDurations sectionTimesFromBoundaryElapsed(const OptionalDurations &boundaries);
OptionalDurations sectionTimesFromSplitLines(const std::vector<SectorTimingFix> &fixes,
                                             std::chrono::microseconds lapDuration,
                                             const std::vector<TrackSectorSplitLine> &splitLines);
std::vector<std::optional<double>> sectorBoundaryDistances(const std::vector<SectorTimingFix> &fixes,
                                                           const std::vector<TrackSectorSplitLine> &splitLines);
// Sorted by sector index, the first segment of each index only.
std::vector<TrackSegment> orderedTrackSegments(const std::vector<TrackSegment> &segments);

} // namespace quintrel
