/*
 * Computes how fast a lap could have been had the driver joined the fastest section from any
 * usable lap. Usable traces are filtered first, then the lap is cut into sections in one of two
 * ways: at given split lines, timed from GPS fixes, or at distances chosen from the corner model,
 * timed from the traces. Both ways fill the same per-lap section tables, indexed by section, which
 * the final part compares with the best lap. The helpers place cuts on straights near thirds of
 * the lap and away from braking.
 */
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"

#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quintrel {

namespace {

using std::chrono::microseconds;

// With one lap there would be nothing to compare the best lap with.
constexpr int kFewestUsableLaps = 2;
// A preference, not a limit: shorter straights are used when no other is left.
constexpr double kPreferredStraightMetres = 120;
constexpr double kCutIntoStraightMetres = 40;
// Stands in for the braking point when the speed profile does not yield one.
constexpr double kCutBeforeStraightEndMetres = 150;

// Wraps a distance into the lap, since fmod keeps the sign: -50 on a 1000 m lap becomes 950. The
// divisor must not be zero.
double positiveMod(double v, double m)
{
    double r = std::fmod(v, m);
    return r < 0 ? r + m : r;
}

// A stretch between two corners that does not pass start/finish, so startMetres is below
// endMetres. The index identifies it once copies are filtered into other lists, and withinComplex
// marks a stretch between corners of the same group.
struct SectorStraight {
    int index = 0;
    double startMetres = 0;
    double endMetres = 0;
    bool withinComplex = false;
};

// Rates a boundary by the gaps to its neighbours, wrapping round the lap. The longer gap counts
// fully and the shorter by its square root, so a boundary squeezed against a neighbour loses: gaps
// of 400 and 100 m score 4000, gaps of 400 and 25 m score 2000. Needs two boundaries and a
// positive lap length, otherwise the score is 0.
double boundaryStraightScore(const std::vector<CornerSegmentBoundary> &sorted, const CornerSegmentBoundary &boundary, double lap)
{
    const auto it = std::find(sorted.begin(), sorted.end(), boundary);
    if (it == sorted.end() || sorted.size() < 2 || lap <= 0)
        return 0;
    const size_t i = static_cast<size_t>(it - sorted.begin());
    const auto &prev = sorted[(i + sorted.size() - 1) % sorted.size()];
    const auto &next = sorted[(i + 1) % sorted.size()];
    const double before = positiveMod(boundary.distance - prev.distance + lap, lap);
    const double after = positiveMod(next.distance - boundary.distance + lap, lap);
    return std::max(before, after) * std::sqrt(std::min(before, after));
}

std::optional<CornerSegmentBoundary> bestBoundaryForTarget(const std::vector<CornerSegmentBoundary> &sorted,
                                                          const std::vector<CornerSegmentBoundary> &candidates,
                                                          const std::vector<CornerSegmentBoundary> &chosen, double target, double lap)
{
    std::vector<CornerSegmentBoundary> pool;
    for (const auto &c : candidates) {
        // Keeps two targets from settling on the same boundary.
        if (std::find(chosen.begin(), chosen.end(), c) == chosen.end())
            pool.push_back(c);
    }
    if (pool.empty())
        return std::nullopt;
    // A quarter of a third of the lap: 250 m on a 3000 m lap.
    const double window = lap / 3 * 0.25;
    std::vector<CornerSegmentBoundary> near;
    for (const auto &c : pool) {
        if (std::abs(c.distance - target) <= window)
            near.push_back(c);
    }
    // With no boundary inside the window, plain distance to the target decides and the score is
    // not used.
    if (near.empty()) {
        return *std::min_element(pool.begin(), pool.end(), [&](const auto &a, const auto &b) {
            return std::abs(a.distance - target) < std::abs(b.distance - target);
        });
    }
    double closest = std::abs(near.front().distance - target);
    for (const auto &c : near)
        closest = std::min(closest, std::abs(c.distance - target));
    std::optional<CornerSegmentBoundary> winner;
    double winnerScore = 0, winnerOffset = 0;
    for (const auto &c : near) {
        const double offset = std::abs(c.distance - target);
        // Limits how far a better score may pull the cut from the target. On a 3000 m lap with the
        // closest boundary 20 m away, those beyond 220 m are out. The closest one passes this
        // test, so there is a winner.
        if (offset > closest + 0.8 * window)
            continue;
        const double score = boundaryStraightScore(sorted, c, lap);
        if (!winner || score > winnerScore || (score == winnerScore && offset < winnerOffset)) {
            winner = c;
            winnerScore = score;
            winnerOffset = offset;
        }
    }
    return winner;
}

std::vector<SectorStraight> sectorStraights(std::vector<ModelCorner> corners, double lap)
{
    std::stable_sort(corners.begin(), corners.end(), [](const auto &a, const auto &b) { return a.apexDistance < b.apexDistance; });
    std::vector<SectorStraight> out;
    for (size_t i = 0; i < corners.size(); ++i) {
        const auto &a = corners[i];
        // The last corner pairs with the first, closing the lap.
        const auto &b = corners[(i + 1) % corners.size()];
        const double start = positiveMod(a.exitDistance, lap);
        const double end = positiveMod(b.entryDistance, lap);
        // Drops corners that touch or overlap, and the straight running over start/finish: on a
        // 3000 m lap, an exit at 2800 and an entry at 150 are skipped.
        if (start >= end)
            continue;
        const bool complex = a.complexGroup && b.complexGroup && *a.complexGroup == *b.complexGroup;
        out.push_back({static_cast<int>(out.size()), start, end, complex});
    }
    return out;
}

double clampCutToStraight(const SectorStraight &s, const std::vector<DistanceSpeedSample> &profile, double target)
{
    // The cut must lie before braking starts, so that one corner's braking is not split between
    // two sections.
    const double limit = brakingPointMetres(profile, s.startMetres, s.endMetres).value_or(s.endMetres - kCutBeforeStraightEndMetres);
    // Too short for both margins, so the middle is used; this also keeps the bounds of std::clamp
    // in order. A straight from 1000 to 1100 m without a braking point has its limit at 950 and is
    // cut at 1050.
    if (limit <= s.startMetres + kCutIntoStraightMetres)
        return (s.startMetres + s.endMetres) / 2;
    // From 1000 to 1500 m without a braking point the cut may lie between 1040 and 1350, so a
    // target of 1000 moves to 1040.
    return std::clamp(target, s.startMetres + kCutIntoStraightMetres, limit);
}

std::optional<SectorStraight> bestStraightForTarget(const std::vector<SectorStraight> &straights, const std::set<int> &used,
                                                    const std::vector<DistanceSpeedSample> &profile, double target, double lap)
{
    std::vector<SectorStraight> pool;
    for (const auto &s : straights) {
        if (!used.count(s.index))
            pool.push_back(s);
    }
    if (pool.empty())
        return std::nullopt;
    std::vector<SectorStraight> candidates;
    for (const auto &s : pool) {
        // Stretches inside a corner complex are avoided, as are short ones, unless that leaves
        // nothing to choose from.
        if (s.endMetres - s.startMetres >= kPreferredStraightMetres && !s.withinComplex)
            candidates.push_back(s);
    }
    if (candidates.empty())
        candidates = pool;
    std::vector<double> offsets;
    // Measured from where the cut would really fall, so a straight that can take the target
    // unchanged has offset 0.
    for (const auto &s : candidates)
        offsets.push_back(std::abs(clampCutToStraight(s, profile, target) - target));
    const double closest = *std::min_element(offsets.begin(), offsets.end());
    std::optional<size_t> winner;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // Among straights nearly as close as the closest, the longest wins. On a 3000 m lap that
        // tolerance is 200 m, so a long straight 150 m off beats a short one at the target. The
        // closest straight qualifies itself, which is why winner is set after the loop.
        if (offsets[i] > closest + lap / 3 * 0.2)
            continue;
        if (!winner) {
            winner = i;
            continue;
        }
        const double length = candidates[i].endMetres - candidates[i].startMetres;
        const double best = candidates[*winner].endMetres - candidates[*winner].startMetres;
        if (length > best || (length == best && offsets[i] < offsets[*winner]))
            winner = i;
    }
    return candidates[*winner];
}

} // namespace

