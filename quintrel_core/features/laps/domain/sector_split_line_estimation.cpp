/*
 * Supplies the lines that divide a lap into sectors, either copied from a catalogue track or
 * estimated from the recording. The estimate places cuts in the middle of straights near one third
 * and two thirds of the lap, expresses them as fractions of its length, and then finds those
 * fractions along the GPS path of the quickest usable lap. Working with fractions lets the corner
 * model and the GPS path differ slightly in total length. Missing prerequisites lead to an empty
 * result, not an error.
 */
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"

#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/features/tracks/domain/test_track.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kEstimatedLineWidthMetres = 14;

// Brings a distance into the range from 0 up to lap, which must be positive. fmod keeps the sign
// of its first argument, so -50 on a 1000 m lap first gives -50 and then 950.
double wrapAlongLap(double d, double lap)
{
    double r = std::fmod(d, lap);
    return r < 0 ? r + lap : r;
}

struct Straight {
    int index;
    double lengthMetres;
    double midMetres;
};

// Returns up to two cut positions as ascending fractions of the lap. Sorting by apex makes
// neighbours in the list neighbours on the track, which the search for straights depends on.
std::vector<double> sectorCutFractions(std::vector<ModelCorner> corners, double lap)
{
    std::stable_sort(corners.begin(), corners.end(), [](const auto &a, const auto &b) { return a.apexDistance < b.apexDistance; });
    std::vector<Straight> straights;
    for (size_t i = 0; i < corners.size(); ++i) {
        const double exit = wrapAlongLap(corners[i].exitDistance, lap);
        const double entry = wrapAlongLap(corners[(i + 1) % corners.size()].entryDistance, lap);
        // A straight running across the lap's start is left out: with an exit at 2900 m and the
        // next entry at 100 m, exit is not below entry. Corners that touch or overlap leave no
        // straight either.
        if (exit < entry)
            straights.push_back({static_cast<int>(straights.size()), entry - exit, (exit + entry) / 2});
    }
    std::vector<double> cuts;
    std::vector<bool> chosen(straights.size());
    for (const double target : {lap / 3, 2 * lap / 3}) {
        std::optional<size_t> nearBest, closest;
        for (size_t i = 0; i < straights.size(); ++i) {
            // A straight already used for the first cut is not offered again, so both cuts cannot
            // land in the same place; with one straight there is one cut.
            if (chosen[i])
                continue;
            const double offset = std::abs(straights[i].midMetres - target);
            // On a 3000 m lap the targets are 1000 and 2000 m, and straights with their middle
            // within about 333 m compete by length. If none lies that near, the one with the
            // closest middle is taken, however far away.
            if (offset <= lap / 9 && (!nearBest || straights[i].lengthMetres > straights[*nearBest].lengthMetres))
                nearBest = i;
            if (!closest || offset < std::abs(straights[*closest].midMetres - target))
                closest = i;
        }
        if (!closest)
            break;
        const size_t pick = nearBest ? *nearBest : *closest;
        chosen[pick] = true;
        cuts.push_back(straights[pick].midMetres);
    }
    // When the fallback is used, the second pick can lie before the first, so the order has to be
    // restored.
    std::sort(cuts.begin(), cuts.end());
    for (double &c : cuts)
        c /= lap;
    return cuts;
}

} // namespace

std::optional<TestTrack> findCatalogTrack(const std::vector<TestTrack> &tracks, const QString &trackId, const std::optional<QString> &layoutId)
{
    // An absent or empty layout id matches on the track id alone, and the first such entry wins.
    const bool byLayout = layoutId && !layoutId->isEmpty();
    for (const auto &t : tracks) {
        if (t.id == trackId && (!byLayout || t.layoutId == layoutId))
            return t;
    }
    return std::nullopt;
}

std::optional<std::vector<TrackSectorSplitLine>> curatedSectorSplitLinesFromTracks(const std::vector<TestTrack> &tracks,
                                                                                  const SessionRecordingSummary &session)
{
    const auto track = findCatalogTrack(tracks, session.trackId, session.layoutId);
    // An unknown track and a track without segments both give none, so a caller can tell "nothing
    // curated" from a list of lines.
    if (!track || track->segments.empty())
        return std::nullopt;
    std::vector<TrackSectorSplitLine> lines;
    for (const auto &segment : track->segments)
        lines.push_back(segment.splitLine);
    return lines;
}

