/*
 * Checks how far a lap has turned through each corner compared with a base lap, using a synthetic
 * circuit with known corners. The fixture detects the apexes of one lap, lays both laps on a
 * common distance axis and builds one rotation per corner from them. Further tests take away what
 * the build needs, or fill a rotation by hand to pin down how a reading is looked up and
 * interpolated.
 */
#include "quintrel_core/features/laps/domain/lap_comparison_axis.h"
#include "quintrel_core/features/session_playback/domain/corner_speed_markers_for_playback.h"
#include "quintrel_core/features/session_playback/domain/lap_corner_rotation.h"
#include "quintrel_core/features/gps/domain/gps_row_ranges.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quintrel;

namespace {

// Two laps of the four right-hand corners; the second is slower through corner 2.
struct TwoLaps : ::testing::Test {
    quintrel::testing::LoopSession session{{{70, 70, 70, 70}, {70, 55, 70, 70}}};
    SessionPlaybackDataPtr data = SessionPlaybackData::make({.gpsSamples = session.gps->rows()});
    // These references point into session, and data is built from its rows, so session has to stay
    // declared before them.
    const SessionLapSummary &subject = session.laps[0];
    const SessionLapSummary &base = session.laps[1];

    // Each call returns a fresh axis, so a test can spoil its own copy. The length is that of the
    // analysed lap, and reading it requires that lap to have a distance.
    LapComparisonAxis axis() const
    {
        const auto analyzed = LapDeltaReferenceLap::fromGpsSamples(subject, data->gpsSamples());
        const auto reference = LapDeltaReferenceLap::fromGpsSamples(base, data->gpsSamples());
        return {analyzed, reference, *analyzed.totalDistanceMetres(), reference.duration(),
                projectProfileOntoPath(analyzed, reference)};
    }
    std::vector<qint64> apexes() const
    {
        std::vector<qint64> out;
        // Only rows between the subject's start and end go in; otherwise the corners of the second
        // lap would be detected too.
        for (const auto &m : detectCornerSpeedMarkersForPlayback(data, gpsRowsBetween(data->gpsSamples(), subject.startedAtMs, subject.endedAtMs)))
            out.push_back(m.elapsedMs);
        return out;
    }
    std::vector<LapCornerRotation> build(const LapComparisonAxis &a, const std::vector<qint64> &apexTimes) const
    {
        // Both laps come from the same recording. Only one corner name is passed, so the corners
        // after the first stay unnamed.
        return buildLapCornerRotations(apexTimes, a, {QStringLiteral("Hairpin")}, {}, *data, subject, *data, base);
    }
};

} // namespace

TEST_F(TwoLaps, MeasuresEachCornerOfTheLapAgainstTheBase)
{
    const auto a = axis();
    const auto times = apexes();
    ASSERT_EQ(times.size(), 4u);
    const auto rotations = build(a, times);
    ASSERT_EQ(rotations.size(), 4u);
    EXPECT_EQ(rotations[0].cornerName, QStringLiteral("Hairpin"));
    EXPECT_EQ(rotations[1].cornerName, std::nullopt);
    for (size_t i = 0; i < rotations.size(); ++i) {
        const auto &r = rotations[i];
        EXPECT_EQ(r.cornerIndex, int(i));
        EXPECT_TRUE(r.turnsClockwise);
        EXPECT_NEAR(r.totalRotationDegrees, 90, 12) << i;
        EXPECT_LT(r.startFraction, r.apexFraction);
        EXPECT_LT(r.apexFraction, r.endFraction);
        // Samples lie 2 m apart, stored as a fraction of the lap: on a 400 m lap that would be
        // 0.005.
        EXPECT_DOUBLE_EQ(r.sampleStep, 2 / a.analyzedLengthMetres);
        EXPECT_TRUE(r.analyzedSlips.empty());
        // The loop's corners are driven at one speed, so the slowest instant comes early in them.
        EXPECT_GE(r.analyzedPercentAtApex, -5);
        EXPECT_LT(r.analyzedPercentAtApex, 100);
        EXPECT_FALSE(r.analyzedPercents.empty());
    }

    const auto &second = rotations[1];
    const auto approaching = second.readingAt(second.startFraction);
    ASSERT_TRUE(approaching);
    EXPECT_EQ(approaching->phase, LapCornerRotationPhase::approaching);
    const auto turning = second.readingAt(second.apexFraction);
    ASSERT_TRUE(turning);
    EXPECT_EQ(turning->phase, LapCornerRotationPhase::turning);
    EXPECT_GT(turning->analyzedDegrees, 0);
    EXPECT_LT(turning->analyzedDegrees, second.totalRotationDegrees);
    const auto exited = second.readingAt(second.endFraction);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->phase, LapCornerRotationPhase::exited);
    // The window includes both its ends, but just past the end there is no reading.
    EXPECT_FALSE(second.readingAt(second.endFraction + 0.001));

    // On the boundary of two corners the earlier one answers.
    ASSERT_DOUBLE_EQ(rotations[0].endFraction, rotations[1].startFraction);
    const auto at = lapCornerRotationAt(rotations, rotations[1].startFraction);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->first->cornerIndex, 0);
}

