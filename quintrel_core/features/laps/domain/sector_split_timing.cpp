/*
 * Turns GPS rows into sector times and distances for one lap. Rows are thinned to those that mark
 * a real move, timed from the lap start, and fed in order through a crossing detector per split
 * line. A crossing names the two fixes around the line and a fraction between them, from which
 * either an elapsed time or a driven distance is interpolated. Results line up by index with the
 * split lines passed in, and a line without a crossing stays absent instead of being guessed. The
 * functions keep no state between calls.
 */
#include "quintrel_core/features/laps/domain/sector_split_timing.h"

#include "quintrel_core/features/gps/domain/gps_row_ranges.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

using std::chrono::microseconds;

microseconds recordedLapTimingSpan(const SessionLapSummary &lap)
{
    // A lap whose end lies before its start counts as zero: start 5000 and end 4000 give 0, not
    // -1000.
    return std::chrono::milliseconds(std::max<qint64>(lap.endedAtMs - lap.startedAtMs, 0));
}

GpsSampleList sectorTimingRows(const GpsSampleList &rows)
{
    std::vector<SessionGpsSample> kept;
    std::optional<int> previous;
    std::optional<int> lastChanged;
    std::optional<int> lastKept;
    std::optional<double> previousLat, previousLng;
    const auto keep = [&](int index) {
        kept.push_back(rows[index]);
        lastKept = index;
    };
    for (int i = 0; i < rows.size(); ++i) {
        const SessionGpsSample row = rows[i];
        const auto lat = row.latitude();
        const auto lng = row.longitude();
        if (!lat || !lng)
            continue;
        if (!previous) {
            keep(i);
            previous = lastChanged = i;
            previousLat = lat;
            previousLng = lng;
            continue;
        }
        // Exact comparison is intended: a receiver repeating its last position repeats the same
        // numbers, so any difference counts as a move.
        const bool changed = !(*lat == *previousLat && *lng == *previousLng);
        if (changed) {
            // Keeps the end of a long standstill so that the next crossing is interpolated over a
            // short gap. Position held from 10 000 to 12 000 ms, then a move at 12 100: the row at
            // 12 000 is kept as well, and the pair spans 100 ms instead of 2100. The negation asks
            // whether freshness is known at all, so a previous row explicitly marked fresh or
            // stale is not added here. The lastKept test prevents storing a row twice.
            const SessionGpsSample prev = rows[*previous];
            if (!prev.isFreshPositionFix() && prev.elapsedMs() - rows[*lastChanged].elapsedMs() >= 1500 &&
                lastKept != previous)
                keep(*previous);
        }
        const std::optional<bool> fresh = row.isFreshPositionFix();
        // A known stale row is dropped even if its position changed; the position test decides
        // only when freshness is unknown.
        if (fresh == true || (!fresh && changed))
            keep(i);
        if (changed)
            lastChanged = i;
        // Advances on dropped rows too, since the standstill test above needs the directly
        // preceding positioned row.
        previous = i;
        previousLat = lat;
        previousLng = lng;
    }
    return GpsSampleList(std::move(kept), rows.keepAlive());
}

std::vector<SectorTimingFix> lapTimingFixes(const GpsSampleList &gpsRows, int lapNumber,
                                            const std::vector<SessionLapSummary> &laps)
{
    const auto lap = std::find_if(laps.begin(), laps.end(),
                                  [&](const SessionLapSummary &l) { return l.number == lapNumber; });
    std::vector<SectorTimingFix> fixes;
    if (lap == laps.end())
        return fixes;
    const GpsSampleList rows = sectorTimingRows(gpsRowsBetween(gpsRows, lap->startedAtMs, lap->endedAtMs));
    fixes.reserve(static_cast<size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const SessionGpsSample row = rows[i];
        // sectorTimingRows let through only rows with both coordinates, so they can be
        // dereferenced here without a test.
        fixes.push_back({*row.latitude(), *row.longitude(),
                         std::chrono::milliseconds(row.elapsedMs() - lap->startedAtMs)});
    }
    return fixes;
}

std::vector<std::optional<SectorCrossing>> sectorCrossings(const std::vector<SectorTimingFix> &fixes,
                                                           const std::vector<TrackSectorSplitLine> &splitLines)
{
    std::vector<SplitLineCrossingDetector> detectors;
    detectors.reserve(splitLines.size());
    for (const TrackSectorSplitLine &line : splitLines)
        detectors.emplace_back(line);
    // Index of the latest fix with a known side, per line; -1 until there is one. Fixes without a
    // known side are skipped over, so beforeIndex can lie more than one fix behind afterIndex.
    std::vector<int> lastSided(splitLines.size(), -1);
    std::vector<std::optional<SectorCrossing>> crossings(splitLines.size());
    // Number of lines still waiting for a crossing. The fix loop ends as soon as it reaches zero,
    // and does not start when there are no lines.
    size_t open = splitLines.size();
    for (size_t i = 0; i < fixes.size() && open > 0; ++i) {
        for (size_t j = 0; j < detectors.size(); ++j) {
            if (crossings[j])
                continue;
            const SplitLineFixOutcome outcome = detectors[j].addFix(fixes[i].latitude, fixes[i].longitude);
            if (outcome.crossingFraction) {
                // Must run before lastSided is updated below, otherwise both ends of the crossing
                // would be the current fix.
                crossings[j] = SectorCrossing{lastSided[j], static_cast<int>(i), *outcome.crossingFraction};
                --open;
            }
            if (outcome.sideKnown)
                lastSided[j] = static_cast<int>(i);
        }
    }
    return crossings;
}

