/*
 * Builds small synthetic GPS and vehicle row lists, resolves them into SessionChannels by its
 * different entry points, and checks what the channels report. Two kinds of check are used: fixed
 * expectations on tiny inputs, and comparisons in which two routes to the same result must agree
 * exactly. The helpers feed the tests with rows built through the real table builders, so the
 * column-backed reading path is exercised; the last test also builds plain rows to set against it.
 * The time callback passed to resolve decides the times of the brake series.
 */
#include "quintrel_core/features/session/domain/session_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quintrel {
namespace {

TelemetrySampleList vehicleRows(const std::vector<TelemetrySampleRecord> &records)
{
    ObdSampleTableBuilder builder;
    for (const auto &r : records)
        builder.add(r);
    return builder.build()->rows();
}

// Rows are 40 ms apart at a steady 100 km/h. Rows 0 to 4 have no longitudinal acceleration and row
// 5 onwards has -0.3 g, about -2.94 m/s², so row 5 is the first braking row. No rotation rates are
// set, which is why slip angle is absent for these rows.
GpsSampleList gpsRows(int count)
{
    GpsSampleTableBuilder builder;
    for (int i = 0; i < count; ++i)
        builder.add({.elapsedMs = i * 40, .speedKph = 100.0, .accelerationXMetresPerSecondSquared = i < 5 ? 0.0 : -0.3 * 9.80665});
    return builder.build()->rows();
}

const auto ownElapsed = [](const SessionGpsSample &row, int) { return row.elapsedMs(); };

TEST(SessionChannels, ThrottleBrakeAndHeartRateFacts)
{
    // With no rows at all the throttle still counts as estimated, while the optional facts stay
    // empty rather than becoming zero.
    const auto none = SessionChannels::resolve(ownElapsed, CoastProfile(), GpsSampleList(), vehicleRows({}), VehicleType::car);
    EXPECT_TRUE(none.throttleIsEstimated());
    EXPECT_FALSE(none.brakeIsMeasured());
    EXPECT_EQ(none.idleThrottleFloorPercent(), std::nullopt);
    EXPECT_EQ(none.wideOpenThrottleCeilingPercent(), std::nullopt);
    EXPECT_EQ(none.heartRateChannel(), std::nullopt);
    EXPECT_EQ(none.heartRateHoldWindow(), std::nullopt);

    // No row has a pedal reading, so the throttle has to come from the plate. The idle floor is
    // the lower of the two plate readings, 20 out of 20 and 40.
    const auto plateOnly = vehicleRows({{.elapsedMs = 0, .throttlePositionPercent = 20.0, .brakePositionPercent = std::nan("")},
                                        {.elapsedMs = 50, .throttlePositionPercent = 40.0}});
    // The last argument gives heart rate times 1000 ms apart, from which the expected hold window
    // is 3000 ms.
    const auto plate = SessionChannels::resolve(ownElapsed, CoastProfile(), GpsSampleList(), plateOnly, VehicleType::car, {0, 1000, 2000});
    EXPECT_TRUE(plate.throttleIsEstimated());
    EXPECT_FALSE(plate.brakeIsMeasured()) << "a non-finite brake reading is no measurement";
    EXPECT_EQ(plate.idleThrottleFloorPercent(), 20.0);
    EXPECT_EQ(plate.heartRateHoldWindow(), std::chrono::milliseconds(3000));
    EXPECT_EQ(plate.driverDemandFor(plateOnly[1])->fromThrottlePlate, true);

    // One pedal reading and one finite brake reading, both only in the second row, are enough to
    // change the facts for the whole session.
    const auto pedal = vehicleRows({{.elapsedMs = 0, .throttlePositionPercent = 20.0},
                                    {.elapsedMs = 50, .acceleratorPedalPositionPercent = 30.0, .brakePositionPercent = 5.0}});
    const auto measured = SessionChannels::resolve(ownElapsed, CoastProfile(), GpsSampleList(), pedal, VehicleType::car);
    EXPECT_FALSE(measured.throttleIsEstimated());
    EXPECT_TRUE(measured.brakeIsMeasured());
    // The result is manifold minus barometric pressure: 150 - 100 = 50 kPa.
    EXPECT_EQ(SessionChannels::manifoldRelativePressureKpaFor(
                  SessionTelemetrySample(TelemetrySampleRecord{.manifoldAbsolutePressureKpa = 150, .barometricPressureKpa = 100.0})),
              50.0);
}

// Facts learned from the vehicle rows ahead of the GPS rows are those learned with them.
TEST(SessionChannels, VehicleFactsLearnedAheadAreThoseLearnedWithTheGpsRows)
{
    // The pedal first appears at row 20,001, so facts learned from only the early rows would
    // wrongly call the throttle estimated. Plate values run from 15 to 94.
    std::vector<TelemetrySampleRecord> long_;
    for (int i = 0; i < 30'000; ++i)
        long_.push_back({.elapsedMs = i * 50,
                         .throttlePositionPercent = 15.0 + (i * 7) % 80,
                         .acceleratorPedalPositionPercent = i > 20'000 ? std::optional(double(i % 100)) : std::nullopt,
                         .engineLoadPercent = double((i * 3) % 90)});
    const TelemetrySampleList cases[] = {
        vehicleRows({}),
        vehicleRows({{.elapsedMs = 0, .throttlePositionPercent = 20.0, .brakePositionPercent = std::nan("")},
                     {.elapsedMs = 50, .throttlePositionPercent = 40.0}}),
        vehicleRows({{.elapsedMs = 0, .throttlePositionPercent = 20.0},
                     {.elapsedMs = 50, .acceleratorPedalPositionPercent = 30.0, .brakePositionPercent = 5.0}}),
        vehicleRows(long_),
    };
    const auto gps = gpsRows(20);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto facts = SessionChannels::learnVehicleFacts(cases[i]);
        // The empty list stands in for heart rate times so that the facts can be passed after it;
        // the call below omits both and learns the facts itself.
        const auto ahead = SessionChannels::resolve(ownElapsed, CoastProfile(), gps, cases[i], VehicleType::car, {}, facts);
        const auto inPlace = SessionChannels::resolve(ownElapsed, CoastProfile(), gps, cases[i], VehicleType::car);
        EXPECT_EQ(ahead.throttleIsEstimated(), inPlace.throttleIsEstimated()) << i;
        EXPECT_EQ(ahead.brakeIsMeasured(), inPlace.brakeIsMeasured()) << i;
        EXPECT_EQ(ahead.idleThrottleFloorPercent(), inPlace.idleThrottleFloorPercent()) << i;
        EXPECT_EQ(ahead.wideOpenThrottleCeilingPercent(), inPlace.wideOpenThrottleCeilingPercent()) << i;
        // Lengths must match before the loop reads both series by row.
        ASSERT_EQ(ahead.brakeSeries().length(), inPlace.brakeSeries().length()) << i;
        for (int row = 0; row < gps.size(); ++row)
            EXPECT_EQ(ahead.brakeSeries().percentAtRow(row), inPlace.brakeSeries().percentAtRow(row)) << i << " row " << row;
    }
    // Guards against the long case agreeing merely because both routes learned nothing.
    EXPECT_TRUE(SessionChannels::learnVehicleFacts(cases[3]).idleThrottleFloorPercent.has_value());
    EXPECT_FALSE(SessionChannels::learnVehicleFacts(cases[3]).throttleIsEstimated);
}

TEST(SessionChannels, BrakeSeriesTuningAndWindows)
{
    const auto gps = gpsRows(20);
    const auto car = SessionChannels::resolve(ownElapsed, CoastProfile(), gps, vehicleRows({}), VehicleType::car);
    const auto kart = SessionChannels::resolve(ownElapsed, CoastProfile(), gps, vehicleRows({}), VehicleType::kart);
    ASSERT_EQ(car.brakeSeries().length(), 20);
    EXPECT_LT(*car.brakeSeries().percentAtRow(5), *kart.brakeSeries().percentAtRow(5)) << "the kart tuning brakes harder per g";
    // The callback ignores the row's own time and uses its index, so row 3 lands at 300 ms instead
    // of 120 ms.
    const auto playback = SessionChannels::resolve([](const SessionGpsSample &, int i) { return qint64(i) * 100; }, CoastProfile(), gps,
                                                   vehicleRows({}), VehicleType::car);
    EXPECT_EQ(*playback.brakeSeries().times()[3], 300);

    // The finished brake series is handed in and must come back unchanged, with the same GPS list
    // identity rather than a rebuilt list.
    const auto reused = SessionChannels::resolveWithBrakeSeries(car.brakeSeries(), CoastProfile(), gps, {0, 500},
                                                                vehicleRows({}), VehicleType::car);
    EXPECT_EQ(reused.brakeSeries().percents(), car.brakeSeries().percents());
    EXPECT_EQ(reused.gpsSamples().identity(), gps.identity());
    EXPECT_TRUE(reused.heartRateChannel().has_value());

    // The brake flag is kept although the vehicle rows are empty, whereas the gear flag passed as
    // true reads false here.
    const auto window = SessionChannels::ofSessionWindow(car.brakeSeries(), gps, {}, {.brakeIsMeasured = true, .gearIsSynthetic = true},
                                                         std::nullopt, vehicleRows({}));
    EXPECT_TRUE(window.brakeIsMeasured());
    EXPECT_FALSE(window.gearIsSynthetic());
    EXPECT_EQ(window.slipAngle(), std::nullopt);
    EXPECT_EQ(car.slipAngle(), std::nullopt) << "no gyro";
    // Equal addresses show that repeated reads return the same stored result, even when that
    // result is empty.
    EXPECT_EQ(&car.slipAngle(), &car.slipAngle());
}

// A table's brake series, read from its columns, is the one its row views give: rows without a
// speed or an acceleration, a NaN of each, crawling speeds, a repeated time and speeds in and
// between the profile's bins.
TEST(SessionChannels, TheBrakeSeriesOfATableIsThatOfItsRows)
{
    std::vector<GpsSampleRecord> records;
    for (int i = 0; i < 200; ++i) {
        // Row 41 repeats row 40's time of 1600 ms. Rows 17 and 23 escape the modulo gaps below (17
        // % 11 is 6, 23 % 7 is 2), so their NaN values really reach the series.
        GpsSampleRecord r{.elapsedMs = i == 41 ? 40 * 40 : i * 40};
        if (i % 11 != 3)
            r.speedKph = i == 17 ? std::nan("") : (i % 50 < 4 ? 3.0 : 50.0 + (i % 60));
        if (i % 7 != 5)
            r.accelerationXMetresPerSecondSquared = i == 23 ? std::nan("") : std::sin(i / 9.0) * 7.0;
        records.push_back(r);
    }
    GpsSampleTableBuilder builder;
    std::vector<SessionGpsSample> plain;
    for (const auto &r : records) {
        builder.add(r);
        plain.emplace_back(r);
    }
    const GpsSampleList table = builder.build()->rows();
    const GpsSampleList rows(std::move(plain));
    // The plain list must have no table behind it, or both sides of the comparison would read
    // columns.
    ASSERT_EQ(gpsSampleTableOf(rows), nullptr);
    const CoastProfile profile({{2, {{4, 300}}}, {3, {{6, 400}}}});
    // Adding the index remainder makes the time depend on both callback arguments: row 2 gives 80
    // + 2 = 82 ms. A route passing the wrong index would show up.
    const auto shifted = [](const SessionGpsSample &row, int i) { return row.elapsedMs() + i % 3; };
    for (const VehicleType type : {VehicleType::car, VehicleType::kart}) {
        const auto fromTable = SessionChannels::resolve(shifted, profile, table, vehicleRows({}), type).brakeSeries();
        const auto fromRows = SessionChannels::resolve(shifted, profile, rows, vehicleRows({}), type).brakeSeries();
        ASSERT_EQ(fromTable.length(), 200);
        ASSERT_EQ(fromRows.length(), 200);
        int estimated = 0;
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(fromTable.times()[i], fromRows.times()[i]) << i;
            const auto a = fromTable.percentAtRow(i);
            const auto b = fromRows.percentAtRow(i);
            EXPECT_EQ(a.has_value(), b.has_value()) << i;
            if (a && b) {
                // The NaN reading's own row and those after it until a row without one.
                EXPECT_TRUE(std::isnan(*a) ? std::isnan(*b) : *a == *b) << i << ": " << *a << " " << *b;
                estimated += *a > 0;
            }
        }
        // Requires enough rows with positive braking, so that two empty or all-zero series cannot
        // pass as equal. NaN rows do not count, since NaN > 0 is false.
        EXPECT_GT(estimated, 20);
    }
}

} // namespace
} // namespace quintrel
