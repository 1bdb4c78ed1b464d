#include "quintrel_core/features/settings/domain/synthetic_gear_profile.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

SyntheticGearProfile listFormLadder(SyntheticGearProfile::GearMap<double> ratios, SyntheticGearProfile::GearMap<qint64> samples,
                                    SyntheticGearProfile::GearMap<qint64> sessions)
{
    return SyntheticGearProfile(std::move(ratios), std::move(samples), std::move(sessions));
}

// The older list of gears is read element by element: each of a gear's number, ratio and two
// counts is judged on its own, and the three maps beside the list are not read.
TEST(SyntheticGearProfileListForm, EachElementAndEachOfItsValuesIsJudgedOnItsOwn)
{
    const Json gears = Json::array({
        Json {{"g", 1}, {"r", 120.0}, {"s", 10}, {"n", 2}},
        Json {{"g", 2.0}, {"r", 80.0}, {"s", 2.5}},        // a whole real gear; the count rounds up
        Json {{"g", "3"}, {"r", 55.0}, {"n", 1.4}},        // a gear as text; the count rounds down
        Json {{"g", 4.5}, {"r", 38.0}, {"s", 9}},          // a fractional gear
        Json {{"g", "fourth"}, {"r", 38.0}},               // text that is no number
        Json {{"g", 7}, {"r", 15.0}, {"s", 9}},            // above the forward gear count
        Json {{"g", 0}, {"r", 150.0}},                     // below first gear
        Json {{"r", 30.0}, {"s", 9}},                      // no gear
        Json {{"g", 5}, {"r", -3.0}, {"s", 4}, {"n", 1}},  // a ratio that is no ratio: its counts go too
        Json {{"g", 6}, {"r", 20.0}, {"s", 0.4}, {"n", "2"}}, // a count that rounds to 0, a count as text
        Json(5),                                           // not an object
    });
    const Json stored = {{"schemaVersion", 2}, {"gears", gears}, {"rpmPerKphByGear", {{"4", 38.0}}}};

    const SyntheticGearProfile read = SyntheticGearProfile::fromJson(stored, 6);

    EXPECT_EQ(read, listFormLadder({{1, 120.0}, {2, 80.0}, {3, 55.0}, {6, 20.0}}, {{1, 10}, {2, 3}}, {{1, 2}, {3, 1}}));
    // Accepted on input only: the stored form is the three maps, read back alike.
    const Json written = read.toJson();
    EXPECT_FALSE(written.contains("gears"));
    EXPECT_EQ(SyntheticGearProfile::fromJson(written, 6), read);
}

TEST(SyntheticGearProfileListForm, IsNormalisedAsTheMapsAre)
{
    // Gears 1 and 2 collide with no samples: the lower goes and the ladder closes up.
    const Json colliding = {{"schemaVersion", 2},
                            {"gears", Json::array({Json {{"g", 1}, {"r", 14.0}}, Json {{"g", 2}, {"r", 13.5}},
                                          Json {{"g", 3}, {"r", 9.0}}})}};
    EXPECT_EQ(SyntheticGearProfile::fromJson(colliding, 6), listFormLadder({{1, 13.5}, {2, 9.0}}, {}, {}));
    // A list that is not a list leaves the maps to be read; a list of nothing usable is empty.
    const Json notAList = {{"schemaVersion", 2}, {"gears", {{"g", 1}}}, {"rpmPerKphByGear", {{"1", 90.0}}}};
    EXPECT_EQ(SyntheticGearProfile::fromJson(notAList, 6), listFormLadder({{1, 90.0}}, {}, {}));
    const Json empty = {{"schemaVersion", 2}, {"gears", Json::array({Json {{"g", 9}, {"r", 9.0}}})}};
    EXPECT_TRUE(SyntheticGearProfile::fromJson(empty, 6).isEmpty());
    // Another version is not read at all.
    const Json older = {{"schemaVersion", 1}, {"gears", Json::array({Json {{"g", 1}, {"r", 90.0}}})}};
    EXPECT_TRUE(SyntheticGearProfile::fromJson(older, 6).isEmpty());
}

} // namespace
} // namespace quintrel
