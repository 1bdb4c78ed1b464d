/*
 * Checks how an optimal lap is joined from the fastest sections of several laps, and the
 * calculations around it. Synthetic loop laps become traces, one trace yields a corner model, and
 * the analyzer cuts the lap on the model's straights and compares section times. The expected
 * figures are recomputed from the analysis's own section times, so the tests hold without fixed
 * lap times. Later tests call the cut selection, braking point and course comparison functions
 * directly with small numbers.
 */
#include "quintrel_core/features/coaching/domain/corner_detector.h"
#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/laps/domain/corner_trace_comparison.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"
#include "quintrel_core/tests/support/corner_circuit.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace std::chrono_literals;
using quintrel::testing::CornerCircuit;

namespace {

// The values at the corners stay at 70, so laps differ only in their five straight speeds and it
// is plain which lap should win where.
CoachingLapTrace loopLap(int number, std::array<double, 5> straightSpeeds)
{
    return quintrel::testing::fourCornerLoop(straightSpeeds, {70, 70, 70, 70}).trace(1.0, number);
}

// Makes a corner model from a single lap by running the car corner detector over it. At least one
// corner has to be found, because the first boundary is then marked as start/finish.
TrackCornerModel modelOf(const CoachingLapTrace &trace)
{
    TrackCornerModel model;
    int index = 0;
    for (const auto &d : CornerDetector::car().detect(trace)) {
        ModelCorner m;
        m.index = ++index;
        m.direction = d.direction;
        m.entryDistance = d.entryDistance;
        m.apexDistance = d.apexDistance;
        m.exitDistance = d.exitDistance;
        model.corners.push_back(m);
    }
    // One boundary goes 20 m past each corner exit, so four corners give four boundaries.
    for (size_t i = 0; i < model.corners.size(); ++i)
        model.boundaries.push_back({{}, model.corners[i].exitDistance + 20, false});
    model.boundaries.front().isStartFinish = true;
    return model;
}

// Lays the laps end to end, each starting where the previous one ended, with durations taken from
// the traces. Laps and traces therefore agree on number and length.
std::vector<SessionLapSummary> lapsOf(const RecordedCoachingLapTraces &traces)
{
    std::vector<SessionLapSummary> laps;
    qint64 start = 0;
    for (const auto &t : traces.traces) {
        const qint64 ms = t.lapDuration.count();
        laps.push_back({t.lapNumber, start, start + ms, ms, SessionLapType::timed, false, std::nullopt});
        start += ms;
    }
    return laps;
}

} // namespace

TEST(SessionOptimalLap, JoinsTheFastestSectionsCutOnStraightsOfTheCornerModel)
{
    RecordedCoachingLapTraces traces;
    // Lap 2 is quickest on the first straight and lap 3 on the fourth, so no lap holds every
    // fastest section and a joined lap has to be quicker than any of them.
    traces.traces = {loopLap(1, {120, 120, 120, 120, 120}), loopLap(2, {140, 118, 120, 110, 110}), loopLap(3, {120, 120, 120, 130, 100})};
    const auto model = modelOf(traces.traces[0]);
    ASSERT_EQ(model.corners.size(), 4u);
    const auto laps = lapsOf(traces);
    // Neither a GPS table nor split lines are given, so the cuts must come from the corner model.
    const auto analysis = SessionOptimalLapAnalyzer().analyze(nullptr, laps, &model, traces, {});
    ASSERT_TRUE(analysis.isAvailable);
    EXPECT_TRUE(analysis.sectorsAreEstimated);
    EXPECT_EQ(analysis.usableLapCount, 3);
    ASSERT_EQ(analysis.sectionCount(), 3);
    ASSERT_EQ(analysis.cutDistances.size(), 2u);
    // A cut is numbered after the section it opens. Section 1 opens at the start of the lap, so
    // the first cut belongs to section 2.
    EXPECT_EQ(analysis.sectorCuts[0].sectionNumber, 2);

    // Every cut sits on a straight, at least 40 m past the corner before it.
    for (double cut : analysis.cutDistances) {
        bool onStraight = false;
        for (size_t i = 0; i + 1 < model.corners.size(); ++i)
            onStraight |= cut >= model.corners[i].exitDistance + 40 && cut <= model.corners[i + 1].entryDistance;
        EXPECT_TRUE(onStraight) << cut;
    }

    const int best = *analysis.bestLapNumber;
    double gains = 0;
    for (const auto &section : analysis.sections) {
        std::optional<std::chrono::microseconds> fastest;
        for (const auto &[lap, times] : analysis.sectionTimesByLap) {
            // Section numbers start at 1 while the times are indexed from 0.
            const auto t = times[section.sectionNumber - 1];
            ASSERT_TRUE(t);
            if (!fastest || *t < *fastest)
                fastest = t;
        }
        EXPECT_EQ(section.fastestTime, fastest);
        EXPECT_EQ(section.bestLapTime, analysis.sectionTimesByLap.at(best)[section.sectionNumber - 1]);
        // A lap is named only where it beats the best lap. Where the best lap is itself the
        // fastest, the field stays empty.
        if (section.gainSeconds > 0)
            EXPECT_NE(section.fastestOnLap, best);
        else
            EXPECT_FALSE(section.fastestOnLap);
        gains += section.gainSeconds;
    }
    // Without a clear gain the checks around this one would pass trivially, even if no sections
    // were joined.
    EXPECT_GT(gains, 0.1);
    EXPECT_NEAR(analysis.potentialGainSeconds, gains, 1e-6);
    // The subtraction is done in microseconds, after the best lap's duration is converted, because
    // gains can be smaller than a millisecond.
    EXPECT_EQ(*analysis.optimalLapDuration, std::chrono::microseconds(*analysis.bestLapDuration)
                                                - std::chrono::microseconds(std::llround(gains * 1e6)));
    const auto summary = optimalLapSummaryForAnalysis(analysis);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->number, 0);
    // The cast drops the part below a millisecond instead of rounding: 61,234,900 microseconds
    // would give 61,234 ms.
    EXPECT_EQ(summary->durationMs, std::chrono::duration_cast<std::chrono::milliseconds>(*analysis.optimalLapDuration).count());
}

