/*
 * Pins how a ladder of gear ratios is read from JSON, refined by new observations, repaired when
 * its gears are shifted, and compared. The ladder() helper builds the expected values straight
 * from maps, and they are compared whole with what the profile returns. Learning and healing
 * return a new profile, so one starting ladder serves several checks.
 */
#include "quintrel_core/features/settings/domain/synthetic_gear_profile.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using Ratios = SyntheticGearProfile::GearMap<double>;
using Counts = SyntheticGearProfile::GearMap<qint64>;

SyntheticGearProfile ladder(Ratios ratios, Counts samples = {}, Counts sessions = {})
{
    return SyntheticGearProfile(std::move(ratios), std::move(samples), std::move(sessions));
}

TEST(SyntheticGearProfile, ReadingRepairsCollidingGearsAndRoundsCounts)
{
    const Json stored = {{"schemaVersion", 2},
                         {"rpmPerKphByGear", {{"1", 14.0}, {"2", 13.5}, {"3", 9.0}}},
                         {"sampleCountsByGear", Json::object()}};
    // Gears 1 and 2 are 3.6 % apart with no samples: the lower goes and the rest close up.
    EXPECT_EQ(SyntheticGearProfile::fromJson(stored, 6), ladder({{1, 13.5}, {2, 9.0}}));

    // Gear 7 lies above the six forward gears, so its ratio goes and both its counts go with it.
    // The count 0.4 rounds to 0 and is left out, while 2.5 rounds up to 3.
    const Json counts = {{"schemaVersion", 2},
                         {"rpmPerKphByGear", {{"1", 120.0}, {"2", 80.0}, {"7", 20.0}}},
                         {"sampleCountsByGear", {{"1", 0.4}, {"2", 2.5}, {"7", 9}}},
                         {"sessionCountsByGear", {{"7", 1}}}};
    const auto read = SyntheticGearProfile::fromJson(counts, 6);
    EXPECT_EQ(read, ladder({{1, 120.0}, {2, 80.0}}, {{2, 3}}));
    EXPECT_EQ(read.highestLearnedGear(), 2);
    EXPECT_EQ(SyntheticGearProfile::fromJson(read.toJson(), 6), read);
}

TEST(SyntheticGearProfile, RefinementIsWeightedAndFrozenWhenMature)
{
    // The first sample moves the ratio 12 % of the way to the observed one: 100 + 0.12 × 10 =
    // 101.2. The last argument decides whether the session count grows too.
    const auto fresh = ladder({{1, 100.0}});
    const auto once = fresh.learnGear(1, 110.0, 6, true);
    EXPECT_DOUBLE_EQ(*once.rpmPerKphFor(1), 101.2);
    EXPECT_EQ(once.sampleCountFor(1), 1);
    EXPECT_EQ(once.sessionCountFor(1), 1);
    const auto twice = once.learnGear(1, 110.0, 6, false);
    EXPECT_EQ(twice.sampleCountFor(1), 2);
    EXPECT_EQ(twice.sessionCountFor(1), 1);

    // A gear with no ratio yet takes the observed one unchanged, even while gear 2 is still
    // unlearned.
    const auto newGear = fresh.learnGear(3, 50.0, 6, true);
    EXPECT_EQ(newGear.rpmPerKphFor(3), 50.0);

    const auto mature = ladder({{1, 100.0}}, {{1, 1500}}, {{1, 3}});
    EXPECT_TRUE(mature.isMatureFor(1));
    EXPECT_EQ(mature.learnGear(1, 105.0, 6, true), mature);
    for (const auto &[gear, ratio] : std::vector<std::pair<int, double>>{{0, 90.0}, {7, 90.0}, {2, -1.0}, {2, NAN}})
        EXPECT_EQ(fresh.learnGear(gear, ratio, 6, true), fresh) << gear << " " << ratio;

    // A refined ratio that lands on its neighbour drops one of the two.
    const auto close = ladder({{1, 100.0}, {2, 92.0}}, {{1, 5}, {2, 1}});
    EXPECT_EQ(close.learnGear(2, 80.0, 6, true).learnedGearCount(), 2);
    EXPECT_EQ(close.learnGear(2, 99.0, 6, true).learnedGearCount(), 1);
}