OptionalDurations sectionBoundaryElapsedFromSplitLines(const std::vector<SectorTimingFix> &fixes,
                                                       microseconds lapDuration,
                                                       const std::vector<TrackSectorSplitLine> &splitLines)
{
    OptionalDurations boundaries(splitLines.size() + 2);
    // Fixes that do not fit inside the lap make its timing unusable, so even the start and end
    // entries stay absent and no section time can be derived from them.
    if (fixes.size() < 2 || fixes.front().elapsed.count() < 0 || fixes.back().elapsed > lapDuration ||
        lapDuration.count() <= 0)
        return boundaries;
    boundaries.front() = microseconds(0);
    boundaries.back() = lapDuration;
    const auto crossings = sectorCrossings(fixes, splitLines);
    for (size_t j = 0; j < crossings.size(); ++j) {
        if (!crossings[j])
            continue;
        const SectorTimingFix &before = fixes[crossings[j]->beforeIndex];
        const SectorTimingFix &after = fixes[crossings[j]->afterIndex];
        const double span = static_cast<double>((after.elapsed - before.elapsed).count());
        // Slot 0 is the lap start, so line j goes to slot j + 1. Fixes at 30.0 s and 30.1 s with
        // fraction 0.25 give 30.025 s.
        boundaries[j + 1] = before.elapsed + microseconds(roundHalfAwayFromZero(span * crossings[j]->fraction));
    }
    return boundaries;
}

OptionalDurations sectionTimesFromBoundaryElapsed(const OptionalDurations &boundaries)
{
    OptionalDurations sections;
    if (boundaries.size() < 2)
        return sections;
    sections.resize(boundaries.size() - 1);
    for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
        // One absent boundary blanks the sections on both sides of it. Lines crossed out of order
        // leave the section absent too, rather than negative.
        if (boundaries[i] && boundaries[i + 1] && *boundaries[i + 1] > *boundaries[i])
            sections[i] = *boundaries[i + 1] - *boundaries[i];
    }
    return sections;
}

OptionalDurations sectionTimesFromSplitLines(const std::vector<SectorTimingFix> &fixes, microseconds lapDuration,
                                             const std::vector<TrackSectorSplitLine> &splitLines)
{
    return sectionTimesFromBoundaryElapsed(sectionBoundaryElapsedFromSplitLines(fixes, lapDuration, splitLines));
}

std::vector<std::optional<double>> sectorBoundaryDistances(const std::vector<SectorTimingFix> &fixes,
                                                           const std::vector<TrackSectorSplitLine> &splitLines)
{
    std::vector<std::optional<double>> distances(splitLines.size());
    if (fixes.size() < 2)
        return distances;
    // Metres driven from the first fix up to fix i, summed along the path rather than measured
    // straight.
    std::vector<double> cumulative(fixes.size(), 0.0);
    for (size_t i = 1; i < fixes.size(); ++i) {
        // (dLon * kMetresPerDegree) * cos rounds apart from LocalProjection; the distances stay as they were.
        const double dy = (fixes[i].latitude - fixes[i - 1].latitude) * kMetresPerDegree;
        // A degree of longitude shrinks with the cosine of the latitude, taken from the earlier
        // fix: at 60 degrees it is half as long as at the equator.
        const double dx = (fixes[i].longitude - fixes[i - 1].longitude) * kMetresPerDegree *
                          std::cos(degreesToRadians(fixes[i - 1].latitude));
        cumulative[i] = cumulative[i - 1] + std::sqrt(dx * dx + dy * dy);
    }
    const auto crossings = sectorCrossings(fixes, splitLines);
    for (size_t j = 0; j < crossings.size(); ++j) {
        if (!crossings[j])
            continue;
        const double before = cumulative[crossings[j]->beforeIndex];
        const double after = cumulative[crossings[j]->afterIndex];
        // Same interpolation as for times: 1200 m before, 1204 m after and fraction 0.5 give 1202
        // m.
        distances[j] = before + (after - before) * crossings[j]->fraction;
    }
    return distances;
}

std::vector<TrackSegment> orderedTrackSegments(const std::vector<TrackSegment> &segments)
{
    std::vector<TrackSegment> sorted = segments;
    // Stability decides which duplicate survives: the one that came first in the input stays first
    // among equals. Indices 2, 0, 2, 1 become 0, 1, 2 with the earlier 2.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TrackSegment &a, const TrackSegment &b) { return a.sectorIndex < b.sectorIndex; });
    std::vector<TrackSegment> result;
    for (const TrackSegment &segment : sorted) {
        // Comparing with the last kept segment is enough, because sorting has put equal indices
        // next to each other.
        if (result.empty() || result.back().sectorIndex != segment.sectorIndex)
            result.push_back(segment);
    }
    return result;
}

} // namespace quintrel
