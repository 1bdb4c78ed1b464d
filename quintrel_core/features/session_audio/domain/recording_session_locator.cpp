/*
 * Finds where a session lies in a long recording by sliding its activity signal along the
 * recording's loudness and correlating the two. locateSessionBySignals runs
 * locateSessionInRecording on one signal after another until a result is confident. That search
 * bins both inputs alike, scans the lags at 2 s, keeps a few separate peaks and refines them at
 * 500 ms. A lag is the level bin that meets activity bin 0, so it is negative when the session
 * began first.
 */
#include "quintrel_core/features/session_audio/domain/recording_session_locator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace quintrel {

namespace {

// Marks a bin without data, and in locatorPearson's result a lag that cannot be judged. Test it
// with isnan, since it never equals itself.
constexpr double kLocatorNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> locatorDetrended(const std::vector<double> &series, qint64 window)
{
    const qint64 h = std::max<qint64>(window / 2, 1);
    const qint64 n = qint64(series.size());
    // Prefix sums of the non-NaN values and their count.
    std::vector<double> sum(size_t(n + 1), 0.0);
    std::vector<qint64> count(size_t(n + 1), 0);
    for (qint64 i = 0; i < n; ++i) {
        const bool ok = !std::isnan(series[size_t(i)]);
        sum[size_t(i + 1)] = sum[size_t(i)] + (ok ? series[size_t(i)] : 0.0);
        count[size_t(i + 1)] = count[size_t(i)] + (ok ? 1 : 0);
    }
    std::vector<double> out(series.size(), kLocatorNaN);
    for (qint64 i = 0; i < n; ++i) {
        if (std::isnan(series[size_t(i)]))
            continue;
        const qint64 lo = std::max<qint64>(0, i - h);
        const qint64 hi = std::min(n - 1, i + h);
        // The window reaches h bins to each side and shrinks at the ends. The count is at least 1
        // because bin i itself holds a value. With h = 1 the series 1, 2, 6 becomes -0.5, -1, 2.
        const double mean = (sum[size_t(hi + 1)] - sum[size_t(lo)]) / double(count[size_t(hi + 1)] - count[size_t(lo)]);
        out[size_t(i)] = series[size_t(i)] - mean;
    }
    return out;
}

qint64 locatorLeast(size_t activityBins, double minOverlap)
{
    return std::max<qint64>(qint64(std::ceil(double(activityBins) * minOverlap)), 10);
}

} // namespace