TEST(SessionOptimalLap, BestLapFastestEverywhereHasNoGain)
{
    RecordedCoachingLapTraces traces;
    // Lap 2 is quicker on all five straights, so the optimal lap has to equal it exactly, with a
    // gain of zero and not merely a small one.
    traces.traces = {loopLap(1, {110, 110, 110, 110, 110}), loopLap(2, {120, 120, 120, 120, 120})};
    const auto model = modelOf(traces.traces[0]);
    const auto analysis = SessionOptimalLapAnalyzer().analyze(nullptr, lapsOf(traces), &model, traces, {});
    ASSERT_TRUE(analysis.isAvailable);
    EXPECT_EQ(analysis.bestLapNumber, 2);
    EXPECT_EQ(analysis.potentialGainSeconds, 0);
    EXPECT_EQ(*analysis.optimalLapDuration, std::chrono::microseconds(*analysis.bestLapDuration));
    for (const auto &s : analysis.sections)
        EXPECT_FALSE(s.fastestOnLap);
}

TEST(SessionOptimalLap, UnavailableReasons)
{
    RecordedCoachingLapTraces one;
    one.traces = {loopLap(1, {120, 120, 120, 120, 120})};
    const auto model = modelOf(one.traces[0]);
    const SessionOptimalLapAnalyzer analyzer;
    // The GPS table is null in each call of this test, and the last call still succeeds. What
    // yields noGps here is the single usable lap.
    const auto noGps = analyzer.analyze(nullptr, lapsOf(one), &model, one, {});
    EXPECT_FALSE(noGps.isAvailable);
    EXPECT_EQ(noGps.unavailableReason, OptimalLapUnavailableReason::noGps);
    EXPECT_EQ(noGps.usableLapCount, 1);
    EXPECT_FALSE(optimalLapSummaryForAnalysis(noGps));

    RecordedCoachingLapTraces two = one;
    two.traces.push_back(loopLap(2, {120, 120, 120, 120, 120}));
    // With two laps there is enough to compare, and the reason changes to the absent corner model.
    EXPECT_EQ(analyzer.analyze(nullptr, lapsOf(two), nullptr, two, {}).unavailableReason, OptimalLapUnavailableReason::noCornerModel);

    // A lap more than twice as long as the fastest of three is an outlier and never usable.
    RecordedCoachingLapTraces three = one;
    three.traces.push_back(loopLap(2, {30, 30, 30, 30, 30}));
    three.traces.push_back(loopLap(3, {120, 120, 120, 120, 120}));
    const auto outlier = analyzer.analyze(nullptr, lapsOf(three), &model, three, {});
    EXPECT_TRUE(outlier.isAvailable);
    EXPECT_EQ(outlier.usableLapCount, 2);
    EXPECT_FALSE(outlier.sectionTimesByLap.count(2));
}

