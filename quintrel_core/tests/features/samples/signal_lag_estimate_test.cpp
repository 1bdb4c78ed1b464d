#include "quintrel_core/features/samples/domain/signal_lag_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quintrel {
namespace {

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
        s.values.push_back(offset + scale * speedAt(t - delayMs));
    }
    return s;
}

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
    for (const auto &w : withHole.windowLags)
        EXPECT_TRUE(w.centreMs + 30'000 < 150'000 - 3000 || w.centreMs - 30'000 > 151'000 + 3000) << w.centreMs;
}

TEST(SignalLagEstimate, MovingAverageEnds)
{
    EXPECT_EQ(signalMovingAverage({1, 2, 3, 4, 5}, 2), (std::vector<double>{1.5, 2, 3, 4, 4.5}));
    EXPECT_EQ(signalMovingAverage({4, 8}, 0), (std::vector<double>{4, 8}));
}

} // namespace
} // namespace quintrel
