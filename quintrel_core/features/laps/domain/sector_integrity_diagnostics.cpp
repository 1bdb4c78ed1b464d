/*
 * Looks for timed laps that pass the same sector line more than once, the sign that two real laps
 * were joined because the start/finish line was not detected. GPS rows are split among the timed
 * laps in one forward pass, and each lap's fixes are run against each sector line. For suspicious
 * laps the start/finish line is then extended sideways to see how far from its centre the car went
 * by. The logging function turns those results into warnings with enough detail to judge the
 * line's width.
 */
#include "quintrel_core/features/laps/domain/sector_integrity_diagnostics.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>

namespace quintrel {

namespace {

// Minimum time between two counted passes of one line, so jitter around the line is not taken for
// a second lap.
constexpr std::chrono::seconds kRepassInterval{20};
// Limit on the distance from the line's centre, to either side; crossings of the extended line
// farther out, such as on another part of the track, are ignored.
constexpr double kExtensionReachMetres = 150;

const QString &scope()
{
    static const QString s = QStringLiteral("sector_integrity");
    return s;
}

// Calls back once per timed lap in order of start, with an empty list if the lap has no fixes. The
// cursor only moves forward, so the rows must be in time order and the laps should not overlap.
void forEachTimedLapFixes(const GpsSampleList &rows, const std::vector<SessionLapSummary> &laps,
                          const std::function<void(const SessionLapSummary &, const std::vector<SectorTimingFix> &)> &callback)
{
    std::vector<SessionLapSummary> timed;
    for (const auto &lap : laps) {
        if (lap.type == SessionLapType::timed)
            timed.push_back(lap);
    }
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.startedAtMs < b.startedAtMs; });
    size_t cursor = 0;
    std::vector<SessionGpsSample> buffer;
    // Filters the collected rows, makes their times relative to the lap's start, and moves on to
    // the next lap. Reading the coordinates without a check relies on the loop below having
    // buffered only rows that have both.
    auto handOver = [&] {
        const auto &lap = timed[cursor];
        std::vector<SectorTimingFix> fixes;
        const GpsSampleList kept = sectorTimingRows(GpsSampleList(buffer));
        for (int i = 0; i < kept.size(); ++i) {
            const auto row = kept[i];
            fixes.push_back({*row.latitude(), *row.longitude(), std::chrono::milliseconds(row.elapsedMs() - lap.startedAtMs)});
        }
        callback(lap, fixes);
        buffer.clear();
        ++cursor;
    };
    for (int i = 0; i < rows.size() && cursor < timed.size(); ++i) {
        const auto row = rows[i];
        if (!row.latitude() || !row.longitude())
            continue;
        // A lap covers its start but not its end, so a fix exactly at the end goes to the
        // following lap. This is a loop because after a gap in the GPS data one fix may lie past
        // the end of several laps, and each must still be handed over.
        while (cursor < timed.size() && row.elapsedMs() >= timed[cursor].endedAtMs)
            handOver();
        if (cursor >= timed.size())
            break;
        if (row.elapsedMs() >= timed[cursor].startedAtMs)
            buffer.push_back(row);
    }
    // Laps still open when the rows run out are delivered here, including those that received no
    // fix.
    while (cursor < timed.size())
        handOver();
}

// Gives the highest count for any single line, not the sum: crossing three lines once each yields
// 1, as in a normal lap.
int maxSplitLineCrossings(const std::vector<SectorTimingFix> &fixes, const std::vector<TrackSectorSplitLine> &lines)
{
    int max = 0;
    for (const auto &line : lines) {
        // A fresh detector per line, so no state carries over from one line to the next.
        SplitLineCrossingDetector detector(line);
        int count = 0;
        std::optional<std::chrono::microseconds> last;
        for (const auto &fix : fixes) {
            if (!detector.addFix(fix.latitude, fix.longitude).crossingFraction)
                continue;
            // Crossings at 10, 15 and 95 s count as 2: the one at 15 s is only 5 s after the last
            // counted, the one at 95 s is 85 s after it. Skipped crossings do not move the
            // reference time.
            if (!last || fix.elapsed - *last >= kRepassInterval) {
                ++count;
                last = fix.elapsed;
            }
        }
        max = std::max(max, count);
    }
    return max;
}

