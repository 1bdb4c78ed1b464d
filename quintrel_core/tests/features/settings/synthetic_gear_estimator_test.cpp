/*
 * Feeds rpm and speed samples to an estimator that works out the gear from their ratio, and checks
 * when it takes, holds, changes or drops a gear. The estimator keeps state between calls, so
 * sample order matters and each scenario builds its own instance. The later tests leave learning
 * switched on and follow the profile as it is created, refined or shifted by one gear.
 */
#include "quintrel_core/features/settings/domain/synthetic_gear_estimator.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using Ratios = SyntheticGearProfile::GearMap<double>;

// Ratios are rpm per km/h and fall as the gear rises: at 60, 3000 rpm means 50 km/h. The second
// map holds sample counts, empty here.
const SyntheticGearProfile kSixSpeed(Ratios{{1, 120.0}, {2, 80.0}, {3, 60.0}, {4, 48.0}, {5, 40.0}, {6, 34.0}}, {}, {});

// A sample at the given ratio; speed follows from rpm.
std::optional<int> feed(SyntheticGearEstimator &estimator, double ratio, qint64 rpm)
{
    return estimator.estimate(rpm, static_cast<double>(rpm) / ratio).gear;
}

TEST(SyntheticGearEstimator, ValidityLimits)
{
    struct Case {
        qint64 rpm;
        double speed;
        int maxRpm;
        bool valid;
    };
    // The rows bracket the limits: speed 9.9 fails and 10 passes, and the rpm ceiling is 500 above
    // the maximum, so 8500 passes and 8501 fails. A maximum of 0 gives the same ceiling as 8000.
    const Case cases[] = {
        {1000, 9.9, 8000, false}, {899, 20, 8000, false}, {1000, 10, 8000, true},
        {8500, 85, 8000, true},   {8501, 85, 8000, false}, {8500, 85, 0, true}, {8501, 85, 0, false},
    };
    for (const auto &c : cases) {
        // The single gear is given the sample's own ratio, so a missing gear can only come from
        // the validity check.
        const SyntheticGearProfile single(Ratios{{1, c.rpm / c.speed}}, {}, {});
        SyntheticGearEstimator estimator(6, c.maxRpm, single, false);
        EXPECT_EQ(estimator.estimate(c.rpm, c.speed).gear.has_value(), c.valid) << c.rpm << " " << c.speed << " " << c.maxRpm;
    }
    SyntheticGearEstimator estimator(6, 8000, kSixSpeed, false);
    EXPECT_EQ(estimator.estimate(std::nullopt, 50.0).gear, std::nullopt);
    EXPECT_EQ(estimator.estimate(3000, std::nullopt).gear, std::nullopt);
}

TEST(SyntheticGearEstimator, ForgetsAfterSixInvalidSamples)
{
    for (int invalid : {5, 6}) {
        SyntheticGearEstimator estimator(6, 8000, kSixSpeed, false);
        ASSERT_EQ(feed(estimator, 60, 3000), 3);
        for (int i = 0; i < invalid; ++i)
            estimator.estimate(3000, 5.0);
        // 100 fits no gear, lying between 80 and 120, so the reply shows whether gear 3 is still
        // remembered after the invalid run.
        EXPECT_EQ(feed(estimator, 100, 3000), invalid == 5 ? std::optional(3) : std::nullopt) << invalid;
    }
}

TEST(SyntheticGearEstimator, ForgetsAfterThirtyUnmatchedSamples)
{
    SyntheticGearEstimator estimator(6, 8000, kSixSpeed, false);
    ASSERT_EQ(feed(estimator, 60, 3000), 3);
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(feed(estimator, 100, 3000), 3);
    EXPECT_EQ(feed(estimator, 100, 3000), std::nullopt);
}

TEST(SyntheticGearEstimator, GearChangesNeedThreeConfirmations)
{
    SyntheticGearEstimator estimator(6, 8000, kSixSpeed, false);
    // With no gear held, the first match is taken at once; the later move to 4 needs three samples
    // in a row.
    EXPECT_EQ(feed(estimator, 60, 3000), 3);
    EXPECT_EQ(feed(estimator, 48, 3000), 3);
    EXPECT_EQ(feed(estimator, 48, 3000), 3);
    EXPECT_EQ(feed(estimator, 48, 3000), 4);

    SyntheticGearEstimator restarted(6, 8000, kSixSpeed, false);
    feed(restarted, 60, 3000);
    // The 80 breaks the run, so the first 48 no longer counts and gear 4 comes with the third of
    // the last three.
    const std::vector<double> ratios = {48, 80, 48, 48, 48};
    std::vector<std::optional<int>> gears;
    for (double r : ratios)
        gears.push_back(feed(restarted, r, 3000));
    EXPECT_EQ(gears, (std::vector<std::optional<int>>{3, 3, 3, 3, 4}));
}

