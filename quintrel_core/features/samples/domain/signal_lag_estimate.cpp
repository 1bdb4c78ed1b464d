#include "quintrel_core/features/samples/domain/signal_lag_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

struct Grid {
    std::vector<double> values;
    std::vector<std::uint8_t> gaps;
};

Grid resample(const std::vector<double> &times, const std::vector<double> &values, int count, double start)
{
    Grid grid{std::vector<double>(static_cast<size_t>(count)), std::vector<std::uint8_t>(static_cast<size_t>(count), 0)};
    const size_t n = times.size();
    size_t s = 0;
    for (int j = 0; j < count; ++j) {
        const double t = start + kStepMs * j;
        while (s + 2 < n && times[s + 1] < t)
            ++s;
        const double interval = times[s + 1] - times[s];
        if (interval > kGapMs)
            grid.gaps[static_cast<size_t>(j)] = 1;
        if (interval <= 0) {
            grid.values[static_cast<size_t>(j)] = values[s + 1];
        } else {
            const double f = std::clamp((t - times[s]) / interval, 0.0, 1.0);
            grid.values[static_cast<size_t>(j)] = values[s] + (values[s + 1] - values[s]) * f;
        }
    }
    return grid;
}

std::vector<int> unusablePrefix(const std::vector<std::uint8_t> &gapsA, const std::vector<std::uint8_t> &gapsB, int margin)
{
    const size_t n = gapsA.size();
    std::vector<int> forward(n), backward(n);
    for (size_t j = 0; j < n; ++j) {
        const bool gap = gapsA[j] || gapsB[j];
        forward[j] = gap ? 0 : (j == 0 ? 1 : forward[j - 1] + 1);
    }
    for (size_t k = n; k-- > 0;) {
        const bool gap = gapsA[k] || gapsB[k];
        backward[k] = gap ? 0 : (k + 1 == n ? 1 : backward[k + 1] + 1);
    }
    std::vector<int> prefix(n + 1, 0);
    for (size_t j = 0; j < n; ++j)
        prefix[j + 1] = prefix[j] + (std::min(forward[j], backward[j]) <= margin ? 1 : 0);
    return prefix;
}

// The moving average of signalMovingAverage into `out`, with `prefix` as its scratch row: the
// band pass runs four of them over the same length and keeps two rows between them.
void movingAverageInto(const std::vector<double> &values, int window, std::vector<double> &prefix, std::vector<double> &out)
{
    const int count = static_cast<int>(values.size());
    const int half = std::max(window, 1) / 2;
    prefix.resize(static_cast<size_t>(count) + 1);
    prefix[0] = 0.0;
    for (int j = 0; j < count; ++j)
        prefix[static_cast<size_t>(j) + 1] = prefix[static_cast<size_t>(j)] + values[static_cast<size_t>(j)];
    out.resize(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
        const int from = std::max(j - half, 0);
        const int to = std::min(j + half, count - 1);
        out[static_cast<size_t>(j)] = (prefix[static_cast<size_t>(to) + 1] - prefix[static_cast<size_t>(from)]) / (to - from + 1);
    }
}

std::vector<double> bandPass(const std::vector<double> &values)
{
    std::vector<double> prefix;
    std::vector<double> once;
    std::vector<double> fast;
    std::vector<double> slow;
    movingAverageInto(values, 10, prefix, once);
    movingAverageInto(once, 10, prefix, fast);
    movingAverageInto(values, 150, prefix, once);
    movingAverageInto(once, 150, prefix, slow);
    for (size_t j = 0; j < fast.size(); ++j)
        fast[j] -= slow[j];
    return fast;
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

double correlation(const double *a, const WindowSums &sumsA, const double *b)
{
    double sb = 0, sbb = 0, sab = 0;
    for (int j = 0; j < kWindow; ++j) {
        sb += b[j];
        sbb += b[j] * b[j];
        sab += a[j] * b[j];
    }
    const double sa = sumsA.sum;
    const double va = sumsA.squares - sa * sa / kWindow;
    const double vb = sbb - sb * sb / kWindow;
    if (va <= 0 || vb <= 0)
        return -1;
    return (sab - sa * sb / kWindow) / std::sqrt(va * vb);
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
    std::vector<double> prefix;
    std::vector<double> out;
    movingAverageInto(values, window, prefix, out);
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

    const Grid a = resample(timesA, valuesA, length, start);
    const Grid b = resample(timesB, valuesB, length, start);
    const std::vector<int> unusable = unusablePrefix(a.gaps, b.gaps, kMargin);
    const std::vector<double> fa = bandPass(a.values);
    const std::vector<double> fb = bandPass(b.values);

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
            sum += b.values[static_cast<size_t>(j)];
            sumSquares += b.values[static_cast<size_t>(j)] * b.values[static_cast<size_t>(j)];
        }
        const double mean = sum / kWindow;
        const double variance = sumSquares / kWindow - mean * mean;
        if (mean >= 30 && variance >= 64) {
            double r[kCandidates];
            const WindowSums sumsA = windowSums(fa.data() + i);
            for (int k = 0; k < kCandidates; ++k)
                r[k] = correlation(fa.data() + i, sumsA, fb.data() + i + kLo + k);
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