// Treats the start/finish line as if it had no ends and returns the smallest distance from its
// centre at which the path crossed it, or none within reach.
std::optional<double> nearestExtensionCrossingMetres(const std::vector<SectorTimingFix> &fixes, const TrackStartFinishLine &line)
{
    std::optional<double> best;
    std::optional<SplitLineProjection> previous;
    for (const auto &fix : fixes) {
        const auto offset = splitLinePlaneOffset(fix.latitude, fix.longitude, line.latitude, line.longitude);
        const auto p = projectOntoSplitLine(line.bearingDegrees, offset.eastMetres, offset.northMetres);
        // Counts a change from negative to zero or positive, so passes in the opposite direction
        // are ignored.
        if (previous && previous->signedDistanceMetres < 0 && p.signedDistanceMetres >= 0) {
            // Interpolates the position along the line at the moment of crossing: from 10 m to 14
            // m with a fraction of 0.5 gives 12 m. The absolute value makes both sides of the
            // centre equal.
            const double f = splitLineCrossingFraction(p.signedDistanceMetres, previous->signedDistanceMetres);
            const double along = std::abs(previous->alongLineMetres + (p.alongLineMetres - previous->alongLineMetres) * f);
            if (along <= kExtensionReachMetres && (!best || along < *best))
                best = along;
        }
        previous = p;
    }
    return best;
}

} // namespace

std::vector<LapSectorCompleteness> analyzeLapSectorCompleteness(const GpsSampleList &gpsRows, const std::vector<SessionLapSummary> &laps,
                                                                const std::vector<TrackSegment> &segments,
                                                                const TrackStartFinishLine &startFinishLine)
{
    if (segments.empty())
        return {};
    std::vector<TrackSectorSplitLine> lines;
    for (const auto &segment : orderedTrackSegments(segments))
        lines.push_back(segment.splitLine);
    std::map<int, LapSectorCompleteness> byLap;
    forEachTimedLapFixes(gpsRows, laps, [&](const SessionLapSummary &lap, const std::vector<SectorTimingFix> &fixes) {
        const int max = maxSplitLineCrossings(fixes, lines);
        // The extended line is examined only from two passes upwards; for other laps the distance
        // stays empty.
        byLap[lap.number] = {lap.number, max, max >= 2 ? nearestExtensionCrossingMetres(fixes, startFinishLine) : std::nullopt};
    });
    std::vector<LapSectorCompleteness> result;
    // Goes through the laps as given, because the callback ran in order of start and the map is
    // sorted by lap number.
    for (const auto &lap : laps) {
        if (lap.type != SessionLapType::timed)
            continue;
        const auto it = byLap.find(lap.number);
        result.push_back(it != byLap.end() ? it->second : LapSectorCompleteness{lap.number, 0, std::nullopt});
    }
    return result;
}

void logMissedStartFinishCrossings(const SectorIntegrityContext &context, const GpsSampleList &gpsRows,
                                   const std::vector<SessionLapSummary> &laps, const std::vector<TrackSegment> &segments,
                                   const TrackStartFinishLine &startFinishLine)
{
    auto &log = AppLog::of(scope());
    // A std::exception thrown during the check ends it with a debug entry instead of reaching the
    // caller; warnings already written remain.
    try {
        const double half = startFinishLine.widthMetres / 2;
        for (const auto &entry : analyzeLapSectorCompleteness(gpsRows, laps, segments, startFinishLine)) {
            if (entry.maxSplitLineCrossings <= 1)
                continue;
            Json fields = Json::object();
            fields["trigger"] = context.trigger;
            fields["sessionId"] = context.sessionId;
            fields["trackId"] = context.trackId;
            fields["layoutId"] = context.layoutId ? Json(*context.layoutId) : Json(nullptr);
            fields["lap"] = entry.lap;
            const auto lap = std::find_if(laps.begin(), laps.end(), [&](const auto &l) { return l.number == entry.lap; });
            fields["lapDurationMs"] = lap != laps.end() ? Json(lap->durationMs) : Json(nullptr);
            fields["maxSplitLineCrossings"] = entry.maxSplitLineCrossings;
            fields["lineHalfWidthMetres"] = half;
            // Left out entirely when no crossing was found, unlike the layout, which is written as
            // null. Otherwise rounded to a tenth: 23.46 becomes 23.5.
            if (entry.crossedExtendedLineAtMetres)
                fields["crossedExtendedLineAtMetres"] = std::round(*entry.crossedExtendedLineAtMetres * 10) / 10;
            log.warning(QStringLiteral("Timed lap crossed a sector line more than once; a start/finish crossing was likely missed and laps "
                                       "merged. Check the line width."),
                        fields);
        }
    } catch (const std::exception &error) {
        log.debug(QStringLiteral("Missed start/finish check failed; skipped."),
                  Json{{"sessionId", context.sessionId}, {"error", QString::fromUtf8(error.what())}});
    }
}

} // namespace quintrel
