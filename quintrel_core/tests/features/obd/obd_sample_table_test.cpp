/*
 * Checks the table that stores telemetry samples in columns, the row views that read from it, and
 * the interpolation between two samples. A builder collects records and builds a table; retiming,
 * replacing the gear and slicing then return new tables and leave the source as it was. Row views
 * refer back to their table, while copies made from them hold their own values. Much of what is
 * checked concerns absence: columns never filled, rows with no readings, and flags that outlive
 * the value they describe.
 */
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/obd/domain/telemetry_sample_interpolation.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

constexpr qint64 kEpochMicros = 1'700'000'000'000'000LL;

// The timestamp is in microseconds and follows the elapsed time, hence the factor of 1000. Passing
// std::nullopt as rpm gives a row with no readings.
TelemetrySampleRecord sampleAt(qint64 elapsedMs, std::optional<qint64> rpm = 3000)
{
    return {.elapsedMs = elapsedMs, .timestamp = {kEpochMicros + elapsedMs * 1000, true}, .rpm = rpm};
}

ObdSampleTablePtr tableOf(const std::vector<TelemetrySampleRecord> &records)
{
    ObdSampleTableBuilder builder(static_cast<int>(records.size()));
    for (const auto &r : records)
        builder.add(r);
    return builder.build();
}

TEST(ObdSampleTable, EmptyBuilderGivesAnEmptyOrderedTable)
{
    const auto table = ObdSampleTableBuilder().build();
    EXPECT_EQ(table->length(), 0);
    EXPECT_TRUE(table->isInReceiptOrder());
    EXPECT_EQ(table->elapsedMs()->length(), 0);
    // A column in which no value was ever stored is a null pointer, not an empty column, so
    // readers must test it first. The elapsed column exists even at length 0.
    for (const auto &c : table->doubles())
        EXPECT_EQ(c, nullptr);
    for (const auto &c : table->ints())
        EXPECT_EQ(c, nullptr);
    EXPECT_FALSE(table->hasGearReportedFlags());
}

