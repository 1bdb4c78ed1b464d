/*
 * Finds the offset between a clip and a session's telemetry by matching engine RPM against the
 * clip's sound. Throughout, offset = clip time - session time. detect() filters the readings,
 * tries detectAround() at the wall-clock anchor, then with a wider radius, and falls back to
 * scanWholeClip(). That scan ranks coarse candidates and sends them back through detectAround(),
 * so a match must pass the thresholds in attempt(). Matching, spectrum and ranking run on workers.
 * Around and Scan are passed by reference between the coroutines, so the awaiting caller must keep
 * them alive.
 */
#include "quintrel_core/features/video_sync/data/rpm_sync_detector.h"

#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/video_sync/domain/engine_harmonic_match.h"
#include "quintrel_core/features/video_sync/domain/rpm_whole_clip_ranking.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace quintrel {
namespace {

constexpr int kRpmMinReadings = 50;
constexpr qint64 kRpmWindowStrideMs = 5000;

AppLogger &rpmLog() { return AppLog::of("audio_slate"); }

// Side messages go one step quieter than the verdict: info becomes debug, and a level below info
// becomes trace.
int rpmLowered(int level) { return level >= RecordLevel::info().value ? RecordLevel::debug().value : RecordLevel::trace().value; }

Json rpmOptional(const std::optional<qint64> &value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

QString rpmSyncConfidenceName(RpmSyncConfidence confidence)
{
    switch (confidence) {
    case RpmSyncConfidence::high:
        return QStringLiteral("high");
    case RpmSyncConfidence::medium:
        return QStringLiteral("medium");
    case RpmSyncConfidence::none:
        break;
    }
    return QStringLiteral("none");
}

// Missing and zero RPM are dropped. The order of the samples is kept, and binRpm() and
// selectActiveRpmWindow() need it to be ascending in time.
std::vector<RpmReading> rpmReadingsOf(const QList<SessionTelemetrySample> &samples)
{
    std::vector<RpmReading> readings;
    readings.reserve(size_t(samples.size()));
    for (const auto &sample : samples) {
        const auto rpm = sample.rpm();
        if (rpm && *rpm >= 1)
            readings.push_back({sample.elapsedMs(), *rpm});
    }
    return readings;
}

// Samples RPM at startMs + j * binMs; 0 marks a bin with no reading near enough. Readings must
// ascend in time, because the index i only moves forward. With 1000 rpm at 0 ms and 2000 rpm at
// 1000 ms, the bin at 250 ms gets 1000 + 0.25 * 1000 = 1250.
std::vector<float> binRpm(std::span<const RpmReading> readings, qint64 startMs, qint64 binMs, qint64 endMs)
{
    if (binMs < 1)
        return {};
    // A reversed range gives no bins, and a partial bin at the end is dropped: 1050 ms in bins of
    // 100 ms makes 10.
    const qint64 count = std::max<qint64>(0, (endMs - startMs) / binMs);
    std::vector<float> bins(size_t(count), 0.0f);
    if (readings.empty())
        return bins;
    constexpr qint64 maxGapMs = 1200;
    size_t i = 0;
    for (qint64 j = 0; j < count; ++j) {
        const qint64 t = startMs + binMs * j;
        while (i + 1 < readings.size() && readings[i + 1].elapsedMs <= t)
            ++i;
        const auto &a = readings[i];
        if (i + 1 < readings.size()) {
            const auto &b = readings[i + 1];
            if (a.elapsedMs <= t && t < b.elapsedMs && b.elapsedMs - a.elapsedMs <= maxGapMs) {
                const double fraction = double(t - a.elapsedMs) / double(b.elapsedMs - a.elapsedMs);
                bins[size_t(j)] = float(double(a.rpm) + fraction * double(b.rpm - a.rpm));
                continue;
            }
        }
        // Across a longer gap or after the last reading, the earlier value is held for up to
        // maxGapMs. After a reading at 0 with the next at 5000, the bin at 1200 still has a value
        // and the one at 1250 is 0. Bins before the first reading fail the first test and stay 0.
        if (t - a.elapsedMs >= 0 && t - a.elapsedMs <= maxGapMs)
            bins[size_t(j)] = float(a.rpm);
    }
    return bins;
}

// The strict comparison gives ties to the earliest start. activityAt is called with rising starts,
// which the callback in selectActiveRpmWindow() depends on. If no window fits, the result is
// fromMs with activity -1.
RpmWindowStart mostActiveWindowStart(const std::function<double(qint64)> &activityAt, qint64 fromMs, qint64 windowMs,
                                     qint64 strideMs, qint64 toMs)
{
    RpmWindowStart best{-1.0, fromMs};
    const qint64 stride = std::max<qint64>(1, strideMs);
    for (qint64 s = fromMs; s + windowMs <= toMs; s += stride) {
        const double activity = activityAt(s);
        if (activity > best.activity)
            best = {activity, s};
    }
    return best;
}

RpmActiveWindow selectActiveRpmWindow(std::span<const RpmReading> readings, qint64 overlapEndMs, qint64 overlapStartMs,
                                      qint64 windowMs)
{
    if (windowMs >= overlapEndMs - overlapStartMs)
        return {0, overlapStartMs, overlapEndMs};
    std::vector<qint64> times;
    std::vector<double> running; // summed |change| up to and including each collected reading
    qint64 previousRpm = 0;
    for (const auto &reading : readings) {
        if (reading.elapsedMs < overlapStartMs || reading.elapsedMs > overlapEndMs)
            continue;
        const double change = times.empty() ? 0.0 : double(std::llabs(reading.rpm - previousRpm));
        running.push_back((running.empty() ? 0.0 : running.back()) + change);
        times.push_back(reading.elapsedMs);
        previousRpm = reading.rpm;
    }
    // A single reading shows no change to rank by, so the window is centred on the overlap.
    if (times.size() < 2) {
        const qint64 mid = (overlapEndMs + overlapStartMs) / 2;
        const qint64 half = windowMs / 2;
        return {0, mid - half, mid + half};
    }
    size_t lo = 0;
    size_t hi = 0;
    // Running totals make each window one subtraction, and lo and hi never move back, so starts
    // must not decrease. For 1000, 1500 and 1200 rpm the totals are 0, 500 and 800; a window over
    // all three gives 800.
    auto activityAt = [&](qint64 s) {
        while (lo < times.size() && times[lo] < s)
            ++lo;
        while (hi < times.size() && times[hi] <= s + windowMs)
            ++hi;
        // No reading lies in the window; -1 cannot beat a real activity, which is 0 or more.
        if (lo >= hi)
            return -1.0;
        return running[hi - 1] - (lo > 0 ? running[lo - 1] : 0.0);
    };
    const auto best = mostActiveWindowStart(activityAt, overlapStartMs, windowMs, kRpmWindowStrideMs, overlapEndMs);
    return {std::max(0.0, best.activity), best.startMs, best.startMs + windowMs};
}

// What stays the same while different anchors are tried. readings is shared, so copying an Around
// for the verification does not copy the telemetry.
struct RpmSyncDetector::Around {
    std::optional<qint64> clipDurationMs;
    QString clipPath;
    std::optional<qint64> diagnosticOffsetMs;
    qint64 firstRpmMs = 0;
    qint64 lastRpmMs = 0;
    std::shared_ptr<const std::vector<RpmReading>> readings;
    std::function<void()> onAudioUnavailable;
    ClipAudioScopes clipAudio;
};

struct RpmSyncDetector::Scan {
    std::optional<qint64> budgetMs;
    Around around;
    bool hasAnchor = false;
};

QCoro::Task<RpmSyncResult> RpmSyncDetector::detect(RpmSyncRequest request, ClipAudioScopes clipAudio) const
{
    auto readings = std::make_shared<const std::vector<RpmReading>>(rpmReadingsOf(request.samples));
    if (qsizetype(readings->size()) < kRpmMinReadings)
        co_return RpmSyncResult::none();
    Around around;
    around.clipDurationMs = request.clipDurationMs;
    around.clipPath = request.clipPath;
    around.diagnosticOffsetMs = request.diagnosticOffsetMs;
    around.firstRpmMs = readings->front().elapsedMs;
    around.lastRpmMs = readings->back().elapsedMs;
    around.readings = readings;
    around.clipAudio = clipAudio;
    // An absent budget counts as allowed, 0 switches the fallback off, and without a clip length
    // the scan has no range to cover.
    const bool fallbackAllowed = request.clipDurationMs && request.wholeClipScanBudgetMs.value_or(1) != 0;

    if (request.clipStartWallClock) {
        // A clip that began 10 s after the session gets anchor -10000: session time 12000 is clip
        // time 2000.
        const qint64 anchor = -(request.clipStartWallClock->toMSecsSinceEpoch() - request.sessionStart.toMSecsSinceEpoch());
        const int info = RecordLevel::info().value;
        auto first = detectAround(around, anchor, m_settings.searchRadiusMs, info);
        RpmSyncResult result = co_await std::move(first);
        // An exact anchor is final: without a match the answer is none, and neither the wide
        // window nor the scan is tried.
        if (result.confidence != RpmSyncConfidence::none || !request.anchorIsApproximate)
            co_return result;
        rpmLog().debug(QStringLiteral("RPM sync match retrying with the wide window (±60s): approximate anchor and no "
                                      "match in the normal window."));
        auto wide = detectAround(around, anchor, m_settings.wideSearchRadiusMs, info);
        result = co_await std::move(wide);
        if (result.confidence != RpmSyncConfidence::none || !fallbackAllowed)
            co_return result;
    }
    // Reached without a wall clock, or after both windows failed. scanWholeClip() checks clip
    // length and budget itself, since the first path does not look at fallbackAllowed.
    Scan scan{request.wholeClipScanBudgetMs, std::move(around), request.clipStartWallClock.has_value()};
    auto scanning = scanWholeClip(scan);
    co_return co_await std::move(scanning);
}

QCoro::Task<RpmSyncResult> RpmSyncDetector::detectAround(const Around &around, qint64 anchorOffsetMs, qint64 radiusMs,
                                                         int level) const
{
    const int lowered = rpmLowered(level);
    // Clip start and end in session time are -anchor and duration - anchor. With anchor -10000, a
    // 60000 ms clip and telemetry from 0 to 40000, the overlap runs from 10000 to 40000. Without a
    // clip length the telemetry alone sets the end. A clip and telemetry that do not meet give a
    // negative overlap.
    const qint64 overlapEnd = around.clipDurationMs ? std::min(around.lastRpmMs, *around.clipDurationMs - anchorOffsetMs)
                                                    : around.lastRpmMs;
    const qint64 overlapStart = std::max(around.firstRpmMs, -anchorOffsetMs);
    const qint64 overlap = overlapEnd - overlapStart;
    if (overlap < m_settings.minOverlapMs) {
        rpmLog().event(lowered, QStringLiteral("RPM sync match skipped: clip/telemetry overlap too short"),
                       Json{{"overlapMs", overlap}});
        co_return RpmSyncResult::none();
    }
    const auto window = selectActiveRpmWindow(*around.readings, overlapEnd, overlapStart,
                                              std::min(overlap, m_settings.maxAnalysisWindowMs));
    rpmLog().event(lowered, QStringLiteral("RPM sync analysis window selected"),
                   Json{{"fromMs", window.fromMs},
                        {"toMs", window.toMs},
                        {"overlapStartMs", overlapStart},
                        {"overlapEndMs", overlapEnd},
                        {"activity", fixedDouble(window.activity, 0)}});
    auto running = attempt(around, anchorOffsetMs, radiusMs, level, window.fromMs, window.toMs);
    co_return co_await std::move(running);
}

QCoro::Task<RpmSyncResult> RpmSyncDetector::attempt(const Around &around, qint64 anchorOffsetMs, qint64 radiusMs,
                                                    int level, qint64 fromMs, qint64 toMs) const
{
    // The audio window is the RPM window moved to clip time and widened by the radius on both
    // sides, so an offset anywhere within the radius of the anchor still finds its sound. For RPM
    // from 20000 to 50000, anchor -10000 and radius 3000, audio runs from 7000 to 43000, cut to
    // the clip.
    qint64 extractEnd = anchorOffsetMs + toMs + radiusMs;
    if (around.clipDurationMs)
        extractEnd = std::min(extractEnd, *around.clipDurationMs);
    const qint64 extractStart = std::max<qint64>(0, fromMs + anchorOffsetMs - radiusMs);
    if (extractEnd - extractStart < m_settings.minOverlapMs)
        co_return RpmSyncResult::none();

    const qint64 started = m_clock.monotonicMs();
    auto extracting = m_extractor.extract({around.clipPath, extractStart, extractEnd - extractStart, m_settings.sampleRate},
                                          around.clipAudio);
    const auto window = co_await std::move(extracting);
    const qint64 extractMs = m_clock.monotonicMs() - started;
    if (!window || window->isEmpty() || window->sampleRate < 1) {
        rpmLog().debug(QStringLiteral("RPM sync match unavailable: no decodable audio window"),
                       Json{{"clip", clipLogName(around.clipPath)}});
        // Lets scanWholeClip() count candidates that could not be heard, which a plain none would
        // hide.
        if (around.onAudioUnavailable)
            around.onAudioUnavailable();
        co_return RpmSyncResult::none();
    }

    const qint64 lengthMs = window->size() * 1000 / window->sampleRate;
    // Session time is clip time minus offset, so the largest offset needs the earliest RPM and the
    // smallest the latest. The bins therefore reach one radius beyond the audio at either end.
    const qint64 rpmStart = window->startMs - anchorOffsetMs - radiusMs;
    const qint64 rpmEnd = window->startMs + lengthMs + radiusMs - anchorOffsetMs;
    RpmMatchRequest request;
    request.samples = window->samples;
    request.sampleRate = window->sampleRate;
    request.binMs = m_settings.binMs;
    request.windowStartMs = window->startMs;
    request.rpmBins = binRpm(*around.readings, rpmStart, m_settings.binMs, rpmEnd);
    request.rpmStartMs = rpmStart;
    request.anchorOffsetMs = anchorOffsetMs;
    request.radiusMs = radiusMs;
    request.minFrames = int(m_settings.minOverlapMs / m_settings.binMs);
    request.diagnosticOffsetMs = around.diagnosticOffsetMs;
    auto job = [request = std::move(request)] { return matchRpmOffset(request); };
    auto matching = runOnWorker(std::move(job));
    const auto outcome = co_await std::move(matching);
    const qint64 matchMs = m_clock.monotonicMs() - started - extractMs;
    if (!outcome)
        co_return RpmSyncResult::none();

    // A half without an offset of its own does not count against the match.
    auto agrees = [&](const std::optional<qint64> &half) {
        return !half || std::llabs(*half - outcome->offsetMs) <= m_settings.halvesToleranceMs;
    };
    const bool halvesAgree = agrees(outcome->firstHalfOffsetMs) && agrees(outcome->secondHalfOffsetMs);
    RpmSyncConfidence confidence = RpmSyncConfidence::none;
    // The margin and the agreement of the halves are required for either level; correlation then
    // decides between high and medium, and below both thresholds the result is none. The offset
    // and scores are returned even then, so callers must look at confidence first.
    if (halvesAgree && outcome->margin >= m_settings.minMargin) {
        if (outcome->correlation >= m_settings.highCorrelation)
            confidence = RpmSyncConfidence::high;
        else if (outcome->correlation >= m_settings.mediumCorrelation)
            confidence = RpmSyncConfidence::medium;
    }
    const RpmSyncResult result{confidence, outcome->offsetMs, outcome->correlation, outcome->margin, outcome->validBins};

    QStringList peaks;
    for (const auto &peak : outcome->topPeaks)
        peaks << QString::number(peak.offsetMs) + QStringLiteral("ms@score=") + fixedDouble(peak.correlation, 3);
    Json fields{{"offsetMs", result.offsetMs},
                {"correlation", fixedDouble(result.correlation, 3)},
                {"margin", fixedDouble(result.margin, 3)},
                {"validBins", result.validBins},
                {"confidence", rpmSyncConfidenceName(confidence)},
                {"halvesAgree", halvesAgree},
                {"firstHalfOffsetMs", rpmOptional(outcome->firstHalfOffsetMs)},
                {"secondHalfOffsetMs", rpmOptional(outcome->secondHalfOffsetMs)},
                {"audioCoverage", fixedDouble(outcome->frames > 0 ? double(outcome->activeFrames) / outcome->frames : 0.0, 2)},
                {"topPeaks", peaks.join(QLatin1Char(' '))}};
    if (around.diagnosticOffsetMs)
        fields["diagnosticOffsetMs"] = *around.diagnosticOffsetMs;
    if (outcome->diagnosticCorrelation)
        fields["diagnosticCorrelation"] = fixedDouble(*outcome->diagnosticCorrelation, 3);
    fields["extractMs"] = extractMs;
    fields["matchMs"] = matchMs;
    rpmLog().event(level,
                   QStringLiteral("RPM sync match ")
                       + (confidence == RpmSyncConfidence::none ? QStringLiteral("rejected") : QStringLiteral("found")),
                   fields);
    co_return result;
}

QCoro::Task<RpmSyncResult> RpmSyncDetector::scanWholeClip(const Scan &scan) const
{
    const Around &around = scan.around;
    const QString clip = clipLogName(around.clipPath);
    if (!around.clipDurationMs || *around.clipDurationMs < m_settings.minOverlapMs) {
        rpmLog().debug(QStringLiteral("RPM whole-clip scan skipped: clip length unknown or too short"),
                       Json{{"clip", clip}, {"clipDurationMs", rpmOptional(around.clipDurationMs)}});
        co_return RpmSyncResult::none();
    }
    if (scan.budgetMs && *scan.budgetMs == 0) {
        rpmLog().debug(QStringLiteral("RPM whole-clip scan skipped: no scan budget"), Json{{"clip", clip}});
        co_return RpmSyncResult::none();
    }
    const qint64 clipMs = *around.clipDurationMs;
    const qint64 step = std::max<qint64>(1, m_settings.scanStepMs);
    // Chunks are rounded down to whole steps, so each chunk starts on a step and no step belongs
    // to two chunks. With a step of 250 and chunks of 1100 ms, a chunk has 4 steps, or 1000 ms.
    const qint64 stepsPerChunk = std::max<qint64>(1, m_settings.scanChunkMs / step);
    const qint64 chunkMs = stepsPerChunk * step;
    // Steps count both ends: 1000 ms at 250 gives 0, 250, 500, 750 and 1000, so 5. Chunks round up
    // to include a short last one.
    const qint64 totalSteps = clipMs / step + 1;
    const qint64 chunks = (clipMs + chunkMs - 1) / chunkMs;
    constexpr qint64 tailMs = 129;

    const qint64 scanStarted = m_clock.monotonicMs();
    auto elapsed = [&] { return m_clock.monotonicMs() - scanStarted; };
    Json scanning{{"clip", clip}, {"clipDurationMs", clipMs}, {"hasAnchor", scan.hasAnchor}, {"chunks", chunks}};
    // An unbounded scan has no budget to name.
    if (scan.budgetMs)
        scanning["scanBudgetMs"] = *scan.budgetMs;
    rpmLog().debug(QStringLiteral("RPM sync scanning the whole clip"), std::move(scanning));
    // Tested only between pieces of work, so a running extraction or job is not cut short and the
    // scan may overrun its budget. Once this is true the scan returns none, even if candidates
    // were already confirmed.
    auto spent = [&](const char *stage) {
        if (!scan.budgetMs || elapsed() < *scan.budgetMs)
            return false;
        rpmLog().debug(QStringLiteral("RPM whole-clip scan discarded: the scan budget ran out"),
                       Json{{"clip", clip}, {"stage", stage}, {"elapsedMs", elapsed()}, {"scanBudgetMs", *scan.budgetMs}});
        return true;
    };

    // Slots of missed chunks stay empty and their step energies stay 0, so positions in the
    // ranking still match clip time.
    WholeClipRankRequest rank;
    rank.chunkSpectra.resize(size_t(chunks));
    rank.stepsPerChunk = stepsPerChunk;
    rank.stepEnergies.assign(size_t(totalSteps), 0.0);
    std::optional<int> rate;
    int missedChunks = 0;
    qint64 extractSpentMs = 0;

    for (qint64 chunkStart = 0; chunkStart < clipMs; chunkStart += chunkMs) {
        if (spent("spectrum"))
            co_return RpmSyncResult::none();
        const qint64 chunkEnd = std::min(chunkStart + chunkMs, clipMs);
        const VideoAudioRequest request{around.clipPath, chunkStart,
                                        std::min(chunkEnd + step + tailMs, clipMs) - chunkStart, m_settings.sampleRate};
        // The first usable chunk fixes the rate, and a chunk with another rate counts as
        // undecodable, since the ranking below works with a single rate.
        auto usable = [&](const std::optional<VideoAudioWindow> &window) {
            return window && !window->isEmpty() && window->sampleRate > 0 && (!rate || window->sampleRate == *rate);
        };
        const qint64 extractStarted = m_clock.monotonicMs();
        auto extracting = m_extractor.extract(request, around.clipAudio);
        std::optional<VideoAudioWindow> window = co_await std::move(extracting);
        if (!usable(window)) {
            rpmLog().trace(QStringLiteral("RPM whole-clip scan retrying a chunk that did not decode"),
                           Json{{"clip", clip}, {"startMs", chunkStart}});
            auto retrying = m_extractor.extract(request, around.clipAudio);
            window = co_await std::move(retrying);
        }
        extractSpentMs += m_clock.monotonicMs() - extractStarted;
        if (!usable(window)) {
            // Before a chunk has decoded, one miss is tolerated and the second ends the scan, so a
            // clip without sound is not read to the end. Once a rate is known, misses are only
            // counted.
            if (rate || missedChunks == 0) {
                ++missedChunks;
                continue;
            }
            rpmLog().debug(QStringLiteral("RPM whole-clip scan unavailable: no decodable audio"), Json{{"clip", clip}});
            co_return RpmSyncResult::none();
        }
        if (!rate)
            rate = window->sampleRate;
        // Both bounds round up, making endStep exclusive: step 250 and a chunk from 1000 to 2000
        // cover steps 4 to 7.
        const qint64 firstStep = (chunkStart + step - 1) / step;
        const qint64 endStep = std::min(totalSteps, (chunkEnd + step - 1) / step);
        if (firstStep >= endStep)
            continue;
        CoarseSpectrumRequest spectrumRequest{window->samples, window->sampleRate, window->startMs, firstStep * step,
                                              endStep - firstStep, step};
        window.reset(); // the chunk's audio is dropped once its spectrum is taken
        auto job = [spectrumRequest = std::move(spectrumRequest)] { return coarseBandSpectrum(spectrumRequest); };
        auto computing = runOnWorker(std::move(job));
        CoarseSpectrum spectrum = co_await std::move(computing);
        if (spectrum.binCount <= 0) {
            ++missedChunks;
            continue;
        }
        rank.binCount = spectrum.binCount;
        rank.firstBin = spectrum.firstBin;
        rank.binHz = spectrum.binHz;
        std::copy(spectrum.stepEnergies.begin(), spectrum.stepEnergies.end(), rank.stepEnergies.begin() + firstStep);
        rank.chunkSpectra[size_t(chunkStart / chunkMs)] = std::move(spectrum.spectrogram);
    }

    const bool anySpectrum = std::any_of(rank.chunkSpectra.begin(), rank.chunkSpectra.end(),
                                         [](const auto &slot) { return slot.has_value(); });
    if (!rate || !anySpectrum) {
        rpmLog().debug(QStringLiteral("RPM whole-clip scan unavailable: no decodable audio"),
                       Json{{"clip", clip}, {"missedChunks", missedChunks}});
        co_return RpmSyncResult::none();
    }
    const qint64 spectrumMs = elapsed();
    if (spent("ranking"))
        co_return RpmSyncResult::none();

    // One step is added because binRpm() leaves the end out: readings from 0 to 1000 at step 250
    // give 5 bins, the last at 1000.
    rank.rpmBins = binRpm(*around.readings, around.firstRpmMs, step, around.lastRpmMs + step);
    rank.stepMs = step;
    rank.offsetBaseMs = 512'000 / *rate - around.firstRpmMs;
    rank.minOverlapSteps = m_settings.minOverlapMs / step;
    rank.windowSteps = std::max<qint64>(1, m_settings.maxAnalysisWindowMs / step);
    rank.windowStrideSteps = std::max<qint64>(1, kRpmWindowStrideMs / step);
    rank.prominenceRadiusSteps = std::max<qint64>(1, 30'000 / step);
    rank.separationSteps = std::max<qint64>(1, 20'000 / step);
    rank.maxCandidates = std::max(1, m_settings.maxScanCandidates);
    rank.diagnosticOffsetMs = around.diagnosticOffsetMs;
    auto rankJob = [rank = std::move(rank)] { return rankWholeClipOffsets(rank); };
    auto ranking = runOnWorker(std::move(rankJob));
    const WholeClipRanking ranked = co_await std::move(ranking);
    const qint64 rankingMs = elapsed() - spectrumMs;

    int unverified = 0;
    // A copy, so that the counter is fed by the verification alone. The lambda refers to a local,
    // which works because each check is awaited inside this function.
    Around verifying = around;
    verifying.onAudioUnavailable = [&unverified] { ++unverified; };
    std::vector<RpmSyncResult> kept;
    for (const auto &candidate : ranked.candidates) {
        if (spent("verification"))
            co_return RpmSyncResult::none();
        // Each candidate serves as an anchor with the normal radius and must pass the full
        // thresholds; the debug level keeps its log lines below info.
        auto checking = detectAround(verifying, candidate.offsetMs, m_settings.searchRadiusMs, RecordLevel::debug().value);
        const RpmSyncResult result = co_await std::move(checking);
        if (result.confidence != RpmSyncConfidence::none)
            kept.push_back(result);
    }

    // Several candidates can settle on the same offset. Offsets within halvesToleranceMs of one
    // already listed count as the same: with a tolerance of 200, 5000 and 5100 make one, 5000 and
    // 9000 two.
    std::vector<qint64> distinct;
    for (const auto &result : kept) {
        const bool near = std::any_of(distinct.begin(), distinct.end(), [&](qint64 o) {
            return std::llabs(o - result.offsetMs) <= m_settings.halvesToleranceMs;
        });
        if (!near)
            distinct.push_back(result.offsetMs);
    }
    RpmSyncResult result = RpmSyncResult::none();
    QString outcome;
    // Only a single distinct offset is accepted; two that both pass leave no way to choose, so the
    // result stays none.
    if (distinct.size() == 1) {
        std::vector<RpmSyncResult> ordered = kept;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const RpmSyncResult &a, const RpmSyncResult &b) { return a.correlation > b.correlation; });
        result = ordered.front();
        // With a missed chunk or an unheard candidate, a rival match could lie in the unheard
        // part, so high drops to medium. A medium result stays as it is.
        if ((missedChunks == 0 && unverified == 0) || result.confidence != RpmSyncConfidence::high) {
            outcome = QStringLiteral("found");
        } else {
            outcome = QStringLiteral("found, but part of the clip was not heard");
            result.confidence = RpmSyncConfidence::medium;
        }
    } else if (distinct.size() > 1) {
        outcome = QStringLiteral("ambiguous");
    } else {
        outcome = QStringLiteral("nothing held up");
    }

    QStringList verified;
    for (qint64 offset : distinct)
        verified << QString::number(offset);
    QStringList candidates;
    for (const auto &candidate : ranked.candidates)
        candidates << QString::number(candidate.offsetMs) + QStringLiteral("ms@score=") + fixedDouble(candidate.score, 3)
                          + QStringLiteral("/prominence=") + fixedDouble(candidate.prominence, 3);
    Json fields{{"clip", clip}};
    if (result.confidence != RpmSyncConfidence::none)
        fields["offsetMs"] = result.offsetMs;
    fields["confidence"] = rpmSyncConfidenceName(result.confidence);
    fields["verifiedOffsets"] = verified.join(QLatin1Char(' '));
    fields["candidates"] = candidates.join(QLatin1Char(' '));
    fields["scoredOffsets"] = qint64(ranked.scoredOffsets);
    fields["missedChunks"] = missedChunks;
    fields["unverifiedCandidates"] = unverified;
    fields["spectrumMs"] = spectrumMs;
    fields["spectrumExtractMs"] = extractSpentMs;
    fields["rankingMs"] = rankingMs;
    fields["elapsedMs"] = elapsed();
    if (around.diagnosticOffsetMs)
        fields["diagnosticOffsetMs"] = *around.diagnosticOffsetMs;
    if (ranked.diagnosticScore)
        fields["diagnosticScore"] = fixedDouble(*ranked.diagnosticScore, 3);
    rpmLog().info(QStringLiteral("RPM whole-clip scan: ") + outcome, fields);
    co_return result;
}

} // namespace quintrel
