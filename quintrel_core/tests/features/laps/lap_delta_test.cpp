/*
 * Checks the path of a delta value from reference profile to display. A profile turns distance
 * into elapsed time and back, the calculator subtracts the reference's time from the lap's, the
 * display filter smooths the result and the publisher holds it for a short while. Traces apply the
 * same comparison to a finished lap and turn it into a chart series, and the clock supplies
 * elapsed time from receiver and sample times. Filter, publisher and clock keep state between
 * calls, so the order of calls within a test is part of what it checks.
 */
#include "quintrel_core/features/laps/domain/lap_delta_display_filter.h"
#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"
#include "quintrel_core/features/laps/domain/lap_delta_trace.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Points have no coordinates here, and without durationMs the lap has no stored duration, so
// lookups must rely on the last point.
LapDeltaReferenceLap profile(std::vector<std::pair<double, qint64>> distanceAndMs, bool reachesEnd = true,
                             std::optional<qint64> durationMs = std::nullopt)
{
    LapDeltaReferenceLap lap;
    for (auto [d, ms] : distanceAndMs)
        lap.points.push_back({d, milliseconds(ms), std::nullopt, std::nullopt});
    lap.startsAtLapStart = true;
    lap.reachesLapEnd = reachesEnd;
    if (durationMs)
        lap.lapDuration = milliseconds(*durationMs);
    return lap;
}

SessionLapSummary deltaLap(qint64 startMs, qint64 endMs, SessionLapType type = SessionLapType::timed)
{
    SessionLapSummary s;
    s.number = 1;
    s.startedAtMs = startMs;
    s.endedAtMs = endMs;
    s.durationMs = endMs - startMs;
    s.type = type;
    return s;
}

TEST(LapDeltaReferenceLap, LooksUpElapsedAndDistance)
{
    // Two points at 100 m stand for a second without movement. Beyond them interpolation starts
    // from the later one: 200 m is halfway from 11000 to 21000, which is 16000.
    const auto p = profile({{0, 0}, {100, 10000}, {100, 11000}, {300, 21000}}, true, 25000);
    EXPECT_EQ(p.elapsedAtDistance(-5), milliseconds(0));
    EXPECT_EQ(p.elapsedAtDistance(50), milliseconds(5000));
    EXPECT_EQ(p.elapsedAtDistance(100), milliseconds(10000)); // the first point reaching it
    EXPECT_EQ(p.elapsedAtDistance(200), milliseconds(16000));
    EXPECT_EQ(p.elapsedAtDistance(301), milliseconds(25000)); // beyond the end: the stored duration
    EXPECT_EQ(p.distanceAtElapsed(milliseconds(10500)), 100);
    EXPECT_EQ(p.distanceAtElapsed(milliseconds(16000)), 200);
    EXPECT_EQ(p.distanceAtElapsed(milliseconds(30000)), 300);
    EXPECT_EQ(*p.duration(), milliseconds(25000));

    // A profile that stops short of the lap end gives no answer past its last point, where a
    // complete one would use its duration or its final distance.
    const auto partial = profile({{0, 0}, {100, 10000}}, false);
    EXPECT_FALSE(partial.elapsedAtDistance(101));
    EXPECT_FALSE(partial.distanceAtElapsed(milliseconds(10001)));
    EXPECT_EQ(*partial.duration(), milliseconds(10000));

    LapDeltaReferenceLap late = profile({{0, 0}, {100, 10000}});
    // Without the lap start elapsed times have no known zero, so even a distance inside the points
    // gets no answer.
    late.startsAtLapStart = false;
    EXPECT_FALSE(late.elapsedAtDistance(50));
    EXPECT_FALSE(LapDeltaReferenceLap{}.duration());
    EXPECT_FALSE(profile({{0, 0}}).hasPositions());
    EXPECT_FALSE(profile({{0, 0}, {1, 1}}).hasPositions());
}

TEST(LapDeltaReferenceLap, ComparesAndPicksBetterReferences)
{
    const auto ref = profile({{0, 0}, {100, 10000}});
    // The reference passes 50 m at 5000 ms, so 5500 is half a second behind. Positive deltas mean
    // slower than the reference.
    const auto delta = LapDeltaCalculator::compareAtDistance(milliseconds(5500), &ref, 50);
    ASSERT_TRUE(delta);
    EXPECT_NEAR(delta->deltaSeconds(), 0.5, 1e-12);
    EXPECT_EQ(delta->referenceDuration, milliseconds(10000));
    EXPECT_FALSE(LapDeltaCalculator::compareAtDistance(milliseconds(1), nullptr, 0));

    const microseconds best = milliseconds(60000);
    EXPECT_TRUE(isBetterDeltaReferenceLap(std::nullopt, best, 1, true));
    EXPECT_FALSE(isBetterDeltaReferenceLap(std::nullopt, best, 1, false));
    EXPECT_TRUE(isBetterDeltaReferenceLap(best, best - microseconds(1), 1, true));
    EXPECT_FALSE(isBetterDeltaReferenceLap(best, best, 1, true));
    // On equal times the lower lap number wins, 1 against 2 but not 3 against 2. When the current
    // number is not given, a tie leaves the current reference in place. A false fourth argument
    // refuses the candidate even when there is no reference yet.
    EXPECT_TRUE(isBetterDeltaReferenceLap(best, best, 1, true, 2));
    EXPECT_FALSE(isBetterDeltaReferenceLap(best, best, 3, true, 2));
}

