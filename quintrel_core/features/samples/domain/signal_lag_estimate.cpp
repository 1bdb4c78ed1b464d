#include "quintrel_core/features/samples/domain/signal_lag_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quintrel {
namespace {

constexpr double kStepMs = 20;
constexpr int kMaxGrid = 1'080'000;
constexpr int kWindow = 3000;
constexpr int kHop = 1500;
constexpr int kLo = -5;
constexpr int kHi = 20;
constexpr int kCandidates = kHi - kLo + 1;
constexpr double kGapMs = 500;
constexpr int kMargin = 150;

// Rows of the grid, left uninitialised: every use writes each row before reading it, and a
// zero fill of a fresh allocation costs as much as the pass that follows.
std::unique_ptr<double[]> gridRow(int count)
{
    return std::make_unique_for_overwrite<double[]>(static_cast<size_t>(count) + 1);
}

// The signal on the grid into `values`; marks in `gaps` the rows between samples further apart
// than the gap limit.
void resample(const std::vector<double> &times, const std::vector<double> &values, int count, double start, double *out,
              std::vector<std::uint8_t> &gaps)
{
    const size_t n = times.size();
    size_t s = 0;
    for (int j = 0; j < count; ++j) {
        const double t = start + kStepMs * j;
        while (s + 2 < n && times[s + 1] < t)
            ++s;
        const double interval = times[s + 1] - times[s];
        if (interval > kGapMs)
            gaps[static_cast<size_t>(j)] = 1;
        if (interval <= 0) {
            out[j] = values[s + 1];
        } else {
            const double f = std::clamp((t - times[s]) / interval, 0.0, 1.0);
            out[j] = values[s] + (values[s + 1] - values[s]) * f;
        }
    }
}

std::vector<int> unusablePrefix(const std::vector<std::uint8_t> &gaps, int margin)
{
    const size_t n = gaps.size();
    std::vector<int> backward(n);
    for (size_t k = n; k-- > 0;)
        backward[k] = gaps[k] ? 0 : (k + 1 == n ? 1 : backward[k + 1] + 1);
    std::vector<int> prefix(n + 1, 0);
    int forward = 0;
    for (size_t j = 0; j < n; ++j) {
        forward = gaps[j] ? 0 : forward + 1;
        prefix[j + 1] = prefix[j] + (std::min(forward, backward[j]) <= margin ? 1 : 0);
    }
    return prefix;
}

// sums[j] = values[0] + ... + values[j - 1], added in that order.
void prefixSums(const double *values, int count, double *sums)
{
    sums[0] = 0.0;
    for (int j = 0; j < count; ++j)
        sums[j + 1] = sums[j] + values[j];
}

// The mean of the values within half rows on either side (fewer at the ends) from their prefix
// sums, handed to store(row, mean).
template <typename Store>
void windowMeans(const double *sums, int count, int half, Store store)
{
    const auto clamped = [&](int j) {
        const int from = std::max(j - half, 0);
        const int to = std::min(j + half, count - 1);
        store(j, (sums[to + 1] - sums[from]) / (to - from + 1));
    };
    // Inside the ends every mean spans the full window: one divisor, a loop the compiler vectorises.
    const int innerFrom = std::min(half, count);
    const int innerTo = std::max(innerFrom, count - half);
    for (int j = 0; j < innerFrom; ++j)
        clamped(j);
    const double span = 2 * half + 1;
    for (int j = innerFrom; j < innerTo; ++j)
        store(j, (sums[j + half + 1] - sums[j - half]) / span);
    for (int j = innerTo; j < count; ++j)
        clamped(j);
}

int halfWindow(int window) { return std::max(window, 1) / 2; }

// The 10-row moving average applied twice minus the 150-row one applied twice, into `out`;
// `sums` (count + 1 rows) and `scratch` are working rows.
void bandPass(const double *values, int count, double *sums, double *scratch, double *out)
{
    const auto assignTo = [](double *row) { return [row](int j, double mean) { row[j] = mean; }; };
    prefixSums(values, count, sums);
    windowMeans(sums, count, halfWindow(150), assignTo(scratch));
    windowMeans(sums, count, halfWindow(10), assignTo(out));
    prefixSums(out, count, sums);
    windowMeans(sums, count, halfWindow(10), assignTo(out));
    prefixSums(scratch, count, sums);
    windowMeans(sums, count, halfWindow(150), [out](int j, double mean) { out[j] -= mean; });
}

// The sums of one window of a signal, shared by every candidate lag set against it.
struct WindowSums {
    double sum = 0;
    double squares = 0;
};

WindowSums windowSums(const double *a)
{
    WindowSums out;
    for (int j = 0; j < kWindow; ++j) {
        out.sum += a[j];
        out.squares += a[j] * a[j];
    }
    return out;
}

// Two adjacent candidates' running sums in one register.
using Pair = double __attribute__((vector_size(16)));

Pair loadPair(const double *at)
{
    Pair out;
    std::memcpy(&out, at, sizeof out);
    return out;
}

// The sums for candidates [2 * first, 2 * (first + Pairs)): each sum adds its terms in window
// order, so the results equal one candidate at a time; the candidates share the loads of b and
// their sums run side by side.
template <int Pairs>
void candidateSums(const double *a, const double *b, int first, double *sb, double *sbb, double *sab)
{
    Pair sum[Pairs] = {}, squares[Pairs] = {}, products[Pairs] = {};
    const double *from = b + 2 * first;
    for (int j = 0; j < kWindow; ++j) {
        const double aj = a[j];
        const Pair av = {aj, aj};
        for (int p = 0; p < Pairs; ++p) {
            const Pair v = loadPair(from + j + 2 * p);
            sum[p] += v;
            squares[p] += v * v;
            products[p] += av * v;
        }
    }
    for (int p = 0; p < Pairs; ++p) {
        for (int lane = 0; lane < 2; ++lane) {
            const int k = 2 * (first + p) + lane;
            sb[k] = sum[p][lane];
            sbb[k] = squares[p][lane];
            sab[k] = products[p][lane];
        }
    }
}

// The correlation of window a with the windows of b starting at b, b + 1, ... b + kCandidates - 1.
void correlations(const double *a, const WindowSums &sumsA, const double *b, double (&r)[kCandidates])
{
    static_assert(kCandidates == 26);
    double sb[kCandidates], sbb[kCandidates], sab[kCandidates];
    for (int first = 0; first < 12; first += 2)
        candidateSums<2>(a, b, first, sb, sbb, sab);
    candidateSums<1>(a, b, 12, sb, sbb, sab);
    const double sa = sumsA.sum;
    const double va = sumsA.squares - sa * sa / kWindow;
    for (int k = 0; k < kCandidates; ++k) {
        const double vb = sbb[k] - sb[k] * sb[k] / kWindow;
        r[k] = va <= 0 || vb <= 0 ? -1 : (sab[k] - sa * sb[k] / kWindow) / std::sqrt(va * vb);
    }
}

} // namespace

