/*
 * Checks the column-wise store behind GPS rows: what the builder keeps, what row views read back,
 * and what slices and transforms do. Records go through GpsSampleTableBuilder into a table, and
 * rows() gives views onto its columns. The transforms tested leave their source unchanged: they
 * return another table, which can share the columns left alone, and withDeliveryLag returns the
 * same table if nothing would change. Many checks therefore compare pointers, not values.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

constexpr qint64 kEpochMicros = 1'700'000'000'000'000LL;

// Leaves heading, week time, freshness and custom fields absent, which later checks on missing
// values rely on.
GpsSampleRecord fix(qint64 elapsedMs, double latitude, qint64 lagMs = 0)
{
    return {.elapsedMs = elapsedMs,
            .timestamp = {kEpochMicros + elapsedMs * 1000, true},
            .satelliteCount = 9,
            .latitude = latitude,
            .longitude = 11.25,
            .speedKph = 100.5,
            .deliveryLagMs = lagMs};
}

GpsSampleTablePtr recordTable(const std::vector<GpsSampleRecord> &records)
{
    GpsSampleTableBuilder builder(static_cast<int>(records.size()));
    for (const auto &r : records)
        builder.add(r);
    return builder.build();
}

TEST(GpsSampleTable, EmptyBuilderGivesAnEmptyTable)
{
    const auto table = GpsSampleTableBuilder().build();
    EXPECT_EQ(table->length(), 0);
    EXPECT_EQ(table->elapsedColumn().length(), 0);
    EXPECT_TRUE(table->isElapsedOrdered());
    EXPECT_EQ(table->tableDeliveryLagMs(), 0);
    for (const auto &column : table->realColumns())
        EXPECT_EQ(column, nullptr);
    EXPECT_EQ(table->rows().size(), 0);
    // An empty table counts as being in time order, so the range is present but empty;
    // std::nullopt is for unordered tables.
    EXPECT_EQ(table->rowRangeBetween(0, 100), (SampleRowRange{0, 0}));
}

TEST(GpsSampleTable, RowViewsReadEveryFieldBack)
{
    GpsSampleRecord full = fix(40, 48.125);
    // The extra 123 µs and the cleared UTC flag break the pattern of the other rows, so they come
    // back right only if timestamps are not worked out from elapsed times.
    full.timestamp = {kEpochMicros + 40'123, false};
    full.gpsWeekTimeMs = 345'600'000;
    full.headingDegrees = 359.9;
    full.rotationRateZDegreesPerSecond = -12.5;
    full.isFreshPositionFix = true;
    full.customFields = std::make_shared<Json>(Json{{"lap", 3}});
    const auto table = recordTable({fix(0, 48.0), full, {.elapsedMs = 80, .timestamp = {kEpochMicros + 80'000, true}}});
    const auto rows = table->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].stored(), full);
    EXPECT_TRUE(rows[0].timestamp().isUtc);
    EXPECT_FALSE(rows[1].timestamp().isUtc);
    EXPECT_EQ(rows[1].timestamp().micros, kEpochMicros + 40'123);
    EXPECT_EQ(rows[0].customFields(), Json::object());
    EXPECT_EQ(rows[2].latitude(), std::nullopt);
    EXPECT_EQ(rows[0].isFreshPositionFix(), std::nullopt);
    // One value is enough for a column of full length, here 3 with one row set. A field that no
    // row has, such as altitude, has a null column, so callers must check for null.
    EXPECT_EQ(table->intColumn(GpsIntField::gpsWeekTimeMs)->length(), 3);
    EXPECT_EQ(table->realColumn(GpsRealField::altitudeMetres), nullptr);
    EXPECT_TRUE(table->hasRotationRateZ());
    EXPECT_THROW(rows[3], std::out_of_range);
}

TEST(GpsSampleTable, ElapsedOrderSurvivesEqualNeighboursOnly)
{
    EXPECT_TRUE(recordTable({fix(0, 1), fix(0, 1), fix(40, 1)})->isElapsedOrdered());
    const auto unordered = recordTable({fix(0, 1), fix(80, 1), fix(40, 1), fix(120, 1)});
    EXPECT_FALSE(unordered->isElapsedOrdered());
    EXPECT_EQ(unordered->rowRangeBetween(0, 100), std::nullopt);
}

TEST(GpsSampleTable, DeliveryLagsAreStoredPerRowOnlyWhenTheyDiffer)
{
    const auto constant = recordTable({fix(0, 1, 40), fix(40, 1, 40)});
    EXPECT_EQ(constant->tableDeliveryLagMs(), 40);
    EXPECT_EQ(constant->rowDeliveryLags(), nullptr);
    // Setting the lag that the table has already returns the same pointer, not a copy.
    EXPECT_EQ(constant->withDeliveryLag(40), constant);

    const auto varying = recordTable({fix(0, 1, 0), fix(40, 1, 0), fix(80, 1, 15)});
    EXPECT_EQ(varying->tableDeliveryLagMs(), 0);
    ASSERT_NE(varying->rowDeliveryLags(), nullptr);
    const auto rows = varying->rows();
    EXPECT_EQ(rows[0].deliveryLagMs(), 0);
    EXPECT_EQ(rows[2].deliveryLagMs(), 15);
    // The table lag is 0 already, but row 2 has its own 15, so a comparison with
    // tableDeliveryLagMs alone would not be enough to return the same table.
    const auto flattened = varying->withDeliveryLag(0);
    EXPECT_NE(flattened, varying);
    for (const auto &row : flattened->rows())
        EXPECT_EQ(row.deliveryLagMs(), 0);
}

TEST(GpsSampleTable, TransformsShareUntouchedColumnsAndCheckLengths)
{
    const auto table = recordTable({fix(0, 1), fix(40, 2), fix(80, 3)});
    SampleDoubleColumnBuilder speed;
    for (double v : {10.0, 20.0, 30.0})
        speed.add(v);
    const auto moved = table->withVelocity(nullptr, speed.build());
    EXPECT_EQ(moved->rows()[1].speedKph(), 20.0);
    EXPECT_EQ(moved->rows()[1].headingDegrees(), std::nullopt);
    EXPECT_EQ(moved->realColumn(GpsRealField::latitude), table->realColumn(GpsRealField::latitude));
    EXPECT_EQ(table->rows()[1].speedKph(), 100.5);

    SampleDoubleColumnBuilder shortColumn;
    shortColumn.add(1.0);
    // EXPECT_THROW checks the exception's type alone, hence the try block for the message.
    try {
        table->withDerivedAcceleration(nullptr, shortColumn.build());
        FAIL() << "expected a length error";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "A column of 1 rows does not fit a table of 3.");
    }
    // The axis's declared length of 2 is held against the table's 3 even though both of its
    // columns are null.
    EXPECT_THROW(table->withSessionAxis(std::make_shared<GpsSessionAxis>(2, nullptr, nullptr, GpsAxisRepairStatus::noBacklog)),
                 std::invalid_argument);
}

TEST(GpsSampleTable, SliceKeepsTimestampsCustomFieldsAndAxis)
{
    std::vector<GpsSampleRecord> records;
    for (int i = 0; i < 20; ++i) {
        // The one differing lag, at row 12, and the custom fields at row 15 lie inside the slice,
        // so they must turn up at its rows 2 and 5.
        records.push_back(fix(i * 40, 45.0 + i * 0.0001, i == 12 ? 25 : 0));
        if (i == 15)
            records.back().customFields = std::make_shared<Json>(Json{{"k", i}});
    }
    SampleBoolColumnBuilder flags;
    SampleIntColumnBuilder offsets;
    for (int i = 0; i < 20; ++i) {
        flags.add(i % 2 == 0);
        offsets.add(i);
    }
    const auto table = recordTable(records)->withSessionAxis(
        std::make_shared<GpsSessionAxis>(20, offsets.build(), flags.build(), GpsAxisRepairStatus::repaired));
    const auto part = table->slice(10, 20);
    ASSERT_EQ(part->length(), 10);
    EXPECT_EQ(part->rows()[0].stored(), records[10]);
    EXPECT_EQ(part->rows()[2].deliveryLagMs(), 25);
    EXPECT_EQ(part->rows()[5].customFields(), (Json{{"k", 15}}));
    EXPECT_EQ(part->sessionAxis()->length(), 10);
    EXPECT_TRUE(part->sessionAxis()->isFixAt(0));
    // Row 0 of the slice is row 10 of the table, with offset 10: 400 + 10 = 410. An axis left
    // unsliced would add 0.
    EXPECT_EQ(part->sessionAxis()->playbackMsAt(0, 400), 410);
    EXPECT_EQ(part->sessionAxis()->repairStatus(), GpsAxisRepairStatus::repaired);
    EXPECT_THROW(table->slice(5, 21), std::out_of_range);
}

TEST(GpsSessionAxis, AbsentOffsetsAndFlags)
{
    const GpsSessionAxis axis(3, nullptr, nullptr, GpsAxisRepairStatus::noDeviceClock);
    // Without offsets, playback is the elapsed time itself; without flags, a row does not count as
    // a fix.
    EXPECT_EQ(axis.playbackMsAt(1, 1234), 1234);
    EXPECT_FALSE(axis.isFixAt(2));
}

TEST(SessionGpsSample, EqualityAndStoredOperations)
{
    const auto table = recordTable({fix(0, 1, 25), fix(40, 2, 25)});
    const auto rows = table->rows();
    EXPECT_EQ(rows[0], table->rows()[0]);
    EXPECT_NE(rows[0], rows[1]);
    // Views are equal by table and row, not by values: the slice holds the same two rows but is
    // another table, and a stored copy is no view.
    EXPECT_NE(rows[0], table->slice(0, 2)->rows()[0]);
    EXPECT_NE(rows[0], SessionGpsSample(rows[0].stored()));
    EXPECT_EQ(gpsSampleTableOf(rows), table.get());
    EXPECT_EQ(gpsSampleTableOf(GpsSampleList(rows.toVector(), rows.keepAlive())), nullptr);

    GpsSampleRecord withWeek = fix(0, 1, 25);
    withWeek.gpsWeekTimeMs = 1000;
    const auto cleared = SessionGpsSample(withWeek).copyWith({.elapsedMs = 5, .clearGpsWeekTimeMs = true, .deliveryLagMs = 9});
    EXPECT_EQ(cleared.gpsWeekTimeMs(), std::nullopt);
    EXPECT_EQ(cleared.deliveryLagMs(), 0);
    EXPECT_EQ(cleared.elapsedMs(), 5);

    // An unchanged lag keeps the view, while a new one gives a sample detached from the table that
    // still has the row's latitude.
    EXPECT_EQ(rows[1].withDeliveryLag(25), rows[1]);
    const auto relagged = rows[1].withDeliveryLag(30);
    EXPECT_FALSE(relagged.isRowView());
    EXPECT_EQ(relagged.deliveryLagMs(), 30);
    EXPECT_EQ(relagged.latitude(), 2.0);

    const auto moved = rows[0].withVelocity(std::nullopt, 50.0);
    EXPECT_EQ(moved.speedKph(), 50.0);
    EXPECT_EQ(moved.headingDegrees(), std::nullopt);
    // The first argument ends up in Y and the second in X, so their order at the call matters.
    const auto accel = rows[0].withDerivedAcceleration(1.5, -2.5);
    EXPECT_EQ(accel.accelerationXMetresPerSecondSquared(), -2.5);
    EXPECT_EQ(accel.accelerationYMetresPerSecondSquared(), 1.5);
}

} // namespace
} // namespace quintrel
