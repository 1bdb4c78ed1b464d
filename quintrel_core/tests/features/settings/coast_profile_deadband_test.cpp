/*
 * Checks the deadband in g that a coast profile derives from observation counts kept per speed bin
 * and bucket, and then that a cached table gives the same answers. A missing answer is part of the
 * contract: too few observations, an unknown bin, a negative speed or none at all yield nullopt.
 */
#include "quintrel_core/features/settings/domain/coast_profile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

// Bins holding `count` observations in one bucket each.
CoastProfile profileOf(std::initializer_list<std::tuple<int, int, qint64>> bins)
{
    CoastProfile::BinCounts counts;
    for (const auto &[bin, bucket, count] : bins)
        counts.push_back({bin, {{bucket, count}}});
    return CoastProfile(counts);
}

TEST(CoastProfileDeadband, PerBinAndPerSpeed)
{
    // Bins 7 and 5 sit on either side of the limit: 250 observations are enough, 249 are not. The
    // values expected below fit 0.075 plus 0.025 per bucket, so bucket 4 gives 0.175.
    const auto profile = profileOf({{0, 0, 300}, {1, 4, 300}, {2, 9, 300}, {7, 2, 250}, {5, 1, 249}});
    EXPECT_DOUBLE_EQ(*profile.deadbandGForBin(0), 0.075);
    EXPECT_DOUBLE_EQ(*profile.deadbandGForBin(1), 0.175);
    EXPECT_DOUBLE_EQ(*profile.deadbandGForBin(2), 0.3);
    EXPECT_EQ(profile.deadbandGForBin(5), std::nullopt) << "249 observations";
    EXPECT_TRUE(profile.deadbandGForBin(7).has_value());
    EXPECT_EQ(profile.deadbandGForBin(8), std::nullopt);

    // The expected values fit bins 30 wide with the value at their centre: 15 is the centre of bin
    // 0, and 30 lies halfway between centres 15 and 45, hence the mean. Below the first centre and
    // past the last bin the nearest value holds.
    EXPECT_DOUBLE_EQ(*profile.deadbandGForSpeedForTesting(15), 0.075);
    EXPECT_DOUBLE_EQ(*profile.deadbandGForSpeedForTesting(30), (0.075 + 0.175) / 2);
    EXPECT_DOUBLE_EQ(*profile.deadbandGForSpeedForTesting(10), 0.075);
    EXPECT_DOUBLE_EQ(*profile.deadbandGForSpeedForTesting(240), *profile.deadbandGForBin(7));
    EXPECT_DOUBLE_EQ(*profile.deadbandGForSpeedForTesting(100), 0.3) << "no bin 3: bin 2 without interpolation";
    EXPECT_EQ(profileOf({}).deadbandGForSpeedForTesting(100), std::nullopt);
    EXPECT_EQ(profile.deadbandGForSpeedForTesting(std::nullopt), std::nullopt);
    EXPECT_EQ(profile.deadbandGForSpeedForTesting(-1), std::nullopt);

    // The bin total of 400 passes the limit though neither bucket does alone, and bucket 4 gives
    // the answer, not bucket 6.
    CoastProfile::BinCounts tie{{3, {{6, 200}, {4, 200}}}};
    EXPECT_DOUBLE_EQ(*CoastProfile(tie).deadbandGForBin(3), 0.175);
}

// The cached lookup a whole-session pass makes answers as the profile does, learned or not.
TEST(CoastProfileDeadband, CachedLookupMatchesProfile)
{
    for (const auto &profile : {profileOf({}), profileOf({{1, 4, 300}}), profileOf({{0, 0, 300}, {2, 9, 300}, {7, 2, 250}})}) {
        const CoastDeadbands deadbands(profile);
        for (const double speed : {-1.0, 0.0, 14.9, 15.0, 44.0, 60.0, 100.0, 239.0, 400.0, std::nan("")}) {
            const auto expected = profile.deadbandGForSpeedForTesting(speed);
            double deadband = -1;
            ASSERT_EQ(deadbands.forSpeed(speed, deadband), expected.has_value()) << speed;
            if (expected) {
                EXPECT_EQ(deadband, *expected) << speed;
            }
            EXPECT_EQ(deadbands.forSpeed(std::optional<double>(speed)), expected) << speed;
        }
    }
}

} // namespace
} // namespace quintrel
