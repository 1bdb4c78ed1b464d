/*
 * Checks how a driver demand percentage is chosen and scaled, how the throttle range it is scaled
 * against is learned from samples, and how the rev lights respond to engine speed and time. A
 * pedal reading or a relative throttle reading is used as it stands, while a plate reading is
 * scaled between a learned floor and ceiling. Learning can be fed by sample, by table rows or by
 * joining parts, and the tests require equal results from all three. The same holds for demand
 * resolved from a table and from single values.
 */
#include "quintrel_core/features/obd/domain/driver_demand.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/obd/domain/rev_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace quintrel {
namespace {

// Starts from a fresh learning object on each call, so one sample list cannot influence the result
// of another.
std::optional<double> idleThrottleFloorOverSamples(const std::vector<ThrottleLoadSample> &samples)
{
    ThrottleLoadLearning learning;
    for (const auto &s : samples)
        learning.add(s);
    return learning.idleThrottleFloor();
}

std::optional<double> wideOpenThrottleCeilingOverSamples(const std::vector<ThrottleLoadSample> &samples)
{
    ThrottleLoadLearning learning;
    for (const auto &s : samples)
        learning.add(s);
    return learning.wideOpenThrottleCeiling();
}

TEST(DriverDemand, InputChoiceAndScaling)
{
    EXPECT_EQ(resolveDriverDemand({.acceleratorPedalPositionPercent = 50}), (DriverDemand{50, false}));
    // Plate scaling is (50 - 10) / (90 - 10) = 50 %, and the true flag records that the value came
    // from the plate. Without a ceiling the top is 100, so the next check expects 40 / 90 = 44.44
    // %.
    EXPECT_EQ(resolveDriverDemand({.idleThrottleFloorPercent = 10, .throttlePositionPercent = 50, .wideOpenThrottleCeilingPercent = 90}),
              (DriverDemand{50, true}));
    EXPECT_NEAR(resolveDriverDemand({.idleThrottleFloorPercent = 10, .throttlePositionPercent = 50})->percent, 44.444444, 1e-5);
    // A NaN pedal reading counts as missing, so the choice moves on to the relative throttle
    // position. If nothing usable is left, the result is empty rather than 0.
    const auto fallThrough = resolveDriverDemand({.acceleratorPedalPositionPercent = std::nan(""), .relativeThrottlePositionPercent = 20});
    EXPECT_EQ(fallThrough, (DriverDemand{20, false}));
    EXPECT_EQ(resolveDriverDemand({.acceleratorPedalPositionPercent = std::nan("")}), std::nullopt);

    struct Case {
        std::optional<double> floor, ceiling;
        double input, expected;
    };
    // Above a floor of 99.5 the remaining span of 0.5 points is not scaled in proportion: 99.6
    // would be 20 % but reads 100, and the floor itself reads 0. In the last case 110 / 80 exceeds
    // 1 and is capped at 100.
    const Case cases[] = {
        {10, 14, 55, 50},         // ceiling under 5 points above the floor: top 100
        {0, std::nullopt, 50, 50}, // a floor of 0 does not count
        {-3, 80, 40, 50},          // nor below 0; the ceiling alone scales
        {99.5, std::nullopt, 99.6, 100},
        {99.5, std::nullopt, 99.5, 0},
        {10, 90, 120, 100},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(estimateDriverDemandFromThrottlePlate(c.floor, c.ceiling, c.input), c.expected, 1e-9) << c.input;
}

TEST(DriverDemand, LearningFloorAndCeiling)
{
    // The single plate of 4.2 decides the floor only while idle samples are scarce. With 150 of
    // them it wins as the smallest plate; with 210 the floor comes from the idle samples alone,
    // and 8.05 is the middle of a bin 0.1 wide that starts at 8.
    std::vector<ThrottleLoadSample> idle(150, {.engineLoadPercent = 20, .platePercent = 8});
    idle.push_back({.engineLoadPercent = 80, .platePercent = 4.2});
    EXPECT_EQ(idleThrottleFloorOverSamples(idle), 4.2) << "too few idle samples: the smallest plate";
    idle.insert(idle.end(), 60, {.engineLoadPercent = 20, .platePercent = 8});
    EXPECT_NEAR(*idleThrottleFloorOverSamples(idle), 8.05, 1e-9);
    EXPECT_EQ(idleThrottleFloorOverSamples({{.engineLoadPercent = 10}}), std::nullopt);

    // Builds groups of samples at high load, each as a count and a plate. In the first use below,
    // 110 samples put the median in the group at 80, which covers positions 41 to 75. In the
    // second, the median falls in the group at 70, which covers positions 11 to 60.
    auto plates = [](std::initializer_list<std::pair<int, double>> groups) {
        std::vector<ThrottleLoadSample> out;
        for (const auto &[count, plate] : groups)
            out.insert(out.end(), count, {.engineLoadPercent = 95, .platePercent = plate});
        return out;
    };
    // Mode 70 below the median 80: the larger wins.
    EXPECT_NEAR(*wideOpenThrottleCeilingOverSamples(plates({{40, 70.0}, {35, 80.0}, {35, 90.0}})), 80.05, 1e-9);
    // Bins tied for the mode give the lower one; the median agrees here.
    EXPECT_NEAR(*wideOpenThrottleCeilingOverSamples(plates({{10, 60.0}, {50, 70.0}, {50, 80.0}})), 70.05, 1e-9);
    // A plate of 100 gives exactly 100, not the bin middle of 100.05. The next check shows that 99
    // samples are too few to learn a ceiling.
    std::vector<ThrottleLoadSample> full(120, {.engineLoadPercent = 95, .platePercent = 100});
    EXPECT_EQ(wideOpenThrottleCeilingOverSamples(full), 100.0);
    EXPECT_EQ(wideOpenThrottleCeilingOverSamples(std::vector<ThrottleLoadSample>(99, {.engineLoadPercent = 95, .platePercent = 80})),
              std::nullopt);
}

// Learning split at any row and joined learns what one pass over every sample learns.
TEST(DriverDemand, LearningJoinedFromPartsEqualsOnePass)
{
    std::vector<ThrottleLoadSample> samples;
    for (int i = 0; i < 2000; ++i) {
        ThrottleLoadSample s;
        // Loads and plates go missing at different intervals, 13 and 17, so the data holds samples
        // lacking either one, and a few lacking both.
        if (i % 13 != 0)
            s.engineLoadPercent = (i * 7) % 100;
        // A constant plate in the first 50 samples makes the start unlike the rest. The split at
        // 40 falls inside that stretch, so both parts hold some of it.
        if (i % 17 != 0)
            s.platePercent = i < 50 ? 30.0 : ((i * 37) % 1000) / 10.0 + (i % 3 == 0 ? 0.5 : 0.0);
        samples.push_back(s);
    }
    ThrottleLoadLearning whole;
    for (const auto &s : samples)
        whole.add(s);
    ASSERT_TRUE(whole.idleThrottleFloor());
    ASSERT_TRUE(whole.wideOpenThrottleCeiling());
    // Splits at 0 and at the full size leave one part empty, and 1 and 1999 leave one part with a
    // single sample, so joining must also work with nothing or almost nothing on one side.
    for (const size_t split : {size_t(0), size_t(1), size_t(40), size_t(1000), size_t(1999), samples.size()}) {
        ThrottleLoadLearning first, later;
        for (size_t i = 0; i < samples.size(); ++i)
            (i < split ? first : later).add(samples[i]);
        first.add(later);
        EXPECT_EQ(first.idleThrottleFloor(), whole.idleThrottleFloor()) << "split at " << split;
        EXPECT_EQ(first.wideOpenThrottleCeiling(), whole.wideOpenThrottleCeiling()) << "split at " << split;
    }
}

// Vehicle rows whose demand comes from each input in turn, with NaN and missing readings
// among them, and the columns stored scaled, as decimals and as plain doubles.
ObdSampleTablePtr mixedThrottleTable()
{
    ObdSampleTableBuilder builder;
    for (int i = 0; i < 3000; ++i) {
        TelemetrySampleRecord r{.elapsedMs = qint64(i) * 50, .timestamp = {1'700'000'000'000'000LL + qint64(i) * 50'000, true}};
        // The plate sweeps 0.0 to 99.9 in tenths, and every seventh row gets extra digits that
        // tenths cannot hold.
        const double plate = (i * 37 % 1000) / 10.0 + (i % 7 == 0 ? 0.123456789 : 0.0);
        switch (i % 6) {
        case 0: r.acceleratorPedalPositionPercent = plate; break;
        case 1: r.acceleratorPedalPositionPercent = std::nan(""); r.relativeThrottlePositionPercent = plate; break;
        case 2: r.relativeThrottlePositionPercent = std::nan(""); r.throttlePositionPercent = plate; break;
        case 3: r.throttlePositionPercent = i % 4 == 0 ? std::nan("") : 120.0; break;
        default: r.throttlePositionPercent = plate; break;
        }
        if (i % 11 != 0)
            r.engineLoadPercent = i % 13 == 0 ? std::nan("") : (i * 7) % 100 + 0.5;
        builder.add(r);
    }
    return builder.build();
}

// The column reads of whole-session passes resolve and learn exactly what the row-by-row form does.
TEST(DriverDemand, TableReadsMatchTheRowByRowForm)
{
    const auto table = mixedThrottleTable();
    const TelemetrySampleList rows = table->rows();
    ThrottleLoadLearning byRow, byColumn, laterByColumn;
    for (const auto &s : rows) {
        auto plate = s.acceleratorPedalPositionPercent();
        // Falls through on absence alone: a NaN held by an earlier input would be kept here,
        // whereas resolveDriverDemand skips it. The learning from columns has to follow this same
        // rule.
        if (!plate)
            plate = s.relativeThrottlePositionPercent();
        if (!plate)
            plate = s.throttlePositionPercent();
        byRow.add({s.engineLoadPercent(), plate});
    }
    // The end row is exclusive, so the two ranges meet at 1234 with no row counted twice or left
    // out.
    byColumn.addRows(*table, 0, 1234);
    laterByColumn.addRows(*table, 1234, table->length());
    byColumn.add(laterByColumn);
    ASSERT_TRUE(byRow.idleThrottleFloor());
    EXPECT_EQ(byColumn.idleThrottleFloor(), byRow.idleThrottleFloor());
    EXPECT_EQ(byColumn.wideOpenThrottleCeiling(), byRow.wideOpenThrottleCeiling());

    const std::optional<double> ranges[][2] = {{std::nullopt, std::nullopt}, {8.5, 91.0}, {12.0, std::nullopt}, {99.5, std::nullopt}};
    for (const auto &[floor, ceiling] : ranges) {
        const TableDriverDemand demand(*table, floor, ceiling);
        int resolved = 0;
        for (int row = 0; row < table->length(); ++row) {
            const auto expected = resolveDriverDemand({.acceleratorPedalPositionPercent = rows[row].acceleratorPedalPositionPercent(),
                                                       .idleThrottleFloorPercent = floor,
                                                       .relativeThrottlePositionPercent = rows[row].relativeThrottlePositionPercent(),
                                                       .throttlePositionPercent = rows[row].throttlePositionPercent(),
                                                       .wideOpenThrottleCeilingPercent = ceiling});
            // The result comes back through these two references, and the returned bool tells
            // whether they may be read.
            double percent = -1;
            bool fromPlate = false;
            const bool found = demand.at(row, percent, fromPlate);
            ASSERT_EQ(found, expected.has_value()) << "row " << row;
            if (found) {
                ++resolved;
                EXPECT_EQ(percent, expected->percent) << "row " << row;
                EXPECT_EQ(fromPlate, expected->fromThrottlePlate) << "row " << row;
            }
        }
        // Rows without a demand skip the value checks, so this makes sure that more than 2000 of
        // the 3000 rows were really compared.
        EXPECT_GT(resolved, 2000);
    }
}

TEST(DriverDemand, ManifoldRelativePressure)
{
    // A plausible reported value wins over the computed one. -120 is rejected, which leaves the
    // difference 150 - 100 = 50. With no reported value, a first pressure of 0 or a second of 20
    // is too implausible to subtract, and the result is empty.
    EXPECT_EQ(resolveManifoldRelativePressureKpa(150, 100, 30.0), 30.0);
    EXPECT_EQ(resolveManifoldRelativePressureKpa(150, 100, -120.0), 50.0);
    EXPECT_EQ(resolveManifoldRelativePressureKpa(0, 100, std::nullopt), std::nullopt);
    EXPECT_EQ(resolveManifoldRelativePressureKpa(150, 20, std::nullopt), std::nullopt);
    EXPECT_EQ(resolveManifoldRelativePressureKpa(std::nullopt, 100, std::nan("")), std::nullopt);
}

TEST(RevLights, FractionsCountsZonesAndFlash)
{
    // A limit of 0 gives a fraction of 0 instead of a division by zero, and speeds above the limit
    // stay at 1.
    EXPECT_EQ(revLightsRpmFraction(5000, 0), 0);
    EXPECT_EQ(revLightsRpmFraction(9000, 8000), 1);
    // No light is on at 0.7, and all 15 are already lit at 0.965, before the limit is reached.
    EXPECT_EQ(revLightsLitCount(0.7), 0);
    EXPECT_EQ(revLightsLitCount(0.965), 15);
    EXPECT_EQ(revLightsLitCount(1.0), 15);
    EXPECT_EQ(revLightsLitCount(0.8), 6);
    // Runs past both ends on purpose: indexes below 0 are green and those above 14 are red, so no
    // index is refused.
    for (int i = -2; i <= 16; ++i) {
        const auto expected = i <= 10 ? RevLightsZone::green : i <= 12 ? RevLightsZone::amber : RevLightsZone::red;
        EXPECT_EQ(revLightsZoneForLed(i), expected) << i;
    }
    // The lights are on for 90 ms and off for 90 ms. The negative times match a division that
    // truncates toward zero, with even quotients on: -1 / 90 is 0, so on, and -90 / 90 is -1, so
    // off.
    const std::pair<qint64, bool> flashes[] = {{0, true}, {89, true}, {90, false}, {179, false}, {180, true}, {-1, true}, {-90, false}};
    for (const auto &[t, on] : flashes)
        EXPECT_EQ(revLightsFlashOn(t), on) << t;
}

} // namespace
} // namespace quintrel