namespace detail {

double locatorPearson(const std::vector<double> &x, const std::vector<double> &y, qint64 lag, qint64 least)
{
    // The bounds keep i inside x and lag + i inside y. With 5 bins in x, 8 in y and lag -2, x[2]
    // to x[4] meet y[0] to y[2].
    const qint64 from = std::max<qint64>(-lag, 0);
    const qint64 to = std::min<qint64>(qint64(x.size()), qint64(y.size()) - lag);
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (qint64 i = from; i < to; ++i) {
        const double a = x[size_t(i)];
        if (std::isnan(a))
            continue;
        const double b = y[size_t(lag + i)];
        n += 1;
        sx += a;
        sy += b;
        sxx += a * a;
        syy += b * b;
        sxy += a * b;
    }
    if (n < double(least))
        return kLocatorNaN;
    const double vx = sxx - sx * sx / n;
    const double vy = syy - sy * sy / n;
    // A flat series has no correlation and would lead to a division by zero. The negated tests
    // also catch sums spoilt by a NaN in y, which the loop does not skip.
    if (!(vx > 1e-9) || !(vy > 1e-9))
        return kLocatorNaN;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

std::vector<double> locatorLevelSeries(const RecordingLocatorRequest &request, qint64 binMs)
{
    const qint64 k = std::max<qint64>(binMs / std::max(request.levelBinMs, 1), 1);
    const size_t bins = request.levels.size() / size_t(k);
    std::vector<double> out(bins);
    for (size_t i = 0; i < bins; ++i) {
        double power = 0;
        for (qint64 j = 0; j < k; ++j)
            power += std::pow(10.0, request.levels[i * size_t(k) + size_t(j)] / 10.0);
        // The mean is taken over power, not dB: 0 dB and -20 dB average to about -3 dB, not -10.
        // Silence gets a -100 dB floor, which avoids the logarithm of zero.
        const double mean = power / double(k);
        out[i] = mean > 1e-10 ? 10 * std::log10(mean) : -100.0;
    }
    return out;
}

std::vector<double> locatorActivitySeries(const RecordingLocatorRequest &request, qint64 binMs)
{
    const qint64 bins = (request.sessionLengthMs + binMs - 1) / binMs;
    std::vector<double> sum(size_t(std::max<qint64>(bins, 0)), 0.0);
    std::vector<int> count(sum.size(), 0);
    const size_t samples = std::min(request.activityMs.size(), request.activityValues.size());
    for (size_t i = 0; i < samples; ++i) {
        const float v = request.activityValues[i];
        if (!std::isfinite(v))
            continue;
        const qint64 bin = request.activityMs[i] / binMs;
        if (bin < 0 || bin >= bins)
            continue;
        sum[size_t(bin)] += v;
        ++count[size_t(bin)];
    }
    std::vector<double> out(sum.size(), kLocatorNaN);
    double last = kLocatorNaN;
    // Up to 4 empty bins repeat the last mean, which bridges 8 s at 2 s bins but only 2 s at 500
    // ms. From the fifth on they stay NaN, as do bins before the first sample.
    int emptyRun = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (count[i] > 0) {
            last = sum[i] / count[i];
            out[i] = last;
            emptyRun = 0;
        } else if (++emptyRun <= 4) {
            out[i] = last;
        }
    }
    return out;
}

} // namespace detail

bool RecordingLocatorResult::confident() const
{
    if (candidates.empty())
        return false;
    const RecordingLocatorCandidate &c = candidates.front();
    // All three limits must hold. Refined scores of 0.60 and 0.45 leave a margin of 0.15 and can
    // pass; 0.60 and 0.55 cannot, since two places fit almost equally well.
    return c.correlation >= 0.3 && c.refinedCorrelation >= 0.25 && margin >= 0.1;
}

double activityCoverage(const std::vector<qint32> &activityMs, qint64 sessionLengthMs)
{
    if (sessionLengthMs < 1)
        return 0;
    const qint64 bins = (sessionLengthMs + 1999) / 2000;
    std::vector<bool> hit(size_t(bins), false);
    for (const qint32 t : activityMs) {
        const qint64 bin = t / 2000;
        if (bin >= 0 && bin < bins)
            hit[size_t(bin)] = true;
    }
    return double(std::count(hit.begin(), hit.end(), true)) / double(bins);
}

