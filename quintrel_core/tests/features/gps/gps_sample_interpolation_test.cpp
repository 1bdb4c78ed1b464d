/*
 * Checks the reading of a sample at a time that may fall between two rows. gpsSampleAtElapsed
 * gives an existing row on an exact hit, nothing outside the rows' time range, and otherwise a
 * blended sample; interpolateGpsSample is the blend itself, with different rules for measured
 * values, codes and flags. Both routes must give equal samples. The first test covers
 * lowerBoundIndex, a search helper.
 */
#include "quintrel_core/features/gps/domain/gps_sample_interpolation.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/samples/domain/lower_bound_index.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(LowerBoundIndex, Bounds)
{
    EXPECT_EQ(lowerBoundIndex(10, [](int) { return true; }), 10);
    // The result is the first index whose test fails: the count, 10, if none does, and the start,
    // 3, if it fails at once.
    EXPECT_EQ(lowerBoundIndex(10, [](int) { return false; }, 3), 3);
    EXPECT_EQ(lowerBoundIndex(10, [](int i) { return i < 7; }), 7);
}

TEST(GpsSampleAtElapsed, ExactRowsInterpolationAndEnds)
{
    GpsSampleTableBuilder builder;
    builder.add({.elapsedMs = 0, .timestamp = {1'000'000, true}, .satelliteCount = 8, .latitude = 10.0, .speedKph = 100});
    builder.add({.elapsedMs = 100, .timestamp = {1'100'000, true}, .satelliteCount = 9, .latitude = 11.0, .speedKph = 200});
    builder.add({.elapsedMs = 100, .timestamp = {1'100'000, true}, .latitude = 99.0});
    builder.add({.elapsedMs = 200, .timestamp = {1'200'000, true}, .latitude = 12.0});
    const auto table = builder.build();
    const auto rows = table->rows();

    EXPECT_EQ(gpsSampleAtElapsed(rows, -1), std::nullopt);
    EXPECT_EQ(gpsSampleAtElapsed(rows, 201), std::nullopt);
    EXPECT_EQ(gpsSampleAtElapsed(GpsSampleList(), 0), std::nullopt);
    EXPECT_EQ(*gpsSampleAtElapsed(rows, 100), rows[1]);  // the first of the rows at 100

    const auto between = *gpsSampleAtElapsed(rows, 25);
    EXPECT_FALSE(between.isRowView());
    EXPECT_EQ(between.elapsedMs(), 25);
    EXPECT_EQ(between.timestamp().micros, 1'025'000);
    EXPECT_DOUBLE_EQ(*between.latitude(), 10.25);
    EXPECT_DOUBLE_EQ(*between.speedKph(), 125);
    // A count is not blended: a quarter of the way along, it is the nearer row's 8.
    EXPECT_EQ(between.satelliteCount(), 8);

    const GpsSampleList plain(rows.toVector(), rows.keepAlive());
    // Here the last row at 100 is the left neighbour, unlike on an exact hit, which takes the
    // first: (99 + 12) / 2 = 55.5.
    EXPECT_DOUBLE_EQ(*gpsSampleAtElapsed(plain, 150)->latitude(), 55.5);
}

TEST(GpsSampleAtElapsed, APointBetweenTableRowsEqualsTheInterpolatedRecordAndOutlivesItsList)
{
    const auto build = [] {
        GpsSampleTableBuilder builder;
        // The two rows miss different fields, and their timestamps lie 100,001 µs apart, so the
        // blends fall between whole microseconds and both routes must round them alike.
        builder.add({.elapsedMs = 0, .timestamp = {1'000'000, true}, .gpsWeekTimeMs = 500, .latitude = 10.0,
                     .longitude = 20.0, .isFreshPositionFix = true,
                     .customFields = std::make_shared<Json>(Json{{"side", "a"}}), .deliveryLagMs = 30});
        builder.add({.elapsedMs = 100, .timestamp = {1'100'001, true}, .satelliteCount = 9, .latitude = 11.0,
                     .speedKph = 80, .isFreshPositionFix = true,
                     .customFields = std::make_shared<Json>(Json{{"side", "b"}}), .deliveryLagMs = 30});
        return builder.build();
    };
    const auto table = build();
    for (const qint64 t : {25, 50, 75}) {
        const auto eager = interpolateGpsSample(table->rows()[0], table->rows()[1], t / 100.0, t);
        // The list and every other owner of its table are gone before the sample is read.
        const auto lazy = *gpsSampleAtElapsed(build()->rows(), t);
        EXPECT_EQ(lazy, eager) << t;
        EXPECT_EQ(lazy.customFields()["side"], t < 50 ? "a" : "b") << t;
        // Longitude is set on the first row alone, so a position at 75 ms depends on taking a
        // value from the one side that has it.
        EXPECT_TRUE(lazy.hasPosition()) << t;
    }
}

TEST(InterpolateGpsSample, RulesPerField)
{
    const SessionGpsSample a(GpsSampleRecord{.elapsedMs = 0, .timestamp = {0, true}, .gpsWeekTimeMs = 1000,
                                             .satelliteCount = std::nullopt, .headingDegrees = 350.0,
                                             .isFreshPositionFix = true,
                                             .customFields = std::make_shared<Json>(Json{{"side", "a"}}), .deliveryLagMs = 40});
    const SessionGpsSample b(GpsSampleRecord{.elapsedMs = 100, .timestamp = {100'000, true}, .gpsWeekTimeMs = 1100,
                                             .satelliteCount = 7, .latitude = 45.5, .headingDegrees = 10.0,
                                             .isFreshPositionFix = true,
                                             .customFields = std::make_shared<Json>(Json{{"side", "b"}}), .deliveryLagMs = 40});
    struct Case {
        double fraction;
        qint64 elapsed, week;
        const char *side;
        double heading;
    };
    // Fractions outside 0 to 1 are held at the ends. Week time and custom fields come whole from
    // the nearer side, with 0.5 going to the later one. Heading is blended as a plain number: 350
    // + 0.25 × (10 - 350) = 265.
    const Case cases[] = {
        {-1.0, 0, 1000, "a", 350.0}, {0.25, 25, 1000, "a", 265.0}, {0.5, 50, 1100, "b", 180.0}, {2.0, 100, 1100, "b", 10.0},
    };
    for (const auto &c : cases) {
        const auto s = interpolateGpsSample(a, b, c.fraction);
        EXPECT_EQ(s.elapsedMs(), c.elapsed) << c.fraction;
        EXPECT_EQ(s.gpsWeekTimeMs(), c.week) << c.fraction;
        EXPECT_EQ(s.customFields()["side"], c.side) << c.fraction;
        EXPECT_DOUBLE_EQ(*s.headingDegrees(), c.heading) << c.fraction;
        EXPECT_EQ(s.latitude(), 45.5) << "taken unchanged from the only side that has it";
        EXPECT_EQ(s.satelliteCount(), 7) << "the other side fills a missing code";
        // Both sides have a lag of 40 and a fresh flag, but neither is carried over to the blended
        // sample.
        EXPECT_EQ(s.deliveryLagMs(), 0);
        EXPECT_EQ(s.isFreshPositionFix(), std::nullopt);
    }
    // An elapsed time passed in wins over the one from the fraction, which would be 30.
    EXPECT_EQ(interpolateGpsSample(a, b, 0.3, 77).elapsedMs(), 77);
}

} // namespace
} // namespace quintrel
