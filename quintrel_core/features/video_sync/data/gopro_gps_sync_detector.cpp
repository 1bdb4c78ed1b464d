/*
 * Finds the offset that lines up a clip's embedded GPS track with a session's GPS samples.
 * Detection filters and sorts both tracks, thins the camera one, takes a seed offset from GPS time
 * or the wall clock, then tries offsets around it on a worker, first coarsely and then finely. An
 * offset is scored by how far apart the tracks lie and how much their speeds differ, and a
 * separate judgement turns the scores into a confidence. Sorting must come before scoring, which
 * interpolates between neighbouring session times. A second search around the wall clock may
 * replace a weak first one.
 */
#include "quintrel_core/features/video_sync/data/gopro_gps_sync_detector.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/samples/domain/lower_bound_index.h"
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace quintrel {
namespace {

constexpr double kGoProNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kGoProMinCameraFixes = 20;
constexpr int kGoProMinSessionFixes = 10;
// Medium confidence asks for the same number, so an offset that gets a score at all has already
// met that part of the medium test.
constexpr int kGoProMinComparedSamples = 15;
// Bounds the work of a search: each offset tried walks at most this many camera fixes. The session
// track is not thinned.
constexpr qsizetype kGoProTracePoints = 300;
constexpr qsizetype kGoProSeedFixes = 200;
// Used twice: as the half-width of the search around a GPS seed, and as the gap beyond which the
// GPS and wall-clock seeds count as disagreeing.
constexpr qint64 kGoProSeedRadiusMs = 1'500;

AppLogger &goProSyncLog() { return AppLog::of("gopro_gps"); }

QString goProOneDecimal(double value) { return QString::number(value, 'f', 1); }

// Distances and speed differences of one offset, kept across offsets of a search.
struct GoProScoreScratch {
    // Cleared for each offset rather than rebuilt, so the capacity gained by one offset serves the
    // next.
    std::vector<double> distances;
    std::vector<double> speedDeltas;
};

// Shifts the camera track by the offset, reads the session position at each shifted time by linear
// interpolation, and condenses the gaps into one cost, lower being better. Both traces must be in
// ascending time order. None means that too few camera fixes fall inside the session's time span.
std::optional<GoProOffsetScore> goProScoreWith(const GoProGpsTrace &camera, const GoProGpsTrace &session,
                                               qint64 offsetMs, GoProScoreScratch &scratch)
{
    scratch.distances.clear();
    scratch.speedDeltas.clear();
    const int n = int(session.size());
    if (n == 0)
        return std::nullopt;
    const double t0 = session.timeMs.front();
    const double tN = session.timeMs.back();
    int k = 0;
    for (qsizetype i = 0; i < camera.size(); ++i) {
        // Video time = elapsed + offset, so elapsed = video time - offset: video time 12,000 with
        // offset -83,000 reads the session at 95,000.
        const double s = camera.timeMs[i] - double(offsetMs);
        // Positions are not extrapolated past either end of the session. This check also keeps k
        // below n, because the last session time is at least s.
        if (s < t0 || s > tN)
            continue;
        // The first session fix at or after s. Camera times ascend, so s does too, and the
        // previous k can be handed on to the next lookup.
        k = lowerBoundIndex(n, [&](int index) { return session.timeMs[index] < s; }, k);
        double latitude;
        double longitude;
        double speed;
        if (session.timeMs[k] == s) {
            latitude = session.latitude[k];
            longitude = session.longitude[k];
            speed = session.speedKph[k];
        } else {
            // Here k is at least 1: with k at 0, s would have to equal t0, which the exact-match
            // branch has taken.
            const double span = session.timeMs[k] - session.timeMs[k - 1];
            const double w = span > 0 ? (s - session.timeMs[k - 1]) / span : 0;
            latitude = session.latitude[k - 1] + (session.latitude[k] - session.latitude[k - 1]) * w;
            longitude = session.longitude[k - 1] + (session.longitude[k] - session.longitude[k - 1]) * w;
            const double before = session.speedKph[k - 1];
            const double after = session.speedKph[k];
            // With one speed unknown the other neighbour's speed stands in; with both unknown the
            // result stays NaN and the sample counts for distance only.
            if (!std::isnan(before) && !std::isnan(after))
                speed = before + (after - before) * w;
            else
                speed = std::isnan(before) ? after : before;
        }
        scratch.distances.push_back(haversineMetres(camera.latitude[i], camera.longitude[i], latitude, longitude));
        if (!std::isnan(camera.speedKph[i]) && !std::isnan(speed))
            scratch.speedDeltas.push_back(std::abs(camera.speedKph[i] - speed));
    }
    if (qsizetype(scratch.distances.size()) < kGoProMinComparedSamples)
        return std::nullopt;
    // The percentile lookup indexes straight into the list, so both lists must be sorted first.
    std::sort(scratch.distances.begin(), scratch.distances.end());
    std::sort(scratch.speedDeltas.begin(), scratch.speedDeltas.end());
    GoProOffsetScore score;
    score.offsetMs = offsetMs;
    score.comparedSamples = int(scratch.distances.size());
    score.medianDistanceMetres = goProPercentileOfSorted(scratch.distances, 0.5);
    score.p90DistanceMetres = goProPercentileOfSorted(scratch.distances, 0.9);
    // With no speeds to compare the term is 0, not NaN, which would spread into the cost and break
    // the ordering of scores.
    score.medianSpeedDeltaKph = scratch.speedDeltas.empty() ? 0 : goProPercentileOfSorted(scratch.speedDeltas, 0.5);
    // A median of 10 m, a 90th percentile of 20 m and a speed difference of 4 km/h cost 10 + 5 +
    // 1.4 = 16.4.
    score.cost = score.medianDistanceMetres + 0.25 * score.p90DistanceMetres + 0.35 * score.medianSpeedDeltaKph;
    return score;
}

// Scores fromMs, fromMs + stepMs and so on up to and including toMs; the step must be positive or
// the loop does not end. Offsets without a score are dropped, and none is returned when that
// leaves nothing.
std::optional<GoProSearchResult> goProSearchWith(const GoProGpsTrace &camera, const GoProGpsTrace &session,
                                                 qint64 fromMs, qint64 stepMs, qint64 toMs,
                                                 GoProScoreScratch &scratch)
{
    std::vector<GoProOffsetScore> scores;
    int maxCompared = 0;
    for (qint64 offset = fromMs; offset <= toMs; offset += stepMs) {
        if (auto score = goProScoreWith(camera, session, offset, scratch)) {
            // Taken over all scored offsets, not just the best, so the judgement can tell when the
            // best one rests on a small part of the possible overlap.
            maxCompared = std::max(maxCompared, score->comparedSamples);
            scores.push_back(*score);
        }
    }
    if (scores.empty())
        return std::nullopt;
    std::sort(scores.begin(), scores.end(),
              [](const GoProOffsetScore &a, const GoProOffsetScore &b) { return a.cost < b.cost; });
    GoProSearchResult result;
    result.best = scores.front();
    result.maxComparedSamples = maxCompared;
    // The runner-up is the cheapest offset at least 500 ms from the best, since close neighbours
    // score nearly alike and say nothing about a rival match. With the best at 1,200, an offset of
    // 1,300 is passed over and 1,800 qualifies.
    for (size_t i = 1; i < scores.size(); ++i) {
        if (std::llabs(scores[i].offsetMs - result.best.offsetMs) >= 500) {
            result.runnerUp = scores[i];
            break;
        }
    }
    return result;
}

GoProGpsTrace goProCameraTrace(const std::vector<GoProGpsSample> &fixes)
{
    GoProGpsTrace trace;
    // Metres per second become km/h, the unit of the session speeds: 10 m/s is 36 km/h.
    for (const GoProGpsSample &fix : fixes)
        trace.append(fix.videoTimeMs, fix.latitude, fix.longitude, fix.speedMetresPerSecond * 3.6);
    return trace;
}

GoProGpsTrace goProSessionTrace(const std::vector<GoProSessionFix> &fixes)
{
    GoProGpsTrace trace;
    for (const GoProSessionFix &fix : fixes)
        trace.append(double(fix.elapsedMs), fix.latitude, fix.longitude, fix.speedKph);
    return trace;
}

// Diagonal of the box around the fixes, not the distance travelled: many laps of a small loop
// still give a small extent. The list must not be empty, as the first fix starts the bounds.
double goProRouteExtentMetres(const std::vector<GoProGpsSample> &fixes)
{
    double minLat = fixes.front().latitude;
    double maxLat = minLat;
    double minLon = fixes.front().longitude;
    double maxLon = minLon;
    for (const GoProGpsSample &fix : fixes) {
        minLat = std::min(minLat, fix.latitude);
        maxLat = std::max(maxLat, fix.latitude);
        minLon = std::min(minLon, fix.longitude);
        maxLon = std::max(maxLon, fix.longitude);
    }
    return haversineMetres(minLat, minLon, maxLat, maxLon);
}

struct GoProEvaluation {
    // The best offset of the fine pass, whereas the sample count below comes from the coarse pass.
    GoProOffsetScore score;
    int maxComparedSamples = 0;
    GoProEvaluationVerdict verdict;
    // Set only when the search was centred on the GPS seed; a wall-clock search leaves it empty
    // and so cannot be judged reliable by UTC.
    std::optional<GoProAbsoluteTimeSeed> utcSeed;
};

using GoProSharedTrace = std::shared_ptr<const GoProGpsTrace>;

// Searches seedMs ± radiusMs on a worker and judges the outcome. None means that no offset in that
// range had enough overlap to be scored.
QCoro::Task<std::optional<GoProEvaluation>> goProEvaluate(GoProSharedTrace camera, GoProSharedTrace session,
                                                          qint64 radiusMs, qint64 seedMs,
                                                          std::optional<GoProAbsoluteTimeSeed> utcSeed)
{
    // The job copies the shared pointers, so the traces stay alive for the worker whatever happens
    // to the caller's own references.
    auto job = [camera, session, from = seedMs - radiusMs, to = seedMs + radiusMs] {
        return goProSearchOffsets(*camera, *session, from, to);
    };
    const std::optional<GoProOffsetSearchOutcome> outcome = co_await runOnWorker(std::move(job));
    if (!outcome) {
        goProSyncLog().debug("GoPro GPS match unavailable: no candidate offset overlaps the telemetry",
                             Json{{"seedMs", seedMs}, {"radiusMs", radiusMs}});
        co_return std::nullopt;
    }
    GoProEvaluation evaluation;
    evaluation.score = outcome->refined.best;
    evaluation.maxComparedSamples = outcome->coarse.maxComparedSamples;
    evaluation.utcSeed = utcSeed;
    // Uniqueness is judged on the coarse result: the fine pass spans only 400 ms, too little to
    // hold a runner-up 500 ms away.
    evaluation.verdict = goProJudgeEvaluation({outcome->coarse, outcome->refined.best, utcSeed});
    co_return evaluation;
}

QString goProEvaluationConfidenceName(const std::optional<GoProEvaluation> &evaluation)
{
    return evaluation ? goProGpsSyncConfidenceName(evaluation->verdict.confidence) : QStringLiteral("none");
}

QCoro::Task<std::vector<GoProGpsSample>> goProExtractFixes(const GoProGpsExtractor &extractor, QString path)
{
    // The extractor is captured by reference and has to outlive the extraction; the path is
    // copied.
    auto body = [&extractor, path] { return extractor.extract(path); };
    co_return co_await PerformanceMonitor::trace(QStringLiteral("video_auto_sync_gopro_gps_extract"), body);
}

} // namespace

QString goProGpsSyncConfidenceName(GoProGpsSyncConfidence confidence)
{
    switch (confidence) {
    case GoProGpsSyncConfidence::high:
        return QStringLiteral("high");
    case GoProGpsSyncConfidence::medium:
        return QStringLiteral("medium");
    case GoProGpsSyncConfidence::none:
        break;
    }
    return QStringLiteral("none");
}

void GoProGpsTrace::append(double time, double lat, double lon, double speed)
{
    timeMs.push_back(time);
    latitude.push_back(lat);
    longitude.push_back(lon);
    speedKph.push_back(speed);
}

// Nearest-rank percentile of an ascending list, without interpolation; NaN when the list is empty.
double goProPercentileOfSorted(const std::vector<double> &sorted, double fraction)
{
    if (sorted.empty())
        return kGoProNaN;
    // Halves round up here: four values at 0.5 give 1.5, so index 2, the third smallest. Twenty
    // values at 0.9 give 17.1, so index 17.
    const auto index = std::lround(double(sorted.size() - 1) * fraction);
    return sorted[size_t(std::clamp<long>(index, 0, long(sorted.size()) - 1))];
}

std::optional<GoProOffsetScore> goProScoreOffsetForTesting(const GoProGpsTrace &camera, const GoProGpsTrace &session,
                                                 qint64 offsetMs)
{
    GoProScoreScratch scratch;
    return goProScoreWith(camera, session, offsetMs, scratch);
}

std::optional<GoProSearchResult> goProSearchRangeForTesting(const GoProGpsTrace &camera, const GoProGpsTrace &session,
                                                  qint64 fromMs, qint64 stepMs, qint64 toMs)
{
    GoProScoreScratch scratch;
    return goProSearchWith(camera, session, fromMs, stepMs, toMs, scratch);
}

// Steps of 100 ms over the whole range, then steps of 20 ms within 200 ms of the best. A range of
// 3,500 to 6,500 takes 31 coarse offsets; a best of 5,200 is then refined over 21 offsets from
// 5,000 to 5,400.
std::optional<GoProOffsetSearchOutcome> goProSearchOffsets(const GoProGpsTrace &camera, const GoProGpsTrace &session,
                                                           qint64 fromMs, qint64 toMs)
{
    GoProScoreScratch scratch;
    scratch.distances.reserve(size_t(camera.size()));
    scratch.speedDeltas.reserve(size_t(camera.size()));
    const auto coarse = goProSearchWith(camera, session, fromMs, 100, toMs, scratch);
    if (!coarse)
        return std::nullopt;
    const qint64 centre = coarse->best.offsetMs;
    // The centre is itself one of the fine offsets, so refining cannot end on a costlier offset
    // than the coarse best.
    const auto refined = goProSearchWith(camera, session, centre - 200, 20, centre + 200, scratch);
    return GoProOffsetSearchOutcome{*coarse, refined ? *refined : *coarse};
}

// A missing fix value or dilution is accepted; only a stated bad one rejects the sample. A NaN
// dilution fails the comparison and is rejected as well.
bool goProUsableCameraFix(const GoProGpsSample &fix)
{
    return std::isfinite(fix.latitude) && std::isfinite(fix.longitude) && (!fix.fix || *fix.fix >= 2)
        && (!fix.dilutionOfPrecision || *fix.dilutionOfPrecision <= 5.0);
}

// Applies the same limits as for camera fixes and flattens the sample for the matcher. An unknown
// speed does not reject it, but becomes NaN, which scoring leaves out.
std::optional<GoProSessionFix> goProUsableSessionFix(const SessionGpsSample &sample)
{
    const std::optional<double> latitude = sample.latitude();
    const std::optional<double> longitude = sample.longitude();
    if (!latitude || !longitude || !std::isfinite(*latitude) || !std::isfinite(*longitude))
        return std::nullopt;
    const std::optional<qint64> fixStatus = sample.fixStatus();
    if (fixStatus && *fixStatus < 2)
        return std::nullopt;
    const std::optional<double> dilution = sample.positionDilutionOfPrecision();
    // Written as a negated comparison so that NaN is rejected too; a plain "greater than 5" would
    // let it through.
    if (dilution && !(*dilution <= 5.0))
        return std::nullopt;
    const std::optional<double> speed = sample.speedKph();
    return GoProSessionFix{sample.elapsedMs(), sample.timestamp().micros, *latitude, *longitude,
                           speed ? *speed : kGoProNaN};
}

// Keeps the order and the first fix. For 1,000 fixes and a limit of 300 the stride is 3.33, giving
// indexes 0, 3, 6, 10 and so on up to 996, so the last fix may be left out.
std::vector<GoProGpsSample> goProDownsample(const std::vector<GoProGpsSample> &fixes, qsizetype limit)
{
    const qsizetype n = qsizetype(fixes.size());
    if (n <= limit)
        return fixes;
    std::vector<GoProGpsSample> kept;
    kept.reserve(size_t(limit));
    const double stride = double(n) / double(limit);
    for (qsizetype i = 0; i < limit; ++i)
        kept.push_back(fixes[size_t(std::floor(stride * double(i)))]);
    return kept;
}

// Pairs camera fixes with session fixes by UTC and takes the median of the offsets the pairs
// imply, so a few bad pairs hardly move it. None when fewer than ten pairs hold up.
std::optional<GoProAbsoluteTimeSeed> goProAbsoluteTimeSeed(const std::vector<GoProGpsSample> &camera,
                                                           const std::vector<GoProSessionFix> &session)
{
    if (session.empty())
        return std::nullopt;
    // The session arrives ordered by elapsed time, but the lookup below needs ascending
    // timestamps, hence a sorted copy.
    std::vector<GoProSessionFix> byTime = session;
    std::stable_sort(byTime.begin(), byTime.end(), [](const GoProSessionFix &a, const GoProSessionFix &b) {
        return a.timestampMicros < b.timestampMicros;
    });
    const int n = int(byTime.size());
    std::vector<double> candidates;
    bool fromPayload = false;
    for (const GoProGpsSample &fix : goProDownsample(camera, kGoProSeedFixes)) {
        if (!fix.utcMicros)
            continue;
        const qint64 utc = *fix.utcMicros;
        const int first = lowerBoundIndex(n, [&](int i) { return byTime[i].timestampMicros < utc; });
        // The nearer of the two neighbours in time, the earlier one on a tie; at either end of the
        // list there is only one to choose.
        int pick;
        if (first == 0)
            pick = 0;
        else if (first == n)
            pick = n - 1;
        else
            pick = (utc - byTime[first - 1].timestampMicros) <= (byTime[first].timestampMicros - utc) ? first - 1
                                                                                                       : first;
        const GoProSessionFix &paired = byTime[size_t(pick)];
        // The division drops fractions of a millisecond, so a gap of 1,000.9 ms still passes.
        if (std::llabs((paired.timestampMicros - utc) / 1000) > 1'000)
            continue;
        // Matching clocks are not enough: the two fixes must also lie within 100 m, or one of the
        // clocks or positions does not belong to this pairing.
        if (haversineMetres(fix.latitude, fix.longitude, paired.latitude, paired.longitude) > 100)
            continue;
        // Video time 12,000 paired with elapsed time 95,000 gives an offset of -83,000.
        candidates.push_back(fix.videoTimeMs - double(paired.elapsedMs));
        // A single accepted payload time marks the whole seed as payload, which rules out the
        // reliable-UTC verdict later.
        if (fix.utcSource == GoProGpsUtcSource::payload)
            fromPayload = true;
    }
    if (candidates.size() < 10)
        return std::nullopt;
    std::sort(candidates.begin(), candidates.end());
    const double median = goProPercentileOfSorted(candidates, 0.5);
    // The spread is the median distance from the median: candidates 100, 120 and 900 have
    // deviations 20, 0 and 780, so a spread of 20 despite the outlier.
    std::vector<double> deviations;
    deviations.reserve(candidates.size());
    for (double candidate : candidates)
        deviations.push_back(std::abs(candidate - median));
    std::sort(deviations.begin(), deviations.end());
    return GoProAbsoluteTimeSeed{qint64(std::llround(median)), goProPercentileOfSorted(deviations, 0.5),
                                 fromPayload ? GoProGpsUtcSource::payload : GoProGpsUtcSource::perFix};
}

// Grades a match. High needs a close fit plus independent support, either a unique peak or
// reliable UTC; medium needs only a looser fit; anything else keeps the default of none.
GoProEvaluationVerdict goProJudgeEvaluation(const GoProEvaluationFacts &facts)
{
    GoProEvaluationVerdict verdict;
    verdict.utcReliable = facts.utcSeed && facts.utcSeed->source == GoProGpsUtcSource::perFix
        && facts.utcSeed->spreadMs <= 500;
    // The required margin is 12 % of the best cost but at least 1: a best of 20 needs a runner-up
    // of 22.4, a best of 5 needs 6. Without a runner-up the peak does not count as unique.
    const GoProSearchResult &coarse = facts.coarse;
    // The margin is compared with a hair of slack: 22.4 - 20 must count as 2.4.
    verdict.uniquePeak = coarse.runnerUp
        && coarse.runnerUp->cost - coarse.best.cost >= std::max(1.0, 0.12 * coarse.best.cost) - 1e-9;
    const GoProOffsetScore &s = facts.refinedBest;
    // At least half of the largest overlap seen, and never under 20: a maximum of 300 asks for
    // 150, a maximum of 30 for 20. This keeps a short stretch that happens to fit well from rating
    // high.
    const int needed = std::max(20, int(std::ceil(coarse.maxComparedSamples * 0.5)));
    if (s.comparedSamples >= needed && s.medianDistanceMetres <= 18 && s.p90DistanceMetres <= 45
        && s.medianSpeedDeltaKph <= 15 && (verdict.uniquePeak || verdict.utcReliable))
        verdict.confidence = GoProGpsSyncConfidence::high;
    else if (s.comparedSamples >= kGoProMinComparedSamples && s.medianDistanceMetres <= 35
             && s.p90DistanceMetres <= 80 && s.medianSpeedDeltaKph <= 25)
        verdict.confidence = GoProGpsSyncConfidence::medium;
    return verdict;
}

// The extractor must stay alive until its fixes have arrived.
QCoro::Task<GoProGpsSyncResult> GoProGpsSyncDetector::detect(bool approximateAnchor, QString path,
                                                             std::optional<qint64> wallClockStartMs,
                                                             qint64 sessionStartMs,
                                                             QList<SessionGpsSample> sessionSamples) const
{
    auto &log = goProSyncLog();
    std::vector<GoProGpsSample> camera = co_await goProExtractFixes(m_extractor, path);
    // Filtering comes before the count check, so the minimums apply to usable fixes only.
    std::erase_if(camera, [](const GoProGpsSample &fix) { return !goProUsableCameraFix(fix); });
    std::stable_sort(camera.begin(), camera.end(),
                     [](const GoProGpsSample &a, const GoProGpsSample &b) { return a.videoTimeMs < b.videoTimeMs; });
    std::vector<GoProSessionFix> session;
    session.reserve(size_t(sessionSamples.size()));
    for (const SessionGpsSample &sample : sessionSamples) {
        if (auto fix = goProUsableSessionFix(sample))
            session.push_back(*fix);
    }
    // Scoring takes the first and last session fix as the bounds of the timeline and bisects
    // between them, so this order is required.
    std::stable_sort(session.begin(), session.end(),
                     [](const GoProSessionFix &a, const GoProSessionFix &b) { return a.elapsedMs < b.elapsedMs; });
    const Json counts{{"cameraSamples", camera.size()}, {"telemetrySamples", session.size()}};
    if (qsizetype(camera.size()) < kGoProMinCameraFixes || qsizetype(session.size()) < kGoProMinSessionFixes) {
        log.debug("GoPro GPS match unavailable: insufficient usable samples", counts);
        co_return GoProGpsSyncResult::failed();
    }
    const std::vector<GoProGpsSample> kept = goProDownsample(camera, kGoProTracePoints);
    const double extent = goProRouteExtentMetres(kept);
    // A clip that hardly moves fits almost any offset at which the session was near the same spot,
    // so its best score would mean little.
    if (extent < 80) {
        log.debug("GoPro GPS match rejected: clip covers too little ground",
                  Json{{"cameraSamples", camera.size()}, {"routeExtentMetres", toStd(goProOneDecimal(extent))}});
        co_return GoProGpsSyncResult::failed();
    }
    // Uses the full camera list, not the thinned one; the seed does its own thinning.
    const std::optional<GoProAbsoluteTimeSeed> gpsSeed = goProAbsoluteTimeSeed(camera, session);
    std::optional<qint64> wallSeed;
    // A clip started 90 s after the session has video time 0 at elapsed 90,000, so its offset is
    // -90,000, hence the minus sign.
    if (wallClockStartMs)
        wallSeed = -(*wallClockStartMs - sessionStartMs);
    if (!gpsSeed && !wallSeed) {
        log.debug("GoPro GPS match unavailable: no GPS UTC or wall-clock seed", counts);
        co_return GoProGpsSyncResult::failed();
    }
    // An approximate anchor may be further off, so the search widens from 8 s to 60 s on either
    // side. This applies to wall-clock seeds only.
    const qint64 wallRadius = approximateAnchor ? 60'000 : 8'000;
    auto cameraTrace = std::make_shared<const GoProGpsTrace>(goProCameraTrace(kept));
    auto sessionTrace = std::make_shared<const GoProGpsTrace>(goProSessionTrace(session));

    // The GPS seed takes precedence when there is one. The else branch may dereference the wall
    // seed because the case of neither seed has already returned.
    std::optional<GoProEvaluation> chosen;
    if (gpsSeed)
        chosen = co_await goProEvaluate(cameraTrace, sessionTrace, kGoProSeedRadiusMs, gpsSeed->offsetMs, gpsSeed);
    else
        chosen = co_await goProEvaluate(cameraTrace, sessionTrace, wallRadius, *wallSeed, std::nullopt);
    // A second search runs only when the seeds disagree by more than the GPS search radius and the
    // first result is missing or below high.
    if (gpsSeed && wallSeed && std::llabs(gpsSeed->offsetMs - *wallSeed) > kGoProSeedRadiusMs
        && (!chosen || chosen->verdict.confidence != GoProGpsSyncConfidence::high)) {
        std::optional<GoProEvaluation> retry
            = co_await goProEvaluate(cameraTrace, sessionTrace, wallRadius, *wallSeed, std::nullopt);
        log.trace("GoPro GPS match retried around the header",
                  Json{{"gpsTimeConfidence", toStd(goProEvaluationConfidenceName(chosen))},
                       {"headerConfidence", toStd(goProEvaluationConfidenceName(retry))}});
        // The retry wins on higher confidence, then on lower cost; a full tie keeps the first
        // result. The comparison relies on the enumerators being declared in the order none,
        // medium, high.
        if (retry
            && (!chosen || retry->verdict.confidence > chosen->verdict.confidence
                || (retry->verdict.confidence == chosen->verdict.confidence
                    && retry->score.cost < chosen->score.cost)))
            chosen = retry;
    }
    if (!chosen)
        co_return GoProGpsSyncResult::failed();
    const GoProOffsetScore &score = chosen->score;
    // Logged before the confidence check, so rejected matches leave their figures too.
    // usedAbsoluteTime tells whether the chosen search started from the GPS seed,
    // gpsTimeSeedAvailable whether there was such a seed at all.
    log.info("GoPro GPS auto-sync evaluated",
             Json{{"offsetMs", score.offsetMs},
                  {"confidence", toStd(goProGpsSyncConfidenceName(chosen->verdict.confidence))},
                  {"comparedSamples", score.comparedSamples},
                  {"maxComparedSamples", chosen->maxComparedSamples},
                  {"medianDistanceMetres", toStd(goProOneDecimal(score.medianDistanceMetres))},
                  {"p90DistanceMetres", toStd(goProOneDecimal(score.p90DistanceMetres))},
                  {"medianSpeedDeltaKph", toStd(goProOneDecimal(score.medianSpeedDeltaKph))},
                  {"usedAbsoluteTime", chosen->utcSeed.has_value()},
                  {"absoluteTimeSource",
                   chosen->utcSeed ? toStd(goProGpsUtcSourceName(chosen->utcSeed->source)) : std::string("none")},
                  {"gpsTimeSeedAvailable", gpsSeed.has_value()},
                  {"utcReliable", chosen->verdict.utcReliable},
                  {"uniquePeak", chosen->verdict.uniquePeak}});
    // The offset found is dropped here: callers get the same failed result as when no search could
    // run.
    if (chosen->verdict.confidence == GoProGpsSyncConfidence::none)
        co_return GoProGpsSyncResult::failed();
    co_return GoProGpsSyncResult{score.offsetMs,         chosen->verdict.confidence, score.comparedSamples,
                                 score.medianDistanceMetres, score.p90DistanceMetres, score.medianSpeedDeltaKph};
}

} // namespace quintrel
