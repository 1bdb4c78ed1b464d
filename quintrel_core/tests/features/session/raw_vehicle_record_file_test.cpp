/*
 * Decodes a small raw vehicle table and checks that columns are found by their header names, that
 * a row may lack a reading, and that an unusable timestamp throws. Two of the five lines survive,
 * so index 1 below means the line with elapsed time 20.
 */
#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(RawVehicleRecordFile, ReadsChannelsByNameAndDropsTheTornLine)
{
    const QByteArray bytes = "arrivalElapsedMs,elapsedMs,timestampUs,rpm,extra,relativeThrottlePercent,rpm,deviceTimeUs\n"
                             "12,10,1000,3000,x,15.5,,77\n"  // rpm from the first rpm column
                             "22,20,2000,,x,,3100,\n"        // rpm from the second column
                             "32,30,3000,NaN,x,,,\n"         // no finite reading: ignored
                             "42,x,4000,3200,x,,,\n"         // no elapsed time: ignored
                             "52,50,5000,3300,x,,,";         // torn last line: dropped
    const auto table = decodeObdRawRecordsCsvBytes(bytes);
    ASSERT_EQ(table->length(), 2);
    EXPECT_EQ(table->elapsedMsAt(1), 20);
    EXPECT_EQ(table->arrivalElapsedMsAtForTesting(0), 12);
    EXPECT_EQ(table->deviceTimeUsAtForTesting(0), 77);
    EXPECT_FALSE(table->deviceTimeUsAtForTesting(1));
    const auto *rpm = table->readings(CanonicalVehicleChannel::rpm);
    ASSERT_TRUE(rpm);
    // Both rows have an rpm, though from different columns of that name: an empty first cell lets
    // the second one count.
    ASSERT_EQ(rpm->count, 2);
    EXPECT_EQ(rpm->valueAt(1), 3100);
    const auto *polled = table->readings(PolledVehicleChannel::relativeThrottlePercent);
    ASSERT_TRUE(polled);
    EXPECT_EQ(polled->valueAt(0), 15.5);

    // Without an arrivalElapsedMs column no row is kept, and the decode does not throw.
    EXPECT_EQ(decodeObdRawRecordsCsvBytes("elapsedMs,timestampUs,rpm\n1,2,3\n")->length(), 0);
    EXPECT_THROW(decodeObdRawRecordsCsvBytes("elapsedMs,timestampUs,arrivalElapsedMs,rpm\n1,-8640000000000000001,1,3\n"),
                 SampleFileDecodeError);
}

} // namespace
} // namespace quintrel