RecordingLocatorResult locateSessionInRecording(const RecordingLocatorRequest &request)
{
    using namespace detail;
    if (request.levels.empty() || request.activityMs.size() < 10 || request.sessionLengthMs <= 0)
        return {};
    const std::vector<double> coarseLevels = locatorLevelSeries(request, 2000);
    const std::vector<double> coarseActivity = locatorActivitySeries(request, 2000);
    const qint64 a = qint64(coarseActivity.size());
    const qint64 m = locatorLeast(coarseActivity.size(), request.minOverlap);
    // The session may hang over either end of the recording as long as m bins can still meet. At
    // an overlap of 0.6, a one-hour session has a = 1800 and m = 1080, so it may begin up to 720
    // bins, or 24 minutes, before the recording.
    const qint64 lowLag = m - a;
    const qint64 highLag = qint64(coarseLevels.size()) - m;
    if (highLag < lowLag)
        return {};
    std::vector<std::pair<qint64, double>> lags;
    for (qint64 lag = lowLag; lag <= highLag; ++lag) {
        const double r = locatorPearson(coarseActivity, coarseLevels, lag, m);
        // NaN must not reach the sort, whose comparison needs a consistent order. The sort is
        // stable, so equal scores keep the smaller lag first.
        if (!std::isnan(r))
            lags.emplace_back(lag, r);
    }
    std::stable_sort(lags.begin(), lags.end(), [](const auto &x, const auto &y) { return x.second > y.second; });
    std::vector<std::pair<qint64, double>> accepted;
    for (const auto &lag : lags) {
        if (qint64(accepted.size()) >= request.maxCandidates)
            break;
        // Neighbouring lags on one peak score almost alike and would fill the list and shrink the
        // margin. Once lag 100 is accepted, 122 is refused and 123, 46 s away, is allowed.
        const bool apart = std::all_of(accepted.begin(), accepted.end(),
                                       [&](const auto &other) { return std::abs(other.first - lag.first) > 22; });
        if (apart)
            accepted.push_back(lag);
    }
    if (accepted.empty())
        return {};

    // Subtracting a mean over 15 s to each side removes slow drift, so the fine pass compares
    // short changes.
    const std::vector<double> fineLevels = locatorDetrended(locatorLevelSeries(request, 500), 60);
    const std::vector<double> fineActivity = locatorDetrended(locatorActivitySeries(request, 500), 60);
    const qint64 fineLeast = locatorLeast(fineActivity.size(), request.minOverlap);
    RecordingLocatorResult result;
    for (const auto &[lag, r] : accepted) {
        const qint64 coarseOffset = lag * 2000;
        const qint64 centre = coarseOffset / 500;
        RecordingLocatorCandidate candidate{coarseOffset, r, -1};
        std::optional<double> best;
        // The search covers 4 s to each side. Lag 100 is 200,000 ms and centre 400, so bins 392 to
        // 408 are tried. If none can be judged, the coarse offset stays and the refined score
        // remains -1.
        for (qint64 fine = centre - 8; fine <= centre + 8; ++fine) {
            const double fr = locatorPearson(fineActivity, fineLevels, fine, fineLeast);
            if (!std::isnan(fr) && (!best || fr > *best)) {
                best = fr;
                candidate.offsetMs = fine * 500;
            }
        }
        if (best)
            candidate.refinedCorrelation = *best;
        result.candidates.push_back(candidate);
    }
    std::stable_sort(result.candidates.begin(), result.candidates.end(),
                     [](const auto &x, const auto &y) { return x.refinedCorrelation > y.refinedCorrelation; });
    // This must follow the sort, as it compares the best two. A lone candidate's margin is its own
    // refined score.
    result.margin = result.candidates.size() >= 2
        ? result.candidates[0].refinedCorrelation - result.candidates[1].refinedCorrelation
        : result.candidates[0].refinedCorrelation;
    return result;
}

RecordingLocatorResult locateSessionBySignals(const std::vector<float> &levels, int levelBinMs,
                                              const std::vector<SessionActivitySignal> &traces,
                                              qint64 sessionLengthMs)
{
    std::vector<const SessionActivitySignal *> dense;
    std::vector<const SessionActivitySignal *> sparse;
    for (const SessionActivitySignal &signal : traces) {
        // A trace whose times and values differ in length is skipped here, whereas
        // locatorActivitySeries would cut it to the shorter one.
        if (signal.timesMs.size() < 100 || signal.values.size() != signal.timesMs.size())
            continue;
        (activityCoverage(signal.timesMs, sessionLengthMs) < 0.6 ? sparse : dense).push_back(&signal);
    }
    // Each group keeps the caller's order, so that order decides which trace is tried first within
    // it.
    dense.insert(dense.end(), sparse.begin(), sparse.end());
    std::optional<RecordingLocatorResult> firstWithCandidates;
    for (const SessionActivitySignal *signal : dense) {
        RecordingLocatorRequest request;
        request.levels = levels;
        request.levelBinMs = levelBinMs;
        request.activityMs = signal->timesMs;
        request.activityValues = signal->values;
        request.sessionLengthMs = sessionLengthMs;
        RecordingLocatorResult result = locateSessionInRecording(request);
        if (result.confident())
            return result;
        if (!firstWithCandidates && !result.candidates.empty())
            firstWithCandidates = std::move(result);
    }
    return firstWithCandidates.value_or(RecordingLocatorResult{});
}

} // namespace quintrel
