/*
 * Checks the table that stores raw vehicle records by channel. A builder takes one record at a
 * time, opened with startRecord, filled with set or setPolled and closed with endRecord. The
 * finished table then gives, for each channel, only the records that carried it, so a reading's
 * position and its record number are different things.
 */
#include "quintrel_core/features/obd/domain/obd_raw_record_table.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Lists the record number behind each reading, in stored order.
std::vector<int> recordsOf(const ObdRawChannelReadings &r)
{
    std::vector<int> out;
    for (int i = 0; i < r.count; ++i)
        out.push_back(r.recordAt(i));
    return out;
}

TEST(ObdRawRecordTable, EmptyBuilder)
{
    const auto table = ObdRawRecordTableBuilder().build();
    EXPECT_EQ(table->length(), 0);
    EXPECT_EQ(table->elapsedColumn().length(), 0);
    EXPECT_FALSE(table->hasDeviceTimes());
    EXPECT_FALSE(table->hasDeviceDroppedTotals());
    EXPECT_TRUE(table->canonicalReadings().empty());
    EXPECT_TRUE(table->polledReadings().empty());
}

TEST(ObdRawRecordTable, ReadingsPerChannel)
{
    ObdRawRecordTableBuilder builder;
    for (int i = 0; i < 5; ++i) {
        // The offsets 7 and 3 keep the three clocks distinct, so a mixed-up column shows: record 3
        // has timestamp 1,000,000 + 60,000 + 7, and record 4 arrived at 80 + 3.
        builder.startRecord({.elapsedMs = i * 20, .timestampUs = 1'000'000 + i * 20'000 + 7, .arrivalElapsedMs = i * 20 + 3,
                             .deviceTimeUs = i == 2 ? std::optional<qint64>(999) : std::nullopt});
        if (i == 0 || i == 3 || i == 4)
            builder.set(CanonicalVehicleChannel::rpm, 1000.0 + i);
        if (i == 1) {
            builder.set(CanonicalVehicleChannel::speedKph, 10);
            // A second value for the same channel within one record replaces the first, so one
            // reading of 11 remains.
            builder.set(CanonicalVehicleChannel::speedKph, 11);
            builder.setPolled(PolledVehicleChannel::timingAdvanceDegrees, 12.5);
        }
        // Returns the number of the record just closed, counted from 0.
        EXPECT_EQ(builder.endRecord(), i);
    }
    const auto table = builder.build();
    ASSERT_EQ(table->length(), 5);
    EXPECT_EQ(table->timestampUsAtForTesting(3), 1'060'007);
    EXPECT_EQ(table->arrivalElapsedMsAtForTesting(4), 83);
    EXPECT_EQ(table->deviceTimeUsAtForTesting(2), 999);
    EXPECT_EQ(table->deviceTimeUsAtForTesting(1), std::nullopt);
    EXPECT_EQ(table->rows()[4].elapsedMs(), 80);

    ASSERT_EQ(table->canonicalReadings().size(), 2u);
    EXPECT_EQ(table->canonicalReadings()[0].first, CanonicalVehicleChannel::rpm);
    const auto *rpm = table->readings(CanonicalVehicleChannel::rpm);
    EXPECT_EQ(recordsOf(*rpm), (std::vector<int>{0, 3, 4}));
    // The argument is a position among the rpm readings, not a record number: position 1 is record
    // 3, hence 1003.
    EXPECT_EQ(rpm->valueAt(1), 1003.0);
    const auto *speed = table->readings(CanonicalVehicleChannel::speedKph);
    EXPECT_EQ(speed->count, 1);
    EXPECT_EQ(speed->valueAt(0), 11.0);
    EXPECT_EQ(table->readings(PolledVehicleChannel::timingAdvanceDegrees)->recordAt(0), 1);
    // A channel that was never set gives a null pointer, which callers must test before use.
    EXPECT_EQ(table->readings(CanonicalVehicleChannel::gear), nullptr);
}

} // namespace
} // namespace quintrel