TEST(LapDeltaDisplayFilter, SmoothsAndRestarts)
{
    LapDeltaDisplayFilter filter;
    EXPECT_EQ(filter.updateValue(milliseconds(0), milliseconds(0), 0), 0);
    // The weight is 1 - exp(-dt / 0.5 s). For a step of 100 ms that is about 0.18 of the way to
    // the new value.
    EXPECT_NEAR(filter.updateValue(milliseconds(100), milliseconds(100), 1), 1 - std::exp(-0.2), 1e-12);

    LapDeltaDisplayFilter paused;
    paused.updateValue(milliseconds(0), milliseconds(0), 0);
    // After a pause of two seconds the value is taken over whole; smoothing across it would have
    // given about 0.98.
    EXPECT_EQ(paused.updateValue(milliseconds(2000), milliseconds(2000), 1), 1);

    LapDeltaDisplayFilter newLap;
    newLap.updateValue(milliseconds(90000), milliseconds(90000), 3);
    EXPECT_EQ(newLap.updateValue(milliseconds(100), milliseconds(90100), -1), -1); // lap elapsed went back
    // NaN is passed on but must not stay in the filter's state, or the results after it would be
    // NaN too. The next number therefore starts afresh.
    EXPECT_TRUE(std::isnan(newLap.updateValue(milliseconds(200), milliseconds(90200), std::nan(""))));
    EXPECT_EQ(newLap.updateValue(milliseconds(300), milliseconds(90300), 2), 2);
}

TEST(LapDeltaDisplayFilter, KeepsTheReferenceInsideItsLap)
{
    LapDeltaDisplayFilter filter;
    // The raw delta would put the reference at 82 s of an 80 s lap.
    const auto over = filter.update(LapDelta{milliseconds(81000), milliseconds(82000), milliseconds(80000), 0}, milliseconds(1));
    EXPECT_EQ(over->referenceElapsed, milliseconds(80000));
    EXPECT_NEAR(over->deltaSeconds(), 1, 1e-12);
    // Without this the second value would be smoothed with the first one.
    filter.clear();
    const auto under = filter.update(LapDelta{milliseconds(1000), milliseconds(-500), milliseconds(80000), 0}, milliseconds(1));
    EXPECT_EQ(under->referenceElapsed, milliseconds(0));
    EXPECT_FALSE(filter.update(std::nullopt, milliseconds(2)));

    // The reference already shows 300 ms at distance zero, so a lap seeded at its start begins 0.3
    // s ahead rather than at zero.
    const auto ref = profile({{0, 300}, {100, 10000}});
    LapDeltaDisplayFilter seeded;
    const auto seed = seedLapStartDelta(seeded, milliseconds(5000), &ref);
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->referenceElapsed, milliseconds(300));
    EXPECT_NEAR(seed->deltaSeconds(), -0.3, 1e-12);
    EXPECT_FALSE(seedLapStartDelta(seeded, milliseconds(6000), nullptr));
}

TEST(LapDeltaPublisher, HoldsAValueFor200Ms)
{
    const auto ref = profile({{0, 0}, {1000, 100000}});
    LapDeltaPublisher publisher;
    const auto first = publisher.update(milliseconds(1000), &ref, milliseconds(1000), 10);
    ASSERT_TRUE(first);
    // The raw delta has moved from 0 to 0.65 s by now, but only 150 ms have passed, so the earlier
    // result comes back unchanged.
    EXPECT_EQ(publisher.update(milliseconds(1150), &ref, milliseconds(1150), 5), first);
    // Exactly 200 ms after the first value the hold is over and a new one is published.
    const auto later = publisher.update(milliseconds(1200), &ref, milliseconds(1200), 5);
    ASSERT_TRUE(later);
    EXPECT_NE(later, first);
    // Losing the reference takes effect at once, although the last value is only 100 ms old.
    EXPECT_FALSE(publisher.update(milliseconds(1300), nullptr, milliseconds(1300), 5));
}

