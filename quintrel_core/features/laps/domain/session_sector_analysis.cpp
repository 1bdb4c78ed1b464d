/*
 * Runs the whole sector and corner analysis of a session as one chain in which each step feeds the
 * next. Laps and GPS become traces, traces give a corner model, the model may supply estimated
 * split lines, and traces, model and lines together give the optimal lap. Corner names come last,
 * because matching them can depend on the optimal lap's best lap number. A separate pure function
 * grades one sector time against session and all-time references.
 */
#include "quintrel_core/features/laps/domain/session_sector_analysis.h"

#include "quintrel_core/features/coaching/domain/named_corner_matching.h"
#include "quintrel_core/features/coaching/domain/track_corner_model_builder.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/tracks/domain/track_corner_reference.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"

#include <algorithm>

namespace quintrel {

namespace {

// Picks one lap trace to match the named corners against: the lap the corners were measured from,
// otherwise the best lap of the optimal lap analysis.
std::map<int, QString> cornerNamesFromLaps(const RecordedCoachingLapTraces &traces, const SessionCornerAnalysis &analysis,
                                           const SessionOptimalLapAnalysis &optimal, const std::vector<TrackNamedCorner> &named)
{
    // Both the model and the origin coordinates are dereferenced in the final call, so a session
    // lacking either gets no names.
    if (!analysis.model || !traces.hasOrigin())
        return {};
    const std::optional<int> lapNumber = analysis.measuredFromLap ? analysis.measuredFromLap : optimal.bestLapNumber;
    const CoachingLapTrace *trace = nullptr;
    if (lapNumber) {
        for (const auto &t : traces.traces) {
            if (t.lapNumber == *lapNumber) {
                trace = &t;
                break;
            }
        }
    }
    // Also reached when a lap number was chosen but has no trace. The first trace good enough for
    // a model then stands in.
    if (!trace) {
        for (const auto &t : traces.traces) {
            if (t.quality.isUsableForModel()) {
                trace = &t;
                break;
            }
        }
    }
    if (!trace)
        return {};
    return matchNamedCorners(analysis.model->corners, *trace, named, *traces.originLatitude, *traces.originLongitude);
}

} // namespace

SessionSectorAnalysis analyzeSessionSectors(const CoastProfile &coastProfile, const TrackCornerReference *cornerReference,
                                            const std::optional<std::vector<TrackSectorSplitLine>> &splitLines, const GpsSampleTable &gps,
                                            const std::vector<SessionLapSummary> &laps, const ObdSampleTable *vehicle, VehicleType vehicleType,
                                            const std::vector<TrackNamedCorner> &namedCorners)
{
    SessionSectorAnalysis result;
    CoachingTraceBuildOptions options;
    options.vehicleType = vehicleType;
    result.traces = RecordedCoachingLapTraceBuilder().build(coastProfile, gps, QList<SessionLapSummary>(laps.begin(), laps.end()), vehicle, options);
    const auto reference = cornerReferenceModelFor(cornerReference, result.traces, vehicleType);
    auto analysis = SessionCornerAnalyzer(vehicleType).analyze(&gps, reference, result.traces);
    // Points into the local analysis, so that object must stay in place and unchanged until the
    // last use of the pointer below.
    const TrackCornerModel *model = analysis.model ? &*analysis.model : nullptr;
    // A given list is taken as it is, even when empty. With neither a list nor a model, splitLines
    // stays empty.
    if (splitLines)
        result.splitLines = *splitLines;
    else if (model)
        result.splitLines = estimateSectorSplitLinesForSession(gps.rows(), laps, *model, result.traces);
    result.optimalLap = SessionOptimalLapAnalyzer().analyze(&gps, laps, model, result.traces, result.splitLines);
    std::map<int, QString> names;
    // A model without a reference version has its corners matched by position on a lap; one with a
    // version takes its names from the reference itself. Without a model the first branch yields
    // an empty map.
    if (!model || !model->referenceVersion)
        names = cornerNamesFromLaps(result.traces, analysis, result.optimalLap, namedCorners);
    else if (cornerReference)
        names = cornerReferenceNames(*cornerReference, namedCorners);
    result.cornerAnalysis = analysis.withNames(std::move(names));
    return result;
}

SessionVideoSectorStatus classifySectorAchievement(std::optional<qint64> allTimeBest, bool historyComplete, bool isSessionBest, qint64 sector,
                                                   std::optional<qint64> sessionBest)
{
    if (sector < 1)
        return SessionVideoSectorStatus::offTarget;
    // With a complete history, the faster of the two references counts. For an all-time best of
    // 30000000 and a session best of 29500000, a sector of 29500000 ties and earns allTimeBest,
    // while 29800000 falls through to the session check. With no reference at all, any valid
    // sector is an all-time best.
    if (historyComplete) {
        std::optional<qint64> reference;
        if (allTimeBest && sessionBest)
            reference = std::min(*allTimeBest, *sessionBest);
        else
            reference = allTimeBest ? allTimeBest : sessionBest;
        if (!reference || sector <= *reference)
            return SessionVideoSectorStatus::allTimeBest;
    }
    return isSessionBest ? SessionVideoSectorStatus::sessionBest : SessionVideoSectorStatus::offTarget;
}

} // namespace quintrel
