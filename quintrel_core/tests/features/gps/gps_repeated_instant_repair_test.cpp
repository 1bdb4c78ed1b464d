/*
 * Checks the repair of acceleration on rows that repeat a fix's position: when the repeats carry
 * inflated values, they take over those of the row that opened the fix. repairTable builds an
 * opening row and its repeats per Fix, and repairGpsRowsSharingOneInstant returns the rows with a
 * count of those repaired. Evidence is gathered over the stream as pairs of opening and repeated
 * values, so the tests choose fix counts around the threshold. A stream that does not qualify
 * comes back on its own table.
 */
#include "quintrel_core/features/gps/domain/gps_repeated_instant_repair.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

struct Fix {
    int repeats;               // rows after the opening row that repeat its position
    double accel;              // opening longitudinal and lateral acceleration
    double gain;               // repeated rows carry accel × gain
    std::optional<bool> opening = true;
    double lateralScale = -1.0;  // lateral acceleration = accel × this
};

GpsSampleRecord row(int i, double lat, double speed, std::optional<bool> fresh, std::optional<double> x, std::optional<double> y)
{
    return {.elapsedMs = i * 40, .latitude = lat, .longitude = 7.0, .speedKph = speed,
            .accelerationXMetresPerSecondSquared = x, .accelerationYMetresPerSecondSquared = y, .isFreshPositionFix = fresh};
}

// Latitude moves by 0.001 per fix and stays put within one, which marks the groups. The tweak is
// applied to opening rows, not to repeats.
GpsSampleTablePtr repairTable(const std::vector<Fix> &fixes, std::function<void(GpsSampleRecord &)> tweak = {})
{
    GpsSampleTableBuilder builder;
    int i = 0;
    for (size_t f = 0; f < fixes.size(); ++f) {
        const auto &fix = fixes[f];
        const double lat = 45.0 + 0.001 * static_cast<double>(f);
        auto open = row(i++, lat, 100, fix.opening, fix.accel, fix.accel * fix.lateralScale);
        if (tweak)
            tweak(open);
        builder.add(open);
        for (int r = 0; r < fix.repeats; ++r)
            builder.add(row(i++, lat, 100 + r + 1, false, fix.accel * fix.gain, fix.accel * fix.lateralScale * fix.gain));
    }
    return builder.build();
}

TEST(RepeatedInstantRepair, RepairsWhenRepeatsAreInflated)
{
    // 16 fixes with one repeat each: 32 usable pairs.
    const auto table = repairTable(std::vector<Fix>(16, {1, 2.0, 1.1}));
    const auto result = repairGpsRowsSharingOneInstant(table->rows());
    // Row 1 went in with 2.2 and -2.2 and leaves with the opening row's values. Its own speed of
    // 101 stays, and the latitude column is shared, not copied.
    EXPECT_EQ(result.repairedRowCount, 16);
    ASSERT_NE(gpsSampleTableOf(result.rows), table.get());
    EXPECT_EQ(result.rows[1].accelerationXMetresPerSecondSquared(), 2.0);
    EXPECT_EQ(result.rows[1].accelerationYMetresPerSecondSquared(), -2.0);
    EXPECT_EQ(result.rows[1].speedKph(), 101.0);
    EXPECT_EQ(gpsSampleTableOf(result.rows)->realColumn(GpsRealField::latitude), table->realColumn(GpsRealField::latitude));
}

TEST(RepeatedInstantRepair, LeavesStreamsThatCannotOrDoNotShowIt)
{
    struct Case {
        const char *name;
        GpsSampleTablePtr table;
    };
    // The vertical value is set on the first row alone, which is enough to stop the repair.
    const Case cases[] = {
        {"31 pairs", [] {
             // These 15 fixes give 30 pairs, the next adds its longitudinal 2.0 alone and the last
             // adds none: 31, one below the count that qualified above.
             auto fixes = std::vector<Fix>(15, {1, 2.0, 1.1});
             fixes.push_back({1, 2.0, 1.1, true, -0.1});  // a lateral 0.2 m/s² is no pair
             fixes.push_back({1, 0.4, 1.1});              // nor is either value here
             auto t = repairTable(fixes);
             return t;
         }()},
        {"gain 1.0", repairTable(std::vector<Fix>(16, {1, 2.0, 1.0}))},
        {"vertical acceleration", repairTable(std::vector<Fix>(16, {1, 2.0, 1.1}),
                                          [](GpsSampleRecord &r) { if (r.elapsedMs == 0) r.accelerationZMetresPerSecondSquared = 9.8; })},
        {"opening flag absent", repairTable(std::vector<Fix>(16, {1, 2.0, 1.1, std::nullopt}))},
        {"one row", repairTable({{0, 2.0, 1.1}})},
    };
    for (const auto &c : cases) {
        const auto rows = c.table->rows();
        const auto result = repairGpsRowsSharingOneInstant(rows);
        EXPECT_EQ(result.repairedRowCount, 0) << c.name;
        EXPECT_EQ(gpsSampleTableOf(result.rows), c.table.get()) << c.name;
    }
}

TEST(RepeatedInstantRepair, SmallOpeningValuesAreRepairedOnceTheGainQualifies)
{
    auto fixes = std::vector<Fix>(16, {1, 2.0, 1.1});
    // The repeat goes in as 0.3 × 2.0 = 0.6 and must leave as 0.3, so the opening value is copied;
    // dividing by the other fixes' 1.1 would not give it.
    fixes.push_back({1, 0.3, 2.0});
    const auto result = repairGpsRowsSharingOneInstant(repairTable(fixes)->rows());
    EXPECT_EQ(result.repairedRowCount, 17);
    EXPECT_EQ(result.rows[33].accelerationXMetresPerSecondSquared(), 0.3);
}

TEST(RepeatedInstantRepair, AbsentOpeningValuesAreCarriedOver)
{
    GpsSampleTableBuilder builder;
    for (int f = 0; f < 17; ++f) {
        const double lat = 45.0 + 0.001 * f;
        const bool last = f == 16;
        // The 16 complete fixes supply 32 pairs, so the stream qualifies. Row 33 repeats the last
        // fix, and its 2.2 becomes absent because the opening row's missing value is taken over
        // too.
        builder.add(row(2 * f, lat, 100, true, last ? std::nullopt : std::optional(2.0), -2.0));
        builder.add(row(2 * f + 1, lat, 101, false, 2.2, -2.2));
    }
    const auto result = repairGpsRowsSharingOneInstant(builder.build()->rows());
    EXPECT_EQ(result.repairedRowCount, 17);
    EXPECT_EQ(result.rows[33].accelerationXMetresPerSecondSquared(), std::nullopt);
    EXPECT_EQ(result.rows[33].accelerationYMetresPerSecondSquared(), -2.0);
}

} // namespace
} // namespace quintrel
