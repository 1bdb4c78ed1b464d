/*
 * Checks which stored cars are refused, which bad values fall back to defaults, and that a written
 * car reads back equal. A missing name or a wrongly typed id rejects the whole car, while a bad
 * gear count, engine speed or vehicle type only costs that one value.
 */
#include "quintrel_core/features/settings/domain/track_car.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(TrackCar, ReadingDefaultsAndRejections)
{
    EXPECT_EQ(TrackCar::fromJson(Json{{"id", "c1"}}), std::nullopt);
    EXPECT_EQ(TrackCar::fromJson(Json{{"id", 7}, {"name", "Seven"}}), std::nullopt);
    EXPECT_EQ(TrackCar::fromJson(Json::array()), std::nullopt);

    // Values outside the accepted range, text and null give 6. Since 5.6 would give 6 either way,
    // it is 4.5 becoming 5 that shows the rounding.
    const std::pair<Json, int> gearCounts[] = {{0, 6}, {11, 6}, {"5", 6}, {Json(), 6}, {5.6, 6}, {7.0, 7}, {4.5, 5}};
    for (const auto &[value, expected] : gearCounts)
        EXPECT_EQ(TrackCar::readForwardGearCount(value.is_null() ? nullptr : &value), expected) << value.dump();
    const std::pair<Json, qint64> rpms[] = {{0, 8000}, {-100, 8000}, {"9000", 8000}, {7499.5, 7500}, {6500, 6500}};
    for (const auto &[value, expected] : rpms)
        EXPECT_EQ(TrackCar::readMaxRpm(&value), expected) << value.dump();
    EXPECT_EQ(TrackCar::readMaxRpm(nullptr), 8000);

    EXPECT_EQ(TrackCar::fromJson(Json{{"id", "k"}, {"name", "Kart"}, {"vehicleType", "kart"}})->vehicleType, VehicleType::kart);
    EXPECT_EQ(TrackCar::fromJson(Json{{"id", "k"}, {"name", "Kart"}, {"vehicleType", 3}})->vehicleType, VehicleType::car);
    const auto legacyCoast = TrackCar::fromJson(Json{{"id", "a"}, {"name", "A"}, {"coastProfile", {{"schemaVersion", 1}}}});
    EXPECT_TRUE(legacyCoast->coastProfile.isEmpty());
}

TEST(TrackCar, RoundTripAndGearsBeyondTheCount)
{
    SyntheticGearProfile::GearMap<double> ratios;
    SyntheticGearProfile::GearMap<qint64> samples, sessions;
    // The ratios run 120, 60, 40 down to about 17.1, far enough apart that reading back drops no
    // gear as a duplicate of its neighbour.
    for (int gear = 1; gear <= 7; ++gear) {
        ratios.emplace_back(gear, 120.0 / gear);
        samples.emplace_back(gear, 100);
        sessions.emplace_back(gear, 2);
    }
    TrackCar car{.id = "c1", .name = "Club car", .maxRpm = 7200, .forwardGearCount = 7, .vehicleType = VehicleType::kart,
                 .syntheticGearProfile = SyntheticGearProfile(ratios, samples, sessions)};
    const Json json = car.toJson();
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    // Comparing vectors pins the order in which the keys are written as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "maxRpm", "forwardGearCount", "vehicleType", "syntheticGearProfile",
                                              "coastProfile"}));
    EXPECT_EQ(TrackCar::fromJson(json), car);

    // The ladder is cut to the car's own gear count on reading, so gears 6 and 7 go although their
    // ratios are still stored.
    Json fiveGears = json;
    fiveGears["forwardGearCount"] = 5;
    const auto read = TrackCar::fromJson(fiveGears);
    EXPECT_EQ(read->forwardGearCount, 5);
    EXPECT_EQ(read->syntheticGearProfile.learnedGearCount(), 5);
    EXPECT_EQ(read->syntheticGearProfile.rpmPerKphFor(6), std::nullopt);
}

} // namespace
} // namespace quintrel