QString toString(SignalLagStatus status)
{
    switch (status) {
    case SignalLagStatus::measured: return QStringLiteral("SignalLagStatus.measured");
    case SignalLagStatus::tooLittleOverlap: return QStringLiteral("SignalLagStatus.tooLittleOverlap");
    case SignalLagStatus::tooFewActiveWindows: return QStringLiteral("SignalLagStatus.tooFewActiveWindows");
    }
    return {};
}

std::vector<double> signalMovingAverage(const std::vector<double> &values, int window)
{
    const int count = static_cast<int>(values.size());
    std::vector<double> sums(static_cast<size_t>(count) + 1);
    std::vector<double> out(static_cast<size_t>(count));
    prefixSums(values.data(), count, sums.data());
    windowMeans(sums.data(), count, halfWindow(window), [&out](int j, double mean) { out[static_cast<size_t>(j)] = mean; });
    return out;
}

SignalLagEstimate estimateSignalLag(const std::vector<double> &timesA, const std::vector<double> &valuesA,
                                    const std::vector<double> &timesB, const std::vector<double> &valuesB)
{
    const SignalLagEstimate tooLittle{};
    if (timesA.size() <= 1 || timesB.size() <= 1 || valuesA.size() != timesA.size() || valuesB.size() != timesB.size())
        return tooLittle;
    const double start = std::max(timesA.front(), timesB.front());
    const double end = std::min(timesA.back(), timesB.back());
    int length = start < end ? static_cast<int>(std::min<double>(std::trunc((end - start) / kStepMs) + 1, kMaxGrid)) : 0;
    if (length < kWindow)
        return tooLittle;

    std::vector<std::uint8_t> gaps(static_cast<size_t>(length), 0);
    const auto values = gridRow(length);
    const auto sums = gridRow(length);
    const auto scratch = gridRow(length);
    const auto fa = gridRow(length);
    const auto fb = gridRow(length);
    resample(timesA, valuesA, length, start, values.get(), gaps);
    bandPass(values.get(), length, sums.get(), scratch.get(), fa.get());
    // The grid row of B stays: its raw level decides which windows are driven.
    resample(timesB, valuesB, length, start, values.get(), gaps);
    bandPass(values.get(), length, sums.get(), scratch.get(), fb.get());
    const std::vector<int> unusable = unusablePrefix(gaps, kMargin);
    const double *rawB = values.get();

    std::vector<SignalLagWindow> lags;
    for (int i = -kLo; i + kHi + kWindow <= length;) {
        const int from = i + kLo;
        const int to = i + kHi + kWindow - 1;
        if (unusable[static_cast<size_t>(to) + 1] - unusable[static_cast<size_t>(from)] > 0) {
            int u = to;
            while (unusable[static_cast<size_t>(u) + 1] == unusable[static_cast<size_t>(u)])
                --u;
            i = u + 6;
            continue;
        }
        double sum = 0, sumSquares = 0;
        for (int j = i; j < i + kWindow; ++j) {
            sum += rawB[j];
            sumSquares += rawB[j] * rawB[j];
        }
        const double mean = sum / kWindow;
        const double variance = sumSquares / kWindow - mean * mean;
        if (mean >= 30 && variance >= 64) {
            double r[kCandidates];
            const WindowSums sumsA = windowSums(fa.get() + i);
            correlations(fa.get() + i, sumsA, fb.get() + i + kLo, r);
            int best = 0;
            for (int k = 1; k < kCandidates; ++k)
                if (r[k] > r[best])
                    best = k;
            if (best != 0 && best != kCandidates - 1 && r[best] >= 0.97) {
                const double denominator = r[best - 1] - 2 * r[best] + r[best + 1];
                const double u = denominator == 0 ? 0 : (r[best - 1] - r[best + 1]) * 0.5 / denominator;
                lags.push_back({(i + kHop) * kStepMs + start, (kLo + best + u) * kStepMs});
            }
        }
        i += kHop;
    }

    SignalLagEstimate out;
    out.windows = static_cast<int>(lags.size());
    if (lags.size() < 2) {
        out.status = SignalLagStatus::tooFewActiveWindows;
        return out;
    }
    std::vector<double> sorted;
    double total = 0;
    for (const auto &w : lags) {
        sorted.push_back(w.lagMs);
        total += w.lagMs;
    }
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    out.lagMs = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    out.minWindowLagMs = sorted.front();
    out.maxWindowLagMs = sorted.back();
    const double mean = total / static_cast<double>(n);
    double squares = 0;
    for (double lag : sorted)
        squares += (lag - mean) * (lag - mean);
    out.windowLagSpreadMs = std::sqrt(squares / static_cast<double>(n));
    out.status = SignalLagStatus::measured;
    out.windowLags = std::move(lags);
    return out;
}

} // namespace quintrel
