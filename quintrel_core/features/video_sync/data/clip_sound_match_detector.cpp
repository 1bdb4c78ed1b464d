/*
 * Match tries the usable references longest coverage first and keeps the better result by
 * clipSoundBetter. For one reference, matchAgainst cuts band-passed windows from its sound and
 * lets the loudest ones propose offsets through scan or scanMany. Verify then checks each proposal
 * against all the windows, and consensus turns the resulting points into an offset, a drift and a
 * confidence. The seeded ranges come first, and the whole target is searched only if they fall
 * short of high confidence and the request allows it. Filtering and correlation run on a worker,
 * while windows and request stay in the awaiting coroutine's frame and are passed down by
 * reference or pointer.
 */
#include "quintrel_core/features/video_sync/data/clip_sound_match_detector.h"

#include "quintrel_core/features/video_sync/domain/clip_sound_correlation.h"
#include "quintrel_core/features/video_sync/domain/fft.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quintrel {
namespace {

// At 8 samples per ms this caps a chunk at 131072 ms, a little over two minutes of target sound
// held for one correlation.
constexpr qint64 kSoundMaxChunkSamples = 1 << 20;
constexpr qint64 kSoundCandidateMergeMs = 100;
// The slope is ms of offset per ms of session time, so 0.0001 is 100 ppm, or 360 ms of drift over
// one hour.
constexpr double kSoundMaxSlope = 0.0001;
constexpr int kSoundMaxReferences = 2;
constexpr int kSoundSearchWindows = 2;

AppLogger &soundLog() { return AppLog::of("audio_slate"); }

bool soundCancelled(const std::function<bool()> &isCancelled) { return isCancelled && isCancelled(); }

// Adds the offset unless one within 100 ms, inclusive, is already in either list. With 5000 held,
// 5100 is dropped and 5101 is added. The first offset of a cluster stays, so the order of the
// calls matters.
void soundAddCandidate(std::vector<qint64> &into, qint64 offset, const std::vector<qint64> &alsoAvoid = {})
{
    auto near = [&](qint64 o) { return std::llabs(o - offset) <= kSoundCandidateMergeMs; };
    if (std::none_of(into.begin(), into.end(), near) && std::none_of(alsoAvoid.begin(), alsoAvoid.end(), near))
        into.push_back(offset);
}

} // namespace

QString clipSoundMatchConfidenceName(ClipSoundMatchConfidence confidence)
{
    switch (confidence) {
    case ClipSoundMatchConfidence::high:
        return QStringLiteral("high");
    case ClipSoundMatchConfidence::medium:
        return QStringLiteral("medium");
    case ClipSoundMatchConfidence::none:
        break;
    }
    return QStringLiteral("none");
}

ClipSoundReference::Coverage ClipSoundReference::coverage(qint64 sessionDurationMs) const
{
    // Own time 0 falls at session time -offsetMs, and both ends are cut to the session. An offset
    // of -5000 with a duration of 60000 covers 5000 to 65000 of a long session; an offset of +5000
    // covers 0 to 55000. A reference that lies outside the session gives a negative length, which
    // callers reject by comparing it with a minimum.
    return {std::max<qint64>(-offsetMs, 0), std::min(sessionDurationMs, durationMs - offsetMs)};
}