SessionOptimalLapAnalysis SessionOptimalLapAnalysis::unavailable(OptimalLapUnavailableReason reason, int usableLapCount)
{
    SessionOptimalLapAnalysis a;
    a.unavailableReason = reason;
    a.usableLapCount = usableLapCount;
    return a;
}

// Returns cuts in distance order, including one for start/finish where it is known or assumed.
// Straights between corners are preferred; the model's own boundaries serve when there are fewer
// than two corners or no lap length.
std::vector<SectorCut> selectSectorBoundaries(std::vector<CornerSegmentBoundary> boundaries, const std::vector<ModelCorner> &corners,
                                              const std::vector<DistanceSpeedSample> &profile, double lap)
{
    std::stable_sort(boundaries.begin(), boundaries.end(), [](const auto &a, const auto &b) { return a.distance < b.distance; });
    std::vector<SectorCut> cuts;
    // Three or fewer boundaries leave nothing to choose, so they are used as they are.
    if (boundaries.size() <= 3) {
        for (const auto &b : boundaries)
            cuts.push_back({b.distance, b.isStartFinish});
        return cuts;
    }
    // Looked up after sorting, because sorting would change what the iterator points at.
    const auto startFinish = std::find_if(boundaries.begin(), boundaries.end(), [](const auto &b) { return b.isStartFinish; });
    if (corners.size() >= 2 && lap > 0) {
        const auto straights = sectorStraights(corners, lap);
        cuts.push_back({startFinish != boundaries.end() ? startFinish->distance : 0.0, true});
        std::set<int> used;
        for (int k = 1; k < SessionOptimalLapAnalyzer::targetSectorCount; ++k) {
            // Thirds of the lap: 1000 and 2000 m on a 3000 m lap. When the straights run out, that
            // target gets no cut and the lap has fewer sections.
            const double target = k * lap / 3;
            if (const auto s = bestStraightForTarget(straights, used, profile, target, lap)) {
                used.insert(s->index);
                cuts.push_back({clampCutToStraight(*s, profile, target), false});
            }
        }
    } else {
        std::vector<CornerSegmentBoundary> chosen;
        std::vector<CornerSegmentBoundary> candidates;
        for (auto it = boundaries.begin(); it != boundaries.end(); ++it) {
            // The start/finish boundary is taken from the outset and is no candidate. If none is
            // flagged, the iterator is the end and each boundary becomes a candidate.
            if (it == startFinish)
                chosen.push_back(*it);
            else
                candidates.push_back(*it);
        }
        for (int k = 1; k < SessionOptimalLapAnalyzer::targetSectorCount; ++k) {
            if (const auto b = bestBoundaryForTarget(boundaries, candidates, chosen, k * lap / 3, lap))
                chosen.push_back(*b);
        }
        for (const auto &b : chosen)
            cuts.push_back({b.distance, b.isStartFinish});
    }
    // Picks follow the targets, and a fallback can land out of order, so the distances are sorted
    // again.
    std::stable_sort(cuts.begin(), cuts.end(), [](const auto &a, const auto &b) { return a.distance < b.distance; });
    return cuts;
}

