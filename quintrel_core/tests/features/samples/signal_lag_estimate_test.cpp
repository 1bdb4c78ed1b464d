/*
 * Checks the estimate of how far one speed signal trails another, first on synthetic signals with
 * a known delay and then on a recorded kart session. The namespace direct holds a slow reference:
 * both signals are put on a common 20 ms grid, band-passed, and correlated window by window over a
 * range of lags. Its windows must equal those of estimateSignalLag exactly, so the order of its
 * floating-point operations is part of the test. Holes, short overlap and low speed decide which
 * windows take part at all.
 */
#include "quintrel_core/features/samples/domain/signal_lag_estimate.h"

#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace quintrel {
namespace {

// The three periods of 1.3, 2.1 and 3.7 s only line up again after 1010.1 s, so within a 300 s
// signal just one lag gives a full match. The value stays between 55 and 145, well above the
// activity limits.
double speedAt(double tMs)
{
    const double t = tMs / 1000.0;
    return 100 + 20 * std::sin(2 * std::numbers::pi * t / 1.3) + 15 * std::sin(2 * std::numbers::pi * t / 2.1)
        + 10 * std::sin(2 * std::numbers::pi * t / 3.7);
}

struct Signal {
    std::vector<double> times, values;
};

// Sampled every stepMs over [fromMs, toMs], trailing the reference by delayMs.
Signal signal(double fromMs, double toMs, double delayMs, double scale = 1.0, double offset = 0.0, double stepMs = 40)
{
    Signal s;
    for (double t = fromMs; t <= toMs; t += stepMs) {
        s.times.push_back(t);
        // Reading the curve at t - delayMs makes a positive delay show each feature later, which
        // is the sign the estimate reports as a positive lag.
        s.values.push_back(offset + scale * speedAt(t - delayMs));
    }
    return s;
}

// The estimate computed the direct way, one candidate lag and one moving average at a time:
// the fast form must give the same numbers to the last bit.
namespace direct {

// Counted in grid samples of 20 ms: windows of 60 s, moved on by 30 s, with lags from -100 to 400
// ms in 26 steps.
constexpr int kWindow = 3000, kHop = 1500, kLo = -5, kHi = 20, kCandidates = kHi - kLo + 1;

// A centred mean taken from running sums. The window is half on either side plus the sample
// itself, so 10 averages 11 samples and 150 averages 151; near the ends it shrinks and the divisor
// shrinks with it.
std::vector<double> movingAverage(const std::vector<double> &values, int window)
{
    const int count = static_cast<int>(values.size());
    const int half = std::max(window, 1) / 2;
    std::vector<double> prefix(values.size() + 1, 0.0), out(values.size());
    for (int j = 0; j < count; ++j)
        prefix[j + 1] = prefix[j] + values[j];
    for (int j = 0; j < count; ++j) {
        const int from = std::max(j - half, 0), to = std::min(j + half, count - 1);
        out[j] = (prefix[to + 1] - prefix[from]) / (to - from + 1);
    }
    return out;
}

// The confident windows; the statistics over them are the estimate's own.
std::vector<SignalLagWindow> windowLags(const std::vector<double> &ta, const std::vector<double> &va,
                                        const std::vector<double> &tb, const std::vector<double> &vb)
{
    const double start = std::max(ta.front(), tb.front()), end = std::min(ta.back(), tb.back());
    // Both ends of the overlap count, so 59'960 ms gives 2998 + 1 = 2999 samples. The cap of
    // 1'080'000 samples is six hours.
    const int length = start < end ? static_cast<int>(std::min<double>(std::trunc((end - start) / 20) + 1, 1'080'000)) : 0;
    if (length < kWindow)
        return {};
    std::vector<std::uint8_t> gap(static_cast<size_t>(length), 0);
    const auto grid = [&](const std::vector<double> &t, const std::vector<double> &v) {
        std::vector<double> out(static_cast<size_t>(length));
        size_t s = 0;
        for (int j = 0; j < length; ++j) {
            const double at = start + 20.0 * j;
            // The index only moves forward, as the grid times rise, and stops at the last pair so
            // that s + 1 stays valid.
            while (s + 2 < t.size() && t[s + 1] < at)
                ++s;
            const double interval = t[s + 1] - t[s];
            // Both signals write into the same marks, so a hole of more than 500 ms in either one
            // rules the grid sample out. Both grids must therefore be made before usable is asked.
            gap[j] |= interval > 500;
            // Two rows with the same time would divide by zero; the later value is taken instead.
            out[j] = interval <= 0 ? v[s + 1] : v[s] + (v[s + 1] - v[s]) * std::clamp((at - t[s]) / interval, 0.0, 1.0);
        }
        return out;
    };
    // The short averages smooth out noise, and subtracting the long ones removes slow trends and
    // any constant offset, leaving the changes in speed that can be lined up.
    const auto bandPass = [](const std::vector<double> &v) {
        auto fast = movingAverage(movingAverage(v, 10), 10);
        const auto slow = movingAverage(movingAverage(v, 150), 150);
        for (size_t j = 0; j < fast.size(); ++j)
            fast[j] -= slow[j];
        return fast;
    };
    const auto a = grid(ta, va), b = grid(tb, vb);
    const auto fa = bandPass(a), fb = bandPass(b);
    // The long average reaches 75 samples to each side and runs twice, so a filtered sample
    // depends on 150 neighbours either way. All of them, and the sample itself, must be inside the
    // grid and clear of holes.
    const auto usable = [&](int j) {
        int back = 0, ahead = 0;
        while (back <= 150 && j - back >= 0 && !gap[j - back])
            ++back;
        while (ahead <= 150 && j + ahead < length && !gap[j + ahead])
            ++ahead;
        return std::min(back, ahead) > 150;
    };
    std::vector<SignalLagWindow> lags;
    // The window in b slides from 5 samples before to 20 after the one in a, so the start and the
    // end condition keep room for both.
    for (int i = -kLo; i + kHi + kWindow <= length;) {
        int lastUnusable = -1;
        for (int u = i + kLo; u <= i + kHi + kWindow - 1; ++u)
            if (!usable(u))
                lastUnusable = u;
        if (lastUnusable >= 0) {
            // Puts the earliest sample needed, i - 5, just after the unusable one. Samples 0 to
            // 149 are too near the start, so the first window begins at 149 + 6 = 155.
            i = lastUnusable + 6;
            continue;
        }
        double sum = 0, squares = 0;
        for (int j = i; j < i + kWindow; ++j) {
            sum += b[j];
            squares += b[j] * b[j];
        }
        const double mean = sum / kWindow;
        // Uses b before filtering, since the band-pass would have removed the mean. A variance of
        // 64 means a spread of about 8.
        if (mean >= 30 && squares / kWindow - mean * mean >= 64) {
            double r[kCandidates];
            for (int k = 0; k < kCandidates; ++k) {
                double sa = 0, saa = 0, sb = 0, sbb = 0, sab = 0;
                for (int j = 0; j < kWindow; ++j) {
                    const double x = fa[i + j], y = fb[i + kLo + k + j];
                    sa += x;
                    saa += x * x;
                    sb += y;
                    sbb += y * y;
                    sab += x * y;
                }
                const double vx = saa - sa * sa / kWindow, vy = sbb - sb * sb / kWindow;
                // A window without variation has no correlation; -1 keeps it from being picked as
                // the best.
                r[k] = vx <= 0 || vy <= 0 ? -1 : (sab - sa * sb / kWindow) / std::sqrt(vx * vy);
            }
            const int best = static_cast<int>(std::max_element(r, r + kCandidates) - r);
            // A peak at either end of the range may really lie outside it, and the fit below needs
            // a neighbour on both sides.
            if (best != 0 && best != kCandidates - 1 && r[best] >= 0.97) {
                const double d = r[best - 1] - 2 * r[best] + r[best + 1];
                // Fits a parabola through the peak and its neighbours to find the lag between grid
                // steps. For 0.97, 0.99 and 0.98, d is -0.03 and u is -0.005 / -0.03 = 0.17, about
                // 3.3 ms later than the grid lag.
                const double u = d == 0 ? 0 : (r[best - 1] - r[best + 1]) * 0.5 / d;
                lags.push_back({(i + kHop) * 20.0 + start, (kLo + best + u) * 20.0});
            }
        }
        i += kHop;
    }
    return lags;
}

} // namespace direct

SignalLagEstimate estimate(const Signal &a, const Signal &b)
{
    return estimateSignalLag(a.times, a.values, b.times, b.values);
}

TEST(SignalLagEstimate, MeasuresADelayInsideTheRange)
{
    const auto a = signal(0, 300'000, 0);
    const auto result = estimate(a, signal(0, 300'000, 120));
    ASSERT_EQ(result.status, SignalLagStatus::measured);
    EXPECT_NEAR(*result.lagMs, 120, 3);
    EXPECT_GE(result.windows, 5);
    EXPECT_EQ(static_cast<int>(result.windowLags.size()), result.windows);
    // The first 150 grid samples are too near the start: the scan resumes 6 after them.
    EXPECT_NEAR(result.windowLags.front().centreMs, (155 + 1500) * 20.0, 1e-9);

    // 420 ms lies beyond the largest lag of 400, so no window may be confident; a wrong lag from
    // inside the range would be worse than none.
    const auto tooLate = estimate(a, signal(0, 300'000, 420));
    EXPECT_EQ(tooLate.status, SignalLagStatus::tooFewActiveWindows);
    EXPECT_EQ(tooLate.windows, 0);
    EXPECT_EQ(tooLate.lagMs, std::nullopt);
}

TEST(SignalLagEstimate, OverlapActivityAndGaps)
{
    // 2999 grid samples of overlap are too few; 3000 run but the margins leave no window.
    EXPECT_EQ(estimate(signal(0, 59'960, 0, 1, 0, 20), signal(0, 59'960, 0, 1, 0, 20)).status, SignalLagStatus::tooLittleOverlap);
    const auto edge = estimate(signal(0, 59'980, 0, 1, 0, 20), signal(0, 59'980, 0, 1, 0, 20));
    EXPECT_EQ(edge.status, SignalLagStatus::tooFewActiveWindows);
    EXPECT_EQ(edge.windows, 0);
    // A single sample has no interval to interpolate over, so the result is the default one.
    EXPECT_EQ(estimate({{0}, {1}}, signal(0, 100'000, 0)), SignalLagEstimate{});

    // A quiet second signal (mean below 30) gives no windows.
    const auto quiet = estimate(signal(0, 300'000, 0), signal(0, 300'000, 120, 1.0, -75));
    EXPECT_EQ(quiet.status, SignalLagStatus::tooFewActiveWindows);
    EXPECT_EQ(quiet.windows, 0);

    // A one-second hole in B skips the windows around it but leaves the rest.
    auto holed = signal(0, 300'000, 120);
    Signal b;
    for (size_t i = 0; i < holed.times.size(); ++i)
        if (holed.times[i] < 150'000 || holed.times[i] > 151'000) {
            b.times.push_back(holed.times[i]);
            b.values.push_back(holed.values[i]);
        }
    const auto withHole = estimate(signal(0, 300'000, 0), b);
    ASSERT_EQ(withHole.status, SignalLagStatus::measured);
    EXPECT_LT(withHole.windows, estimate(signal(0, 300'000, 0), holed).windows);
    // A window reaches 30 s to each side of its centre, and the filter adds 150 samples of 20 ms,
    // or 3000 ms, to that.
    for (const auto &w : withHole.windowLags)
        EXPECT_TRUE(w.centreMs + 30'000 < 150'000 - 3000 || w.centreMs - 30'000 > 151'000 + 3000) << w.centreMs;
}

// A real kart session: position-derived speed against the logged GPS speed, whole and with
// holes cut into it, gives the very numbers of the direct computation.
TEST(SignalLagEstimate, RealSessionMatchesTheDirectForm)
{
    const auto session = AimCsvParser().parse({testing::sampleLog("aim/aim_mychron_kart_sskc_20hz.csv")});
    Signal position, reported;
    for (qsizetype i = 2; i + 2 < session.samples.size(); ++i) {
        const auto &s = session.samples[i];
        const auto &a = session.samples[i - 2];
        const auto &b = session.samples[i + 2];
        if (!s.speedKph || !a.latitude || !b.latitude)
            continue;
        const double dt = double(b.elapsedMs - a.elapsedMs);
        if (dt <= 0)
            continue;
        position.times.push_back(double(s.elapsedMs));
        // Distance between the rows two before and two after, in metres per millisecond; times
        // 3600 gives km/h. For example 4 m in 200 ms is 72 km/h.
        position.values.push_back(haversineMetres(*a.latitude, *a.longitude, *b.latitude, *b.longitude) / dt * 3600);
        reported.times.push_back(double(s.elapsedMs));
        reported.values.push_back(*s.speedKph);
    }
    ASSERT_GT(position.times.size(), 15'000u);
    const auto whole = estimate(position, reported);
    EXPECT_EQ(whole.windowLags, direct::windowLags(position.times, position.values, reported.times, reported.values));
    EXPECT_EQ(whole.status, SignalLagStatus::measured);
    EXPECT_GE(whole.windows, 10);

    Signal holed;
    for (size_t i = 0; i < reported.times.size(); ++i) {
        const double t = reported.times[i] - reported.times.front();
        if ((t < 200'000 || t > 201'000) && (t < 500'000 || t > 530'000)) {
            holed.times.push_back(reported.times[i]);
            // The constant 3 km/h shifts the raw mean but not the filtered signal, so both forms
            // also have to agree on values with an offset.
            holed.values.push_back(reported.values[i] + 3);
        }
    }
    const auto withHoles = estimate(position, holed);
    EXPECT_EQ(withHoles.windowLags, direct::windowLags(position.times, position.values, holed.times, holed.values));
    EXPECT_LT(withHoles.windows, whole.windows);

    // Holes in the first signal, made ahead of the windows a long stretch of rows at a time: a
    // short one and one of several seconds spanning grid row 16384, where one stretch ends.
    Signal cut;
    for (size_t i = 0; i < position.times.size(); ++i) {
        const double t = position.times[i] - position.times.front();
        // Grid row 16384 lies 16384 * 20 = 327'680 ms after the start, inside the second hole. The
        // first hole is 800 ms, just long enough to count as a gap.
        if ((t < 100'000 || t > 100'800) && (t < 325'000 || t > 331'000)) {
            cut.times.push_back(position.times[i]);
            cut.values.push_back(position.values[i]);
        }
    }
    const auto firstHoled = estimate(cut, reported);
    EXPECT_EQ(firstHoled.windowLags, direct::windowLags(cut.times, cut.values, reported.times, reported.values));
    EXPECT_LT(firstHoled.windows, whole.windows);
}

} // namespace
} // namespace quintrel