double clipSoundMedian(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // An even count averages the two middle values, so 0.2, 0.3, 0.5 and 0.9 give 0.4.
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

bool clipSoundBetter(const ClipSoundMatchResult &candidate, const ClipSoundMatchResult &kept)
{
    // The comparison relies on the enum being declared in the order none, medium, high.
    if (candidate.confidence != kept.confidence)
        return candidate.confidence > kept.confidence;
    if (candidate.agreeing != kept.agreeing)
        return candidate.agreeing > kept.agreeing;
    // The comparison is strict, so on a full tie the result already kept stays.
    return candidate.correlation > kept.correlation;
}

QCoro::Task<ClipSoundMatchResult> ClipSoundMatchDetector::match(ClipSoundMatchRequest request) const
{
    // Two window lengths are the floor even if minCoverageMs is set lower. The defaults give
    // max(120000, 32000) = 120000 ms.
    const qint64 least = std::max(m_settings.minCoverageMs, 2 * m_settings.windowLengthMs);
    std::vector<const ClipSoundReference *> usable;
    for (const auto &reference : request.references) {
        // The pointers refer into request.references, which this coroutine owns by value, so that
        // vector must not change while usable is in use.
        if (reference.loader && reference.coverage(request.sessionDurationMs).length() >= least)
            usable.push_back(&reference);
    }
    std::stable_sort(usable.begin(), usable.end(), [&](const auto *a, const auto *b) {
        return a->coverage(request.sessionDurationMs).length() > b->coverage(request.sessionDurationMs).length();
    });
    if (usable.empty()) {
        soundLog().debug(QStringLiteral("Sound match skipped: no synced clip covers enough of the session"),
                         Json{{"references", qint64(request.references.size())}});
        co_return ClipSoundMatchResult::noMatch();
    }
    ClipSoundMatchResult kept = ClipSoundMatchResult::noMatch();
    for (size_t i = 0; i < usable.size() && i < size_t(kSoundMaxReferences); ++i) {
        if (soundCancelled(request.isCancelled))
            co_return ClipSoundMatchResult::noMatch();
        auto matching = matchAgainst(*usable[i], request);
        const ClipSoundMatchResult result = co_await std::move(matching);
        soundLog().debug(QStringLiteral("Sound match against a synced clip"),
                         Json{{"reference", usable[i]->reference},
                              {"confidence", clipSoundMatchConfidenceName(result.confidence)},
                              {"offsetMs", result.offsetMs},
                              {"agreeing", result.agreeing},
                              {"compared", result.compared},
                              {"correlation", fixedDouble(result.correlation, 3)},
                              {"driftPpm", fixedDouble(result.driftPpm, 1)}});
        if (clipSoundBetter(result, kept))
            kept = result;
        // High confidence ends the search, which spares the second reference's reads and
        // correlations.
        if (kept.confidence == ClipSoundMatchConfidence::high)
            break;
    }
    co_return kept;
}

QCoro::Task<ClipSoundMatchResult> ClipSoundMatchDetector::matchAgainst(const ClipSoundReference &reference,
                                                                       const ClipSoundMatchRequest &request) const
{
    const qint64 windowMs = m_settings.windowLengthMs;
    const auto covered = reference.coverage(request.sessionDurationMs);
    if (covered.length() < windowMs)
        co_return ClipSoundMatchResult::noMatch();
    const qsizetype windowSamples = qsizetype(samplesOf(windowMs));
    std::vector<ClipSoundWindow> windows;
    for (int i = 0; i < m_settings.windowCount; ++i) {
        if (soundCancelled(request.isCancelled))
            co_return ClipSoundMatchResult::noMatch();
        // Each window sits in the middle of one of windowCount equal shares of the room left for
        // its start. With coverage from 0 to 136000 the room is 120000, so six windows start at
        // 10000, 30000 and so on up to 110000, and the last ends at 126000, inside the coverage.
        const qint64 start = covered.startMs + (2 * i + 1) * (covered.length() - windowMs) / (2 * m_settings.windowCount);
        // The loader takes the reference's own time, hence the added offset; start itself stays in
        // session time.
        auto reading = reference.loader(start + reference.offsetMs, windowMs);
        auto loaded = co_await std::move(reading);
        if (soundCancelled(request.isCancelled))
            co_return ClipSoundMatchResult::noMatch();
        // A failed read of the reference costs just this window. A failed read of the target, in
        // scanMany, ends the whole attempt instead.
        if (!loaded)
            continue;
        // Equal lengths matter because scanMany sizes its chunks from the first window alone.
        loaded->resize(size_t(windowSamples), 0.0f); // a short read is silence at its end
        auto job = [samples = std::move(*loaded), band = band()] { return clipSoundBandPassed(samples, band); };
        auto passing = runOnWorker(std::move(job));
        std::vector<float> passed = co_await std::move(passing);
        const double energy = clipSoundEnergy(passed);
        // Near-silent windows are left out, since they would give the correlation nothing to hold
        // on to. The limit grows with the length: 128000 samples need an energy above 0.00128.
        if (energy > double(passed.size()) * 1e-8 || std::isnan(energy))
            windows.push_back({start, std::move(passed), energy});
    }
    if (qsizetype(windows.size()) < m_settings.minAgreeing) {
        soundLog().debug(QStringLiteral("Sound match skipped: too little of the synced clip is audible"),
                         Json{{"windows", qint64(windows.size())}});
        co_return ClipSoundMatchResult::noMatch();
    }

    // These pointers refer to elements of windows, so windows must not grow or be reordered from
    // here on.
    std::vector<const ClipSoundWindow *> loudest;
    for (const auto &window : windows)
        loudest.push_back(&window);
    std::stable_sort(loudest.begin(), loudest.end(), [](const auto *a, const auto *b) { return a->energy > b->energy; });
    loudest.resize(std::min<size_t>(loudest.size(), kSoundSearchWindows));

    std::vector<qint64> seeded;
    for (const auto *window : loudest) {
        std::vector<std::pair<qint64, qint64>> ranges;
        // A seed only says roughly where the window should be heard. With a window at 10000 and a
        // seed of 5000 the range is -75000 to 121000, which merged cuts to start at 0.
        for (qint64 seed : request.seedOffsetsMs)
            ranges.push_back({window->start + seed - m_settings.searchRadiusMs,
                              window->start + seed + windowMs + m_settings.searchRadiusMs});
        for (const auto &[from, to] : merged(std::move(ranges), request.targetDurationMs)) {
            auto scanning = scan(*window, request.loadTarget, from, to, request.isCancelled, m_settings.searchPeaks);
            const auto peaks = co_await std::move(scanning);
            if (!peaks)
                co_return ClipSoundMatchResult::noMatch();
            // The peak is in the target's time and the window start in session time, so their
            // difference is the offset, the same for both windows when they hear the same
            // alignment.
            for (const auto &peak : *peaks)
                soundAddCandidate(seeded, peak.timeMs - window->start);
        }
    }
    // Candidates come from the two loudest windows but are checked against all of them. Without
    // seeds the list is empty and the result is no match, which leads on to the whole-file search
    // if it is allowed.
    auto verifyingSeeded = verifyAll(seeded, windows, request);
    const ClipSoundMatchResult seededResult = co_await std::move(verifyingSeeded);
    if (seededResult.confidence == ClipSoundMatchConfidence::high || !request.searchWholeFile
        || soundCancelled(request.isCancelled))
        co_return seededResult;

    // Both windows go through one scan, so each chunk of the target is loaded once for the two of
    // them.
    auto scanning = scanMany(loudest, request.loadTarget, 0, request.targetDurationMs, request.isCancelled,
                             m_settings.searchPeaks);
    const auto perWindow = co_await std::move(scanning);
    if (!perWindow)
        co_return ClipSoundMatchResult::noMatch();
    std::vector<qint64> whole;
    for (size_t j = 0; j < perWindow->size(); ++j) {
        // Offsets close to a seeded candidate are skipped because they have been verified already.
        for (const auto &peak : (*perWindow)[j])
            soundAddCandidate(whole, peak.timeMs - loudest[j]->start, seeded);
    }
    soundLog().trace(QStringLiteral("Sound match searching the whole recording"), Json{{"candidates", qint64(whole.size())}});
    auto verifyingWhole = verifyAll(whole, windows, request);
    const ClipSoundMatchResult wholeResult = co_await std::move(verifyingWhole);
    co_return clipSoundBetter(wholeResult, seededResult) ? wholeResult : seededResult;
}

// Ranges of -75000 to 121000 and 100000 to 310000 on a target of 300000 ms are cut to 0 to 121000
// and 100000 to 300000, then joined into 0 to 300000, so the shared stretch is scanned once.
std::vector<std::pair<qint64, qint64>> ClipSoundMatchDetector::merged(std::vector<std::pair<qint64, qint64>> ranges,
                                                                      qint64 targetDurationMs) const
{
    std::vector<std::pair<qint64, qint64>> kept;
    for (auto [from, to] : ranges) {
        // The inner max keeps the upper bound at 0 or more, as clamp requires a low bound no
        // greater than the high one.
        from = std::clamp<qint64>(from, 0, std::max<qint64>(0, targetDurationMs));
        to = std::clamp<qint64>(to, 0, std::max<qint64>(0, targetDurationMs));
        if (to - from >= m_settings.windowLengthMs)
            kept.push_back({from, to});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::pair<qint64, qint64>> out;
    for (const auto &range : kept) {
        // After the sort by start, only the last output range can still touch the next one. The
        // max matters when the next range lies wholly inside it.
        if (!out.empty() && range.first <= out.back().second)
            out.back().second = std::max(out.back().second, range.second);
        else
            out.push_back(range);
    }
    return out;
}

QCoro::Task<ClipSoundMatchResult> ClipSoundMatchDetector::verifyAll(const std::vector<qint64> &candidates,
                                                                    const std::vector<ClipSoundWindow> &windows,
                                                                    const ClipSoundMatchRequest &request) const
{
    ClipSoundMatchResult kept = ClipSoundMatchResult::noMatch();
    for (qint64 candidate : candidates) {
        // Cancelling discards the best candidate so far as well, so a partial check is not
        // reported as a result.
        if (soundCancelled(request.isCancelled))
            co_return ClipSoundMatchResult::noMatch();
        auto verifying = verify(candidate, windows, request);
        const ClipSoundMatchResult result = co_await std::move(verifying);
        soundLog().trace(QStringLiteral("Sound match candidate checked"),
                         Json{{"offsetMs", candidate},
                              {"agreeing", result.agreeing},
                              {"compared", result.compared},
                              {"correlation", fixedDouble(result.correlation, 3)}});
        if (clipSoundBetter(result, kept))
            kept = result;
    }
    co_return kept;
}

QCoro::Task<ClipSoundMatchResult> ClipSoundMatchDetector::verify(qint64 candidate,
                                                                 const std::vector<ClipSoundWindow> &windows,
                                                                 const ClipSoundMatchRequest &request) const
{
    std::vector<ClipSoundPoint> points;
    for (const auto &window : windows) {
        // The window may slide by the margin either way. Candidate 5000 and window start 10000
        // search 13500 to 32500, which is 19000 ms for a 16000 ms window.
        const qint64 from = std::max<qint64>(candidate + window.start - m_settings.verifyMarginMs, 0);
        const qint64 to = std::min(request.targetDurationMs,
                                   candidate + window.start + m_settings.windowLengthMs + m_settings.verifyMarginMs);
        // A window that would fall off either end of the target is left out of compared, so it
        // does not count against the candidate.
        if (to - from < m_settings.windowLengthMs)
            continue;
        // Two peaks more than fineToleranceMs apart are requested, so the second is a rival
        // position and not the shoulder of the first.
        auto scanning = scan(window, request.loadTarget, from, to, request.isCancelled, 2, m_settings.fineToleranceMs);
        const auto peaks = co_await std::move(scanning);
        if (!peaks)
            co_return ClipSoundMatchResult::noMatch();
        if (peaks->empty())
            continue;
        double s1 = peaks->front().score;
        const double s2 = peaks->size() > 1 ? (*peaks)[1].score : 0.0;
        // A best peak that does not clearly beat its rival is ambiguous. With a ratio of 1.5, 0.30
        // against 0.25 becomes 0, as it needs 0.375, while 0.30 against 0.15 stands. The point is
        // still added, so it counts in compared but is too weak to agree.
        if (s2 > 0 && s1 < m_settings.peakRatio * s2)
            s1 = 0;
        points.push_back({window.start, peaks->front().timeMs - window.start, s1});
    }
    co_return consensus(points, request.sessionDurationMs);
}

ClipSoundMatchResult ClipSoundMatchDetector::consensus(const std::vector<ClipSoundPoint> &points,
                                                       qint64 sessionDurationMs) const
{
    ClipSoundMatchResult result;
    result.compared = int(points.size());
    std::vector<ClipSoundPoint> strong;
    for (const auto &point : points) {
        if (point.score >= m_settings.minPointScore)
            strong.push_back(point);
    }
    auto scoresOf = [](const std::vector<ClipSoundPoint> &set) {
        std::vector<double> scores;
        for (const auto &p : set)
            scores.push_back(p.score);
        return scores;
    };
    // Confidence and offset keep their defaults here, but the count and median are filled in
    // because clipSoundBetter and the logs use them.
    if (qsizetype(strong.size()) < m_settings.minAgreeing) {
        result.agreeing = int(strong.size());
        result.correlation = clipSoundMedian(scoresOf(strong));
        return result;
    }
    std::vector<ClipSoundPoint> best;
    double bestScore = -1;
    for (size_t a = 0; a < strong.size(); ++a) {
        // Starting b at a also tries a level line through each single point. That line passes the
        // slope limit and holds its own point, so best is not empty when the means are divided by
        // n.
        for (size_t b = a; b < strong.size(); ++b) {
            const auto &p = strong[a];
            const auto &q = strong[b];
            const double slope = a == b || p.timeMs == q.timeMs
                                     ? 0.0
                                     : double(q.offsetMs - p.offsetMs) / double(q.timeMs - p.timeMs);
            // Offsets of 5000 at 10000 and 5050 at 30000 give a slope of 0.0025, far beyond clock
            // drift, so the two cannot lie on one true line.
            if (std::abs(slope) > kSoundMaxSlope)
                continue;
            std::vector<ClipSoundPoint> agreeing;
            double sum = 0;
            for (const auto &r : strong) {
                const double expected = double(p.offsetMs) + double(r.timeMs - p.timeMs) * slope;
                if (std::abs(double(r.offsetMs) - expected) <= double(m_settings.fineToleranceMs)) {
                    agreeing.push_back(r);
                    sum += r.score;
                }
            }
            // The count leads and the scores mostly settle ties: four points of 0.2 give 4.008 and
            // beat three of 0.9 with 3.027.
            const double score = double(agreeing.size()) + sum / m_settings.scoreDivisor;
            if (score > bestScore) {
                bestScore = score;
                best = std::move(agreeing);
            }
        }
    }
    const double n = double(best.size());
    double tm = 0, om = 0;
    for (const auto &p : best) {
        tm += double(p.timeMs);
        om += double(p.offsetMs);
    }
    tm /= n;
    om /= n;
    double sxy = 0, sxx = 0;
    for (const auto &p : best) {
        sxy += (double(p.timeMs) - tm) * (double(p.offsetMs) - om);
        sxx += (double(p.timeMs) - tm) * (double(p.timeMs) - tm);
    }
    // The fit can be steeper than the line that chose the points. Offsets 5000, 5010 and 5020 at
    // 10000, 30000 and 50000 all agree with a level line, yet fit a slope of 0.0005, which is cut
    // to 0.0001. A zero sxx means there is no spread in time to fit.
    const double slope = sxx == 0 ? 0.0 : std::clamp(sxy / sxx, -kSoundMaxSlope, kSoundMaxSlope);
    const qsizetype agreeing = qsizetype(best.size());
    // The offset is read off the line at the middle of the session, so drift errs equally towards
    // both ends. A mean offset of 5010 at 30000 with slope 0.0001 gives 5187 for a session of
    // 3600000 ms.
    result.offsetMs = qint64(std::llround(om + (double(sessionDurationMs) / 2.0 - tm) * slope));
    result.agreeing = int(agreeing);
    result.correlation = clipSoundMedian(scoresOf(best));
    result.driftPpm = slope * 1'000'000.0;
    // At least half of the compared points must agree: 3 of 6 passes and 3 of 7 does not.
    if (agreeing < m_settings.minAgreeing || 2 * agreeing < result.compared)
        result.confidence = ClipSoundMatchConfidence::none;
    else if (agreeing >= 4 && result.correlation >= m_settings.highMedianScore)
        result.confidence = ClipSoundMatchConfidence::high;
    else
        result.confidence = ClipSoundMatchConfidence::medium;
    return result;
}

QCoro::Task<std::optional<std::vector<std::vector<ClipSoundPeak>>>>
ClipSoundMatchDetector::scanMany(std::vector<const ClipSoundWindow *> windows, ClipSoundLoader loader,
                                 qint64 startMs, qint64 endMs, std::function<bool()> isCancelled, int peaks,
                                 qint64 separationMs) const
{
    std::vector<std::vector<ClipSoundPeak>> pools(windows.size());
    const qint64 windowMs = m_settings.windowLengthMs;
    if (!loader)
        co_return std::nullopt;
    if (windows.empty())
        co_return pools;
    const qint64 M = qint64(windows.front()->samples.size());
    // The chunk has room for at least two windows and is rounded up to a power of two for the FFT.
    // A 19000 ms range is 152000 samples, but two windows of 128000 raise it to 262144, or 32768
    // ms.
    const qint64 d = Fft::nextPowerOfTwo(std::min(std::max(samplesOf(endMs - startMs), 2 * M), kSoundMaxChunkSamples));
    const qint64 chunkMs = d * 1000 / kClipSoundRate;
    // Neighbouring chunks overlap by one window, so a match across a boundary lies whole in one of
    // them. Chunks of 131072 ms advance by 115072 ms. The floor of 1 keeps the loop moving.
    const qint64 stepMs = std::max<qint64>(1, chunkMs - windowMs);
    for (qint64 a = startMs; a + windowMs <= endMs; a += stepMs) {
        if (soundCancelled(isCancelled))
            co_return std::nullopt;
        const qint64 lengthMs = std::min(endMs, a + chunkMs) - a;
        auto reading = loader(a, lengthMs);
        auto chunk = co_await std::move(reading);
        if (!chunk)
            co_return std::nullopt;
        ClipSoundCorrelationJob job;
        job.chunk = std::move(*chunk);
        for (const auto *window : windows)
            job.templates.push_back(window->samples);
        job.peaksWanted = peaks;
        // The separation becomes samples at 8 per ms: 2000 ms is 16000 samples and 25 ms is 200.
        job.exclusionSamples = separationMs * kClipSoundRate / 1000;
        job.band = band();
        auto work = [job = std::move(job)] { return clipSoundCorrelationPeaks(job); };
        auto correlating = runOnWorker(std::move(work));
        const auto lagPeaks = co_await std::move(correlating);
        for (size_t j = 0; j < lagPeaks.size() && j < pools.size(); ++j) {
            // Lags count from the start of the chunk. In a chunk starting at 115072 ms, lag 8000
            // is 1000 ms in, giving 116072.
            for (const auto &peak : lagPeaks[j])
                pools[j].push_back({a + qint64(peak.lag) * 1000 / kClipSoundRate, peak.score});
        }
        // This chunk already reached the end, so another step would only repeat sound inside it.
        if (a + lengthMs >= endMs)
            break;
    }
    std::vector<std::vector<ClipSoundPeak>> chosen(windows.size());
    for (size_t j = 0; j < pools.size(); ++j) {
        auto &pool = pools[j];
        // Overlapping chunks can report the same position twice, so peaks are chosen again across
        // chunks, strongest first. With a separation of 2000, peaks at 30000 (0.4), 31000 (0.3)
        // and 40000 (0.2) leave 30000 and 40000.
        std::stable_sort(pool.begin(), pool.end(), [](const auto &x, const auto &y) { return x.score > y.score; });
        for (const auto &peak : pool) {
            if (qsizetype(chosen[j].size()) >= peaks)
                break;
            const bool near = std::any_of(chosen[j].begin(), chosen[j].end(), [&](const ClipSoundPeak &c) {
                return std::llabs(c.timeMs - peak.timeMs) <= separationMs;
            });
            if (!near)
                chosen[j].push_back(peak);
        }
    }
    co_return chosen;
}

QCoro::Task<std::optional<std::vector<ClipSoundPeak>>>
ClipSoundMatchDetector::scan(const ClipSoundWindow &window, ClipSoundLoader loader, qint64 startMs, qint64 endMs,
                             std::function<bool()> isCancelled, int peaks, qint64 separationMs) const
{
    std::vector<const ClipSoundWindow *> one{&window};
    auto scanning = scanMany(std::move(one), std::move(loader), startMs, endMs, std::move(isCancelled), peaks,
                             separationMs);
    auto many = co_await std::move(scanning);
    if (!many)
        co_return std::nullopt;
    // One window went in, so a finished scan holds exactly one list, though that list may be
    // empty.
    co_return std::move(many->front());
}

} // namespace quintrel