SessionOptimalLapAnalysis SessionOptimalLapAnalyzer::analyze(const GpsSampleTable *gps, const std::vector<SessionLapSummary> &laps,
                                                             const TrackCornerModel *model, const RecordedCoachingLapTraces &traces,
                                                             const std::vector<TrackSectorSplitLine> &splitLines) const
{
    const auto outlierList = outlierTimedLapNumbers(laps);
    const std::set<int> outliers(outlierList.begin(), outlierList.end());
    std::vector<const CoachingLapTrace *> usable;
    for (const auto &t : traces.traces) {
        // The two ways of timing place different demands on a trace, so the same lap can be usable
        // with split lines and not without them.
        const bool quality = splitLines.empty() ? t.quality.isUsableForMetrics() : t.quality.isUsableForSplitLineTiming();
        if (quality && !outliers.count(t.lapNumber))
            usable.push_back(&t);
    }
    const int usableCount = static_cast<int>(usable.size());
    if (usableCount < kFewestUsableLaps) {
        const bool noGps = !gps || gps->length() == 0;
        return SessionOptimalLapAnalysis::unavailable(noGps ? OptimalLapUnavailableReason::noGps : OptimalLapUnavailableReason::insufficientLaps,
                                                      usableCount);
    }
    // Split lines make the corner model unnecessary. Past this point, the branch without split
    // lines may dereference model.
    if (splitLines.empty() && (!model || model->corners.empty() || model->boundaries.empty()))
        return SessionOptimalLapAnalysis::unavailable(OptimalLapUnavailableReason::noCornerModel, usableCount);

    const CoachingLapTrace *best = usable.front();
    double lap = 0;
    for (const auto *t : usable) {
        if (t->lapDuration < best->lapDuration)
            best = t;
        // The longest usable lap serves as the lap length when cuts are placed, not the length of
        // the best lap.
        lap = std::max(lap, t->lapLengthMetres());
    }

    SessionOptimalLapAnalysis result;
    // The first line's source speaks for the whole set; a line without a source counts as not
    // estimated.
    result.sectorsAreEstimated = splitLines.empty() || splitLines.front().source.value_or(QString()) == QStringLiteral("estimated");
    int sectionCount = 0;
    if (!splitLines.empty()) {
        const GpsSampleList rows = gps ? gps->rows() : GpsSampleList();
        // The best lap decides which lines count and in what order. A line it did not cross is
        // left out for the other laps too, so that their sections stay comparable.
        const auto distances = sectorBoundaryDistances(lapTimingFixes(rows, best->lapNumber, laps), splitLines);
        std::vector<std::pair<double, size_t>> crossed;
        for (size_t i = 0; i < distances.size(); ++i) {
            if (distances[i])
                crossed.emplace_back(*distances[i], i);
        }
        // Neighbouring boundaries are subtracted later, so the lines must follow the direction of
        // travel whatever order they were passed in.
        std::stable_sort(crossed.begin(), crossed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<TrackSectorSplitLine> ordered;
        for (const auto &[distance, index] : crossed) {
            ordered.push_back(splitLines[index]);
            result.cutDistances.push_back(distance);
        }
        sectionCount = static_cast<int>(ordered.size()) + 1;
        for (const auto *t : usable) {
            const auto fixes = lapTimingFixes(rows, t->lapNumber, laps);
            // The fixes are timed from the start in the lap summary, so the duration should come
            // from there as well; the trace's own duration remains if no summary has this number.
            microseconds lapTime = t->lapDuration;
            for (const auto &summary : laps) {
                if (summary.number == t->lapNumber) {
                    const qint64 ms = summary.endedAtMs - summary.startedAtMs;
                    // A zero duration makes the boundary function return absent entries, so such a
                    // lap contributes no section times.
                    lapTime = std::chrono::milliseconds(ms < 1 ? 0 : ms);
                }
            }
            const auto boundaries = sectionBoundaryElapsedFromSplitLines(fixes, lapTime, ordered);
            result.sectionTimesByLap[t->lapNumber] = sectionTimesFromBoundaryElapsed(boundaries);
            result.sectionBoundariesByLap[t->lapNumber] = boundaries;
        }
    } else {
        std::vector<DistanceSpeedSample> profile;
        profile.reserve(best->samples.size());
        for (const auto &s : best->samples) {
            // Samples without a speed are left out; a zero in their place would look like braking.
            if (s.speedKph)
                profile.push_back({s.distanceMetres, *s.speedKph});
        }
        for (const auto &cut : selectSectorBoundaries(model->boundaries, model->corners, profile, lap)) {
            // Start/finish already bounds the lap at both ends. Keeping it would add an empty
            // section, so n remaining cuts give n + 1 sections.
            if (!cut.isStartFinish)
                result.cutDistances.push_back(cut.distance);
        }
        std::sort(result.cutDistances.begin(), result.cutDistances.end());
        sectionCount = static_cast<int>(result.cutDistances.size()) + 1;
        for (const auto *t : usable) {
            OptionalSectionTimes boundaries;
            boundaries.push_back(elapsedAtDistanceInTrace(t->samples, 0));
            for (double d : result.cutDistances)
                boundaries.push_back(elapsedAtDistanceInTrace(t->samples, d));
            // Closes at this lap's own length, as laps differ slightly in driven distance while
            // the cuts are shared.
            boundaries.push_back(elapsedAtDistanceInTrace(t->samples, t->lapLengthMetres()));
            result.sectionTimesByLap[t->lapNumber] = sectionTimesFromBoundaryElapsed(boundaries);
            result.sectionBoundariesByLap[t->lapNumber] = boundaries;
        }
    }
    // The number is that of the section the cut opens: the first cut starts section 2.
    for (size_t j = 0; j < result.cutDistances.size(); ++j)
        result.sectorCuts.push_back({result.cutDistances[j], static_cast<int>(j) + 2});

    // Fastest time per section with the lap that set it; on a tie the earlier lap in trace order
    // keeps it.
    std::vector<std::optional<std::pair<microseconds, int>>> fastest(static_cast<size_t>(sectionCount));
    for (const auto *t : usable) {
        const auto &times = result.sectionTimesByLap[t->lapNumber];
        for (int k = 0; k < sectionCount && k < static_cast<int>(times.size()); ++k) {
            if (times[k] && (!fastest[k] || *times[k] < fastest[k]->first))
                fastest[k] = std::make_pair(*times[k], t->lapNumber);
        }
    }
    const auto &bestTimes = result.sectionTimesByLap[best->lapNumber];
    microseconds total{0};
    for (int k = 0; k < sectionCount; ++k) {
        OptimalLapSectionResult section;
        section.sectionNumber = k + 1;
        section.bestLapTime = k < static_cast<int>(bestTimes.size()) ? bestTimes[k] : std::nullopt;
        if (fastest[k])
            section.fastestTime = fastest[k]->first;
        // A section counts as a gain only when both times are known and another lap was strictly
        // faster. Otherwise it adds nothing, so the optimal lap cannot be slower than the best
        // lap.
        if (section.bestLapTime && section.fastestTime && *section.fastestTime < *section.bestLapTime) {
            const microseconds gain = *section.bestLapTime - *section.fastestTime;
            section.gainSeconds = double(gain.count()) / 1e6;
            section.fastestOnLap = fastest[k]->second;
            total += gain;
        }
        result.sections.push_back(section);
    }
    result.isAvailable = true;
    result.bestLapNumber = best->lapNumber;
    result.bestLapDuration = best->lapDuration;
    // Gains are taken off the best lap instead of adding up the fastest sections, so sections
    // without a time still count at the best lap's pace. Gains of 0.2 and 0.5 s turn 90.0 s into
    // 89.3 s.
    result.optimalLapDuration = microseconds(best->lapDuration) - total;
    result.potentialGainSeconds = double(total.count()) / 1e6;
    result.usableLapCount = usableCount;
    return result;
}

std::optional<SessionLapSummary> optimalLapSummaryForAnalysis(const SessionOptimalLapAnalysis &analysis)
{
    if (!analysis.isAvailable || !analysis.optimalLapDuration)
        return std::nullopt;
    // The cast cuts off fractions of a millisecond: 89 300 900 microseconds become 89 300 ms. Less
    // than one millisecond therefore ends up as no summary.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(*analysis.optimalLapDuration).count();
    if (ms <= 0)
        return std::nullopt;
    // Stands for a lap that was not driven as a whole, shaped like a timed lap so that code taking
    // lap summaries can use it.
    return SessionLapSummary{0, 0, ms, ms, SessionLapType::timed, false, std::nullopt};
}

QString optimalLapUnavailableReasonName(OptimalLapUnavailableReason reason)
{
    switch (reason) {
    case OptimalLapUnavailableReason::noGps:
        return QStringLiteral("noGps");
    case OptimalLapUnavailableReason::insufficientLaps:
        return QStringLiteral("insufficientLaps");
    case OptimalLapUnavailableReason::noCornerModel:
        return QStringLiteral("noCornerModel");
    }
    // Reached by a value that has no case above.
    return QStringLiteral("none");
}

} // namespace quintrel