TEST_F(TwoLaps, GivesNoRotationsWithoutWhatTheMeasureNeeds)
{
    const auto times = apexes();
    auto noReference = axis();
    noReference.reference.reset();
    EXPECT_TRUE(build(noReference, times).empty());
    // One apex inside the lap, or apexes only on its start and end, make no corner window.
    EXPECT_TRUE(build(axis(), {times[1]}).empty());
    EXPECT_TRUE(build(axis(), {subject.startedAtMs, subject.endedAtMs}).empty());
    // An axis of no usable length would step through its corners forever.
    for (const double length : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // With a step of 2 divided by the length, infinity gives a step of 0 and -5 a step of
        // -0.4, neither of which reaches a corner's end. NaN fails every ordered comparison, so a
        // plain check for zero or less would let it through.
        auto degenerate = axis();
        degenerate.analyzedLengthMetres = length;
        EXPECT_TRUE(build(degenerate, times).empty()) << length;
    }
}

TEST(LapCornerRotationSteps, StraightestCourseIndexPrefersTheEarlierOrTheLaterOnTies)
{
    // A constant course is equally straight everywhere, so only the tie rule decides: the first
    // index by default, the last when the flag is set.
    const CourseSeries flat(10, 5.0);
    EXPECT_EQ(straightestCourseIndex(flat, 0, 9), 0);
    EXPECT_EQ(straightestCourseIndex(flat, 0, 9, true), 9);
    // The course changes by 1 per step at the start and by up to 10 near the end, so index 0 wins,
    // and the empty entry does not stop the search.
    CourseSeries gaps{0.0, 1.0, std::nullopt, 3.0, 4.0, 10.0, 20.0, 30.0};
    EXPECT_EQ(straightestCourseIndex(gaps, 0, 7), 0);
    // Four empty entries leave nothing to choose from.
    EXPECT_EQ(straightestCourseIndex(CourseSeries(4), 0, 3), std::nullopt);
}

TEST(LapCornerRotationSteps, ReadingsHoldTheFirstAndLastFiniteShares)
{
    LapCornerRotation r;
    r.startFraction = 0.1;
    r.endFraction = 0.2;
    r.sampleStep = 0.01;
    // The shares begin at this step of the window, not at its start: share 0 belongs to fraction
    // 0.1 + 2 * 0.01 = 0.12.
    r.entryIndex = 2;
    r.totalRotationDegrees = 90;
    r.analyzedPercents = {std::nullopt, 10.0, 50.0, 100.0, std::nullopt};
    r.referencePercents = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // One step into the window is still before the entry, so the first finite share holds: 10
    // percent of 90 degrees is 9.
    const auto before = r.readingAt(0.11);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->phase, LapCornerRotationPhase::approaching);
    EXPECT_DOUBLE_EQ(before->analyzedDegrees, 9);
    // Without a reference value the reference reads as the analysed lap.
    EXPECT_DOUBLE_EQ(before->referenceDegrees, 9);
    // 0.135 is 3.5 steps in and 1.5 past the entry, halfway between the shares 10 and 50. That
    // gives 30 percent, or 27 degrees.
    const auto middle = r.readingAt(0.135);
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->phase, LapCornerRotationPhase::turning);
    EXPECT_NEAR(middle->analyzedDegrees, 27, 1e-9);
    // The window's end lies beyond the last share, so the last finite one, 100 percent, holds
    // instead of the empty entry after it.
    const auto after = r.readingAt(0.2);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->phase, LapCornerRotationPhase::exited);
    EXPECT_DOUBLE_EQ(after->analyzedDegrees, 90);
    EXPECT_EQ(nameOf(LapCornerRotationPhase::turning), QStringLiteral("LapCornerRotationPhase.turning"));
}