TEST(LapDeltaTrace, BuildsFromProfilesAndLooksUp)
{
    // The lap runs 1 s behind the reference for its whole second half.
    const auto reference = profile({{0, 0}, {500, 20000}, {1000, 40000}}, true, 40000);
    const auto lapProfile = profile({{0, 0}, {500, 20000}, {1000, 41000}}, true, 41000);
    // Elapsed times are shifted by the lap start of 10000 into session time, giving points at
    // 10000, 30000 and 51000.
    const auto trace = LapDeltaTrace::fromProfiles(lapProfile, deltaLap(10000, 51000), reference);
    ASSERT_TRUE(trace);
    ASSERT_EQ(trace->points.size(), 3u);
    EXPECT_EQ(trace->points[2].sessionMs, 51000);
    EXPECT_NEAR(trace->points[2].deltaSeconds, 1, 1e-12);
    EXPECT_TRUE(trace->endsAtLapEnd);
    EXPECT_EQ(trace->referenceDuration, milliseconds(40000));

    EXPECT_FALSE(trace->deltaAt(9999));
    EXPECT_EQ(trace->deltaAt(30000), 0);
    EXPECT_EQ(trace->deltaAt(51000), 1);
    // 40500 is midway between the points at 30000 and 51000, hence half of the final delta. Past
    // the last point the final value is kept.
    EXPECT_NEAR(*trace->interpolatedDeltaAt(40500), 0.5, 1e-12);
    EXPECT_EQ(trace->interpolatedDeltaAt(60000), 1);

    // The smoothed trace keeps the true final delta at the lap end.
    const LapDeltaTrace smoothed = trace->toDisplaySmoothed();
    EXPECT_TRUE(smoothed.isDisplaySmoothed);
    EXPECT_NEAR(smoothed.points.back().deltaSeconds, 1, 1e-12);
    EXPECT_EQ(smoothed.displayDeltaAt(51000), trace->displayDeltaAt(51000));

    // A lap without duration and a reference with a single point give no trace.
    EXPECT_FALSE(LapDeltaTrace::fromProfiles(lapProfile, deltaLap(0, 0), reference));
    EXPECT_FALSE(LapDeltaTrace::fromProfiles(lapProfile, deltaLap(10000, 51000), profile({{0, 0}})));
}

TEST(LapDeltaTrace, ChartSeriesIsSymmetricAroundZero)
{
    LapDeltaTrace small;
    small.points = {{0, -0.04}, {100, 0.03}};
    small.isDisplaySmoothed = true;
    const auto series = small.toTraceSeries();
    EXPECT_EQ(series.kind, TelemetryTraceKind::delta);
    EXPECT_EQ(series.downsampleStrategy, TraceDownsampleStrategy::average);
    // The range never shrinks below 0.1 either way, so deltas of a few hundredths do not fill the
    // chart. Larger ones widen both sides equally, and an empty trace still has a range with some
    // height.
    EXPECT_EQ(series.minValue, -0.1);
    EXPECT_EQ(series.maxValue, 0.1);
    EXPECT_EQ(series.points->size(), 2u);

    LapDeltaTrace large = small;
    large.points.push_back({200, 1.5});
    EXPECT_EQ(large.toTraceSeries().minValue, -1.5);
    EXPECT_EQ(LapDeltaTrace{}.toTraceSeries().maxValue, 0.1);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// State builds up from call to call: the first receiver time is tied to the elapsed time given
// with it, and later ones are measured from that anchor.
TEST(LapDeltaClock, FollowsTheReceiverClockWithoutGoingBack)
{
    LapDeltaClock clock;
    EXPECT_EQ(clock.lapElapsed(1000, milliseconds(0)), milliseconds(0));
    // Within 1.5 s of the sample clock, the earlier of the two readings is taken.
    EXPECT_EQ(clock.lapElapsed(1100, milliseconds(130)), milliseconds(100));
    // A receiver running 2 s ahead re-anchors on the sample clock.
    EXPECT_EQ(clock.lapElapsed(3300, milliseconds(200)), milliseconds(200));
    // A time going back is held at the previous value.
    EXPECT_EQ(clock.lapElapsed(std::nullopt, milliseconds(150)), milliseconds(200));
    // Time moves on again as soon as the sample clock passes the held 200 ms.
    EXPECT_EQ(clock.lapElapsed(std::nullopt, milliseconds(250)), milliseconds(250));

    // The time of week restarting counts as the following week and keeps the anchor.
    LapDeltaClock week;
    // A week has 604800000 ms, so the step to 50 is 150 ms. From the anchor at 1000 that makes
    // 1150, which is earlier than the sample clock's 1200.
    week.lapElapsed(604799900, milliseconds(1000));
    EXPECT_EQ(week.lapElapsed(50, milliseconds(1200)), milliseconds(1150));
    // Resetting forgets the 1150 already reported; otherwise the next reading would be held there.
    // A negative time then becomes zero.
    week.reset();
    EXPECT_EQ(week.lapElapsed(std::nullopt, milliseconds(-5)), milliseconds(0));
}

} // namespace
} // namespace quintrel