TEST(SyntheticGearProfile, ShiftedLadderHeal)
{
    // The step from 30 to 18 keeps 60 % of the ratio where the others keep 70 to 79 %. Gear 6 is
    // dropped and the rest move up one, unless gear 6 is mature.
    const Ratios full = {{1, 100.0}, {2, 70.0}, {3, 50.0}, {4, 38.0}, {5, 30.0}, {6, 18.0}};
    EXPECT_EQ(ladder(full).normalized(6), ladder({{2, 100.0}, {3, 70.0}, {4, 50.0}, {5, 38.0}, {6, 30.0}}));
    const auto matureTop = ladder(full, {{6, 2000}}, {{6, 4}});
    EXPECT_EQ(matureTop.normalized(6), matureTop);
}

TEST(SyntheticGearProfile, DroppedGearHeal)
{
    const auto skipped = ladder({{1, 100.0}, {2, 75.0}, {3, 30.0}, {4, 24.0}}, {{3, 1600}}, {{3, 3}});
    const auto healed = skipped.healedDroppedGear(6);
    ASSERT_TRUE(healed);
    EXPECT_EQ(healed->movedFromGear, 3);
    EXPECT_EQ(healed->profile, ladder({{1, 100.0}, {2, 75.0}, {4, 30.0}, {5, 24.0}}, {{4, 1600}}, {{4, 3}}));

    // Nothing moves when the gear above the gap is not mature, when no learned gear follows it, or
    // when four forward gears leave no room for a fifth.
    const auto notMature = ladder({{1, 100.0}, {2, 75.0}, {3, 30.0}, {4, 24.0}}, {{1, 1600}}, {{1, 3}});
    EXPECT_FALSE(notMature.healedDroppedGear(6));
    const auto gapAtTop = ladder({{1, 100.0}, {2, 75.0}, {3, 30.0}}, {{3, 1600}}, {{3, 3}});
    EXPECT_FALSE(gapAtTop.healedDroppedGear(5));
    EXPECT_FALSE(skipped.healedDroppedGear(4));
}

TEST(SyntheticGearProfile, NewFirstGear)
{
    // A shift is refused when the new ratio does not exceed first gear's 80, or when the ladder
    // already fills the gear count.
    const auto high = ladder({{1, 80.0}, {2, 60.0}, {3, 48.0}}, {{1, 50}}, {{1, 2}});
    EXPECT_EQ(high.shiftedUp(6, 5, 80.0), high);
    EXPECT_EQ(high.shiftedUp(3, 5, 120.0), high);

    const auto shifted = high.shiftedUp(6, 0, 120.0);
    EXPECT_EQ(shifted, ladder({{1, 120.0}, {2, 80.0}, {3, 60.0}, {4, 48.0}}, {{1, 1}, {2, 50}}, {{1, 1}, {2, 2}}));
    EXPECT_TRUE(shifted.isMovedUpFrom(high, 120.0));
    EXPECT_FALSE(shifted.isMovedUpFrom(high, 121.0));
    EXPECT_FALSE(high.isMovedUpFrom(high, 80.0));
}

TEST(SyntheticGearProfile, QueriesEqualityAndHash)
{
    const auto a = ladder({{1, 100.0}, {2, 70.0}}, {{1, 3}, {2, 4}});
    const auto b = ladder({{2, 70.0}, {1, 100.0}}, {{2, 4}, {1, 3}});
    EXPECT_EQ(a, b);
    // Equal profiles must hash alike whatever the order of their entries, or hashed containers
    // would miss them.
    EXPECT_EQ(std::hash<SyntheticGearProfile>()(a), std::hash<SyntheticGearProfile>()(b));
    EXPECT_NE(a, ladder({{1, 100.0}, {2, 70.0}}));
    EXPECT_TRUE(a.isCompleteFor(0));
    EXPECT_FALSE(a.isCompleteFor(12));
    EXPECT_FALSE(SyntheticGearProfile().isCompleteFor(0));
    EXPECT_EQ(SyntheticGearProfile().highestLearnedGear(), std::nullopt);
}

} // namespace
} // namespace quintrel