TEST(SessionOptimalLap, CutsClampIntoStraightsBeforeTheirBrakingLimit)
{
    // A 3,000 m lap whose straights are [400, 700] and [1,900, 2,300].
    auto corner = [](double entry, double exit) {
        ModelCorner c;
        c.entryDistance = entry;
        c.exitDistance = exit;
        c.apexDistance = (entry + exit) / 2;
        return c;
    };
    const std::vector<ModelCorner> corners{corner(200, 400), corner(700, 1900), corner(2300, 2900)};
    std::vector<CornerSegmentBoundary> boundaries(4);
    for (int i = 0; i < 4; ++i)
        boundaries[i].distance = i * 700;
    boundaries[0].isStartFinish = true;
    // Thirds of 3,000 m are 1,000 and 2,000. The first falls inside the corner from 700 to 1,900,
    // so the cut moves back to the nearer straight, at 550, which is 150 m before that corner's
    // entry. The second already lies on a straight and stays.
    const auto cuts = selectSectorBoundaries(boundaries, corners, {}, 3000);
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ(cuts[0], (SectorCut{0, true}));
    EXPECT_DOUBLE_EQ(cuts[1].distance, 550);
    EXPECT_DOUBLE_EQ(cuts[2].distance, 2000);

    // Three boundaries: each is a cut.
    boundaries.pop_back();
    EXPECT_EQ(selectSectorBoundaries(boundaries, corners, {}, 3000).size(), 3u);

    // An 80 m straight gets its middle.
    const auto shortCuts = selectSectorBoundaries({{}, {}, {}, {}}, {corner(0, 960), corner(1040, 2900)}, {}, 3000);
    EXPECT_DOUBLE_EQ(shortCuts.back().distance, 1000);
}

TEST(BrakingPoint, LastPointWithinTwoPercentOfTheWindowPeak)
{
    // The peak is 100, so speeds down to 98 count. 99 at 20 m is the last that does.
    const std::vector<DistanceSpeedSample> profile{{10, 100}, {20, 99}, {30, 50}};
    EXPECT_EQ(brakingPointMetres(profile, 0, 40), 20);
    // Starting at 15 leaves only two samples in the window, and no point is given. The next case
    // has three samples but a peak of zero, which also gives none.
    EXPECT_FALSE(brakingPointMetres(profile, 15, 40));
    EXPECT_FALSE(brakingPointMetres({{10, 0}, {20, 0}, {30, 0}}, 0, 40));
}

TEST(CornerTraceComparison, UnwrapsCoursesAndComparesRotation)
{
    // From 355 to 2 is taken as 7 degrees onwards, not 353 back, hence 362.
    EXPECT_EQ(unwrapCourses({350.0, 355.0, 2.0, 8.0}), (CourseSeries{350.0, 355.0, 362.0, 368.0}));
    // A gap stays a gap, and the next course is unwrapped against the last known one: 355 after 10
    // is 15 degrees back, so -5. A step of exactly 180 is left as it is.
    EXPECT_EQ(unwrapCourses({10.0, std::nullopt, 355.0}), (CourseSeries{10.0, std::nullopt, -5.0}));
    EXPECT_EQ(unwrapCourses({0.0, 180.0}), (CourseSeries{0.0, 180.0}));

    // One lap reports 355 and the other 5 at the start: they share one turn.
    const auto right = cornerRotationOf({355.0, 395.0, 445.0}, {5.0, 45.0, 85.0});
    ASSERT_TRUE(right);
    EXPECT_TRUE(right->clockwise);
    EXPECT_NEAR(right->rotationDegrees, 85, 1e-9);
    EXPECT_NEAR(*right->firstPercents.back(), 100, 1e-9);
    EXPECT_NEAR(*right->secondPercents.front(), 5.0 / 85 * 100, 1e-9);

    // The starts average 90 and the ends 5, a left turn of 85 degrees. The first lap turns 90, so
    // it ends above 100 percent, at about 105.9.
    const auto left = cornerRotationOf({90.0, 60.0, 0.0}, {90.0, 50.0, 10.0});
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->clockwise);
    EXPECT_NEAR(*left->firstPercents.back(), 100 * 90.0 / 85, 1e-9);
    EXPECT_FALSE(cornerRotationOf({10.0, 20.0}, {10.0, 25.0}));
    // The first lap has no course at all, so there is nothing to compare.
    EXPECT_FALSE(cornerRotationOf({std::nullopt}, {10.0}));
}