TEST(ObdSampleTable, RowViewsReadEveryFieldBack)
{
    // Picks values that a compact column could lose: a timestamp 321 microseconds off the elapsed
    // time, local instead of UTC times, a negative temperature and a negative zero.
    TelemetrySampleRecord full{.elapsedMs = 50,
                               .timestamp = {kEpochMicros + 50'321, false},
                               .speedKph = 88,
                               .rpm = 6500,
                               .throttlePositionPercent = 42.5,
                               .coolantTemperatureCelsius = -7,
                               .batteryVoltage = 13.8,
                               .reportedManifoldRelativePressureKpa = -0.0,
                               .tyreTemperatureRrCelsius = 71.25,
                               .selectedGear = 3,
                               .gearReported = true,
                               .deviceCapturedAtIsDeviceClock = true,
                               .deviceCapturedAt = SampleInstant{kEpochMicros + 49'000, false}};
    const auto table = tableOf({sampleAt(0), full, sampleAt(100, std::nullopt)});
    const auto rows = table->rows();
    EXPECT_EQ(rows[1].stored(), full);
    EXPECT_TRUE(rows[0].timestamp().isUtc);
    EXPECT_FALSE(rows[0].gearReported());
    EXPECT_EQ(rows[0].deviceCapturedAt(), std::nullopt);
    // -0.0 compares equal to 0.0, so the comparison of whole records cannot see a lost sign; only
    // the sign bit can.
    EXPECT_TRUE(std::signbit(*rows[1].reportedManifoldRelativePressureKpa()));
    EXPECT_EQ(table->doubles()[static_cast<int>(ObdRealField::fuelRateLitresPerHour)], nullptr);
    EXPECT_THROW(rows[3], std::out_of_range);
    // When every time is UTC, no column of local time flags is stored.
    EXPECT_EQ(tableOf({sampleAt(0)})->localTimeFlags(), nullptr);
}

TEST(ObdSampleTable, GapRows)
{
    // A row is a gap when it holds no reading and no capture time. The gear and clock flags alone
    // do not count as data, but a fuel level of 0.0 does, because it is present.
    const auto table = tableOf({
        {.elapsedMs = 0, .gearReported = true},
        {.elapsedMs = 1, .deviceCapturedAtIsDeviceClock = false},
        {.elapsedMs = 2, .deviceCapturedAt = SampleInstant{5, true}},
        {.elapsedMs = 3, .fuelLevelPercent = 0.0},
        {.elapsedMs = 4},
    });
    const std::vector<bool> expected{true, true, false, false, true};
    for (int i = 0; i < table->length(); ++i) {
        EXPECT_EQ(table->rows()[i].isGap(), expected[static_cast<size_t>(i)]) << i;
        // A sample that holds its own record must agree with the view of the same row.
        EXPECT_EQ(SessionTelemetrySample(table->rows()[i].stored()).isGap(), expected[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(table->rows()[1].deviceCapturedAt(), std::nullopt);
    EXPECT_EQ(table->rows()[1].deviceCapturedAtIsDeviceClock(), false);
}

TEST(ObdSampleTable, ReceiptOrderRangesAndRetiming)
{
    const auto unordered = tableOf({sampleAt(0), sampleAt(100), sampleAt(50), sampleAt(200)});
    EXPECT_FALSE(unordered->isInReceiptOrder());
    // In unordered rows the times in a range need not lie next to each other, so no single row
    // range can be given and the result is empty.
    EXPECT_EQ(unordered->rowRangeBetween(0, 300), std::nullopt);
    // Rows 0 and 1 are in order by themselves, but the slice takes over the flag of its source
    // instead of checking again.
    EXPECT_FALSE(unordered->slice(0, 2)->isInReceiptOrder());

    SampleIntColumnBuilder elapsed;
    for (qint64 v : {0, 40, 60, 200})
        elapsed.add(v);
    // Replaces the elapsed times only. Order is judged anew from the new column, and the
    // timestamps stay as they were.
    const auto retimed = unordered->withElapsedMs(elapsed.build());
    EXPECT_TRUE(retimed->isInReceiptOrder());
    EXPECT_EQ(retimed->rows()[2].elapsedMs(), 60);
    EXPECT_EQ(retimed->rows()[2].timestamp(), unordered->rows()[2].timestamp());
    // Both the rows and the times exclude their end: 40 to 200 selects rows 1 and 2 and leaves out
    // the row at 200. A reversed range such as 50 to 10 gives an empty range at row 2 instead of
    // an end before its start.
    EXPECT_EQ(retimed->rowRangeBetween(40, 200), (SampleRowRange{1, 3}));
    EXPECT_EQ(retimed->rowRangeBetween(50, 10), (SampleRowRange{2, 2}));
    EXPECT_EQ(retimed->rowRangeBetween(500, 600), (SampleRowRange{4, 4}));
    // The slice of a retimed table keeps decoding timestamps against the original times.
    EXPECT_EQ(retimed->slice(2, 4)->rows()[0].timestamp(), unordered->rows()[2].timestamp());

    SampleIntColumnBuilder tooShort;
    tooShort.add(1);
    // Caught by hand because the message is checked too; FAIL covers the case where nothing is
    // thrown.
    try {
        unordered->withElapsedMs(tooShort.build());
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "A column of 1 rows does not fit a table of 4.");
    }
    // Equal elapsed times still count as ordered; only a step backwards breaks the order.
    EXPECT_TRUE(tableOf({sampleAt(0), sampleAt(0)})->isInReceiptOrder());
}

TEST(ObdSampleTable, SelectedGearReplacementKeepsReportedFlags)
{
    auto reported = sampleAt(0);
    reported.selectedGear = 2;
    reported.gearReported = true;
    const auto table = tableOf({reported, sampleAt(40)});
    // A null column removes the gear from every row. The reported flags are stored separately and
    // survive, so a row can be marked as reported and have no gear.
    const auto cleared = table->withSelectedGear(nullptr);
    EXPECT_EQ(cleared->rows()[0].selectedGear(), std::nullopt);
    EXPECT_TRUE(cleared->rows()[0].gearReported());
    // Compares pointers: the untouched column is shared between both tables, not copied.
    EXPECT_EQ(cleared->ints()[1], table->ints()[1]);
    EXPECT_EQ(table->slice(0, 0)->length(), 0);
    // The end may equal the length but not exceed it, so 3 is out of range for two rows, while an
    // empty slice is allowed.
    EXPECT_THROW(table->slice(1, 3), std::out_of_range);
}

TEST(SessionTelemetrySample, EqualityAndCopies)
{
    const auto table = tableOf({sampleAt(0), sampleAt(40)});
    const auto rows = table->rows();
    EXPECT_EQ(rows[1], table->rows()[1]);
    // Row views are equal when they refer to the same row of the same table. The slice holds the
    // same values but is another table, so its rows differ.
    EXPECT_NE(rows[1], table->slice(0, 2)->rows()[1]);
    // The copy is detached from the table and holds its own record, so the new time does not reach
    // the original row.
    const auto moved = rows[1].copyWith(45);
    EXPECT_FALSE(moved.isRowView());
    EXPECT_EQ(moved.elapsedMs(), 45);
    EXPECT_EQ(moved.timestamp(), rows[1].timestamp());
    EXPECT_EQ(rows[1].elapsedMs(), 40);
    // The given channels replace the whole set instead of being merged into it: rpm was 3000 in
    // the row and is empty afterwards because it is not named.
    const auto resolved = rows[0].withResolvedChannels({.speedKph = 12, .brakePositionPercent = 30.0});
    EXPECT_EQ(resolved.rpm(), std::nullopt);
    EXPECT_EQ(resolved.speedKph(), 12);
    EXPECT_EQ(resolved.brakePositionPercent(), 30.0);
    EXPECT_EQ(obdSampleTableOf(rows), table.get());
}

TEST(InterpolateTelemetrySample, RulesPerField)
{
    const SessionTelemetrySample a(TelemetrySampleRecord{.elapsedMs = 0, .timestamp = {7, true}, .rpm = 1000,
                                                         .throttlePositionPercent = 10.0, .selectedGear = 2,
                                                         .gearReported = true, .deviceCapturedAt = SampleInstant{3, true}});
    const SessionTelemetrySample b(TelemetrySampleRecord{.elapsedMs = 101, .timestamp = {9, true}, .speedKph = 50,
                                                         .rpm = 1001, .throttlePositionPercent = 20.0, .selectedGear = 3});
    const auto mid = interpolateTelemetrySample(a, b, 0.5);
    // Halfway, 50.5 rounds to 51 and an rpm of 1000.5 to 1001. Speed exists only in b and is taken
    // whole, not scaled. The timestamp and gear come from a, while the reported flag and the
    // capture time are dropped, since no reading was made at this point.
    EXPECT_EQ(mid.elapsedMs(), 51);
    EXPECT_EQ(mid.rpm(), 1001);
    EXPECT_EQ(mid.speedKph(), 50);
    EXPECT_EQ(mid.throttlePositionPercent(), 15.0);
    EXPECT_EQ(mid.timestamp(), a.timestamp());
    EXPECT_EQ(mid.selectedGear(), 2);
    EXPECT_FALSE(mid.gearReported());
    EXPECT_EQ(mid.deviceCapturedAt(), std::nullopt);
    // A fraction of 2.0 extrapolates past b: 10 + 2 * (20 - 10) = 30. Callers that need a value
    // between the two samples must limit the fraction themselves.
    EXPECT_EQ(interpolateTelemetrySample(a, b, 2.0).throttlePositionPercent(), 30.0);  // not clamped
    EXPECT_EQ(lerpNullableInt(std::nullopt, 4, 0.1), 4);
    // Halves round away from zero on the negative side as well: -1.5 becomes -2.
    EXPECT_EQ(lerpNullableInt(-1, -2, 0.5), -2);
}

} // namespace
} // namespace quintrel