std::vector<TrackSectorSplitLine> estimatedSectorSplitLines(const std::vector<double> &fractions, const std::vector<SectorTimingFix> &fixes)
{
    if (fixes.size() < 2 || fractions.empty())
        return {};
    std::vector<double> cumulative(fixes.size(), 0.0);
    for (size_t i = 1; i < fixes.size(); ++i) {
        // (dLon * kMetresPerDegree) * cos rounds apart from LocalProjection; the distances stay as they were.
        const double dy = (fixes[i].latitude - fixes[i - 1].latitude) * kMetresPerDegree;
        const double dx = (fixes[i].longitude - fixes[i - 1].longitude) * kMetresPerDegree * std::cos(degreesToRadians(fixes[i - 1].latitude));
        cumulative[i] = cumulative[i - 1] + std::hypot(dx, dy);
    }
    const double total = cumulative.back();
    // All fixes at one spot give no path to divide and no direction for a line.
    if (total <= 0)
        return {};
    const size_t last = fixes.size() - 1;
    std::vector<TrackSectorSplitLine> lines;
    for (const double fraction : fractions) {
        const double target = std::clamp(fraction, 0.0, 1.0) * total;
        // Finds the first fix at or beyond the target, starting at 1 so that there is a fix before
        // it. With cumulative distances of 0, 40, 90 and 150 m, a fraction of 0.5 means 75 m and
        // picks index 2. The search restarts for each fraction, so they need not be sorted.
        size_t i = 1;
        while (i < last && cumulative[i] < target)
            ++i;
        const auto &from = fixes[i > 0 ? i - 1 : 0];
        const auto &to = fixes[std::min(i + 1, last)];
        // Direction of travel, taken from the fix before to the fix after, which evens out noise
        // at the chosen fix. At the last fix the far point is that fix itself.
        const double bearing = bearingDegrees(from.latitude, from.longitude, to.latitude, to.longitude);
        lines.push_back({fixes[i].latitude, fixes[i].longitude, bearing, kEstimatedLineWidthMetres, QStringLiteral("estimated")});
    }
    return lines;
}

std::vector<TrackSectorSplitLine> estimateSectorSplitLinesForSession(const GpsSampleList &gpsRows, const std::vector<SessionLapSummary> &laps,
                                                                     const TrackCornerModel &model, const RecordedCoachingLapTraces &traces)
{
    if (model.corners.empty())
        return {};
    const CoachingLapTrace *reference = nullptr;
    double lap = 0;
    int usable = 0;
    for (const auto &t : traces.traces) {
        if (!t.quality.isUsableForMetrics())
            continue;
        ++usable;
        // The longest usable lap sets the length that the corner distances are wrapped and divided
        // by, while the shortest lap time chooses the lap whose path is used.
        lap = std::max(lap, t.lapLengthMetres());
        if (!reference || t.lapDuration < reference->lapDuration)
            reference = &t;
    }
    // Requiring two usable laps also guarantees that reference is set before it is dereferenced
    // below.
    if (usable < 2 || lap <= 0)
        return {};
    const auto fractions = sectorCutFractions(model.corners, lap);
    if (fractions.empty())
        return {};
    return estimatedSectorSplitLines(fractions, lapTimingFixes(gpsRows, reference->lapNumber, laps));
}

QCoro::Task<std::vector<TrackSectorSplitLine>> resolveSectorSplitLines(const TrackCornerModel *model, const GpsSampleList &gpsRows,
                                                                       const std::vector<SessionLapSummary> &laps,
                                                                       const RecordedCoachingLapTraces &traces)
{
    // Computed before the first suspension point, so the borrowed arguments are only read while the caller holds them.
    std::vector<TrackSectorSplitLine> lines = model ? estimateSectorSplitLinesForSession(gpsRows, laps, *model, traces)
                                                    : std::vector<TrackSectorSplitLine>();
    co_return lines;
}

} // namespace quintrel