TEST(SyntheticGearEstimator, RefusesWeakOrCrowdedUpshifts)
{
    // 1400 rpm is not strong evidence: an upshift is refused, a downshift goes through.
    SyntheticGearEstimator weak(6, 8000, kSixSpeed, false);
    feed(weak, 60, 3000);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(feed(weak, 48, 1400), 3);
    feed(weak, 80, 1400);
    feed(weak, 80, 1400);
    EXPECT_EQ(feed(weak, 80, 1400), 2);

    // Gear 4 only 10 % below gear 3 is refused even with strong evidence.
    const SyntheticGearProfile crowded(Ratios{{3, 50.0}, {4, 45.0}}, {}, {});
    SyntheticGearEstimator estimator(6, 8000, crowded, false);
    EXPECT_EQ(feed(estimator, 50, 3000), 3);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(feed(estimator, 45, 3000), 3);

    // After a standstill, without a gear and strong evidence, only first gear is taken.
    SyntheticGearEstimator launch(6, 8000, kSixSpeed, false);
    launch.estimate(800, 0.0);
    EXPECT_EQ(feed(launch, 60, 1400), std::nullopt);
    EXPECT_EQ(feed(launch, 120, 1400), 1);
}

TEST(SyntheticGearEstimator, EmptyProfileLearnsFirstGearOnlyAfterAStandstill)
{
    SyntheticGearEstimator fixed(6, 8000, SyntheticGearProfile(), false);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(fixed.estimate(800 + 60 * i, 15.0 + i).gear, std::nullopt);

    // Learning is on by default. Twenty samples at a steady 120 still teach nothing, because no
    // standstill came first.
    SyntheticGearEstimator estimator(6, 8000, SyntheticGearProfile());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(estimator.estimate(qint64(120 * (15 + i)), 15.0 + i).gear, std::nullopt);
    EXPECT_TRUE(estimator.profile().isEmpty());

    // After the standstill the same kind of samples count as a launch, and the eighth yields gear
    // 1.
    estimator.estimate(800, 0.0);
    std::vector<std::optional<int>> gears;
    for (int i = 0; i < 8; ++i)
        gears.push_back(estimator.estimate(qint64(120 * (15 + i)), 15.0 + i).gear);
    EXPECT_EQ(gears.back(), 1);
    EXPECT_EQ(gears[6], std::nullopt);
    EXPECT_DOUBLE_EQ(*estimator.profile().rpmPerKphFor(1), 120.0);
    EXPECT_FALSE(estimator.ladderMoved());
}

TEST(SyntheticGearEstimator, RefinesRecognisedGearsButNotMatureOnes)
{
    SyntheticGearEstimator learning(6, 8000, kSixSpeed);
    feed(learning, 62, 3000);
    EXPECT_GT(*learning.profile().rpmPerKphFor(3), 60.0);
    EXPECT_EQ(learning.profile().sessionCountFor(3), 1);

    // Gear 3 already has 1500 samples, so 62 is still recognised but the profile stays equal to
    // the one passed in.
    const SyntheticGearProfile mature(Ratios{{1, 120.0}, {2, 80.0}, {3, 60.0}}, {{3, 1500}}, {{3, 3}});
    SyntheticGearEstimator frozen(6, 8000, mature);
    EXPECT_EQ(feed(frozen, 62, 3000), 3);
    EXPECT_EQ(frozen.profile(), mature);
}

TEST(SyntheticGearEstimator, InsertsAMissedFirstGearFromLaunchEvidence)
{
    // The ladder was learned one slot high: launches run at a ratio well above "first" gear.
    const SyntheticGearProfile high(Ratios{{1, 80.0}, {2, 60.0}, {3, 48.0}, {4, 40.0}}, {{1, 20}}, {{1, 1}});
    SyntheticGearEstimator estimator(6, 8000, high);
    estimator.estimate(800, 0.0);
    std::vector<std::optional<int>> gears;
    for (int i = 0; i < 12; ++i)
        gears.push_back(estimator.estimate(qint64(120 * (15 + i)), 15.0 + i).gear);
    EXPECT_EQ(gears[10], std::nullopt);
    EXPECT_EQ(gears[11], 1);
    EXPECT_TRUE(estimator.ladderMoved());
    EXPECT_EQ(estimator.profile().rpmPerKphFor(1), 120.0);
    // The old first gear moves to slot 2 and takes its 20 samples along.
    EXPECT_EQ(estimator.profile().rpmPerKphFor(2), 80.0);
    EXPECT_EQ(estimator.profile().sampleCountFor(1), 13);
    EXPECT_EQ(estimator.profile().sampleCountFor(2), 20);
}

TEST(SyntheticGearEstimator, FirstGearEvidenceIsWeighedEveryFourthSampleFromTheTwelfth)
{
    // A slow launch: the speed span first suffices on the 17th sample, but is weighed on the 20th.
    const SyntheticGearProfile high(Ratios{{1, 80.0}, {2, 60.0}, {3, 48.0}, {4, 40.0}}, {}, {});
    SyntheticGearEstimator estimator(6, 8000, high);
    estimator.estimate(800, 0.0);
    std::vector<std::optional<int>> gears;
    for (int i = 0; i < 20; ++i) {
        // By the 16th sample the speed has risen by 3.0, to 18.0, which is too little; the 17th
        // brings 3.2 but has to wait for the next weighing, the 20th, at 18.8.
        const double speed = 15.0 + 0.2 * i;
        // Rounds because 120 * speed may land just below a whole number, and a plain cast would
        // then lose one rpm.
        gears.push_back(estimator.estimate(std::llround(120 * speed), speed).gear);
    }
    EXPECT_EQ(gears[18], std::nullopt);
    EXPECT_EQ(gears[19], 1);
    EXPECT_EQ(estimator.profile().sampleCountFor(1), 20);
}

} // namespace
} // namespace quintrel
