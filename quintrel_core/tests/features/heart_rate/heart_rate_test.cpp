/*
 * Checks how heart rate readings are stored and how long one reading stays valid. A builder
 * collects records into an immutable-looking table that is read back row by row, and the channel
 * functions derive a sample rate and a hold window from the reading times. The expected windows
 * follow twice the typical interval, kept between 3000 and 12000 ms.
 */
#include "quintrel_core/features/heart_rate/domain/heart_rate_channel.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using std::chrono::milliseconds;

// Times start at 0, so the last one is (count - 1) * stepMs: every(1000, 10) ends at 9000.
std::vector<qint64> every(qint64 stepMs, int count)
{
    std::vector<qint64> out;
    for (int i = 0; i < count; ++i)
        out.push_back(i * stepMs);
    return out;
}

TEST(HeartRateSampleTable, BuildsAndReadsRows)
{
    // Building without rows still yields a table, with empty columns rather than null ones. The
    // contact flags differ: they are null until some record carries one.
    const auto empty = HeartRateSampleTableBuilder().build();
    EXPECT_EQ(empty->length(), 0);
    EXPECT_EQ(empty->elapsedColumn().length(), 0);
    EXPECT_EQ(empty->sensorContactFlags(), nullptr);

    HeartRateSampleTableBuilder builder;
    builder.add({.elapsedMs = 0, .timestamp = {1'000'000, true}, .heartRateBpm = 142});
    builder.add({.elapsedMs = 1000, .timestamp = {2'000'005, false}, .heartRateBpm = 151});
    const auto table = builder.build();
    EXPECT_EQ(table->sensorContactFlags(), nullptr);
    const auto rows = table->rows();
    EXPECT_EQ(rows[1].heartRateBpm(), 151);
    EXPECT_EQ(rows[1].sensorContactDetected(), std::nullopt);
    EXPECT_EQ(rows[1].timestamp(), (SampleInstant{2'000'005, false}));
    // Each rows() call makes its own view, and rows compare equal across views.
    EXPECT_EQ(rows[0], table->rows()[0]);
    // Only the elapsed time and the timestamp are replaced; the heart rate comes from the source
    // row.
    const auto moved = rows[0].copyWith(5, {9, true});
    EXPECT_EQ(moved.elapsedMs(), 5);
    EXPECT_EQ(moved.heartRateBpm(), 142);
    EXPECT_THROW(rows[2], std::out_of_range);

    HeartRateSampleTableBuilder withContact;
    // A stored false means a reading without skin contact and must stay distinct from nullopt,
    // which means that nothing was reported.
    withContact.add({.elapsedMs = 0, .heartRateBpm = 90, .sensorContactDetected = false});
    EXPECT_EQ(withContact.build()->rows()[0].sensorContactDetected(), false);
}

TEST(HeartRateChannel, HoldWindows)
{
    struct Case {
        std::vector<qint64> times;
        milliseconds window;
    };
    // 1500 ms doubles to the 3000 floor and 7000 ms would double to 14000 but stops at 12000. In
    // {0, 0, 1000, 500, 1500} the zero and backward steps don't shrink the window. The uneven case
    // has steps of 1000, 2000, 3000 and 4000; 6000 is twice 3000, the upper of the two middle
    // steps. One time or none falls back to the default.
    const Case cases[] = {
        {every(1000, 10), milliseconds(3000)}, {every(2000, 10), milliseconds(4000)},
        {every(7000, 10), milliseconds(12000)}, {every(1500, 10), milliseconds(3000)},
        {every(5999, 10), milliseconds(11998)}, {every(6000, 10), milliseconds(12000)},
        {{0, 0, 1000, 500, 1500}, milliseconds(3000)}, {{0, 1000, 3000, 6000, 10000}, milliseconds(6000)},
        {{42}, milliseconds(3000)}, {{}, milliseconds(3000)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(heartRateHoldWindowFor(c.times), c.window) << c.times.size();
    EXPECT_EQ(HeartRateChannel::defaultHoldWindow(), milliseconds(3000));
}

TEST(HeartRateChannel, NominalRates)
{
    struct Case {
        std::optional<qint64> first, last;
        qint64 count;
        std::optional<int> rate;
    };
    // The rate is intervals over span: 11 readings in 1000 ms are 10 intervals, so 10 Hz, and 2
    // readings in 400 ms give 2.5, rounded to 3. Ten readings over 18 s are 0.5 Hz, which yields
    // no rate instead of rounding up to 1. A zero span, a missing end or a single reading has no
    // rate either.
    const Case cases[] = {
        {0, 1000, 11, 10}, {0, 1500, 3, 1}, {0, 400, 2, 3}, {0, 18000, 10, std::nullopt},
        {0, 0, 5, std::nullopt}, {std::nullopt, 100, 5, std::nullopt}, {0, 1000, 1, std::nullopt}, {0, 9000, 10, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(heartRateNominalSampleRateHzFor(c.first, c.last, c.count), c.rate) << c.count;
}

TEST(HeartRateChannel, FromSamplesAndCadenceAgree)
{
    const auto fromSamples = HeartRateChannel::fromSamples(every(1000, 10));
    EXPECT_EQ(fromSamples.nominalSampleRateHz(), 1);
    EXPECT_EQ(fromSamples.holdWindow(), milliseconds(3000));
    EXPECT_EQ(HeartRateChannel::fromCadence(0, 9000, 10).holdWindow(), milliseconds(3000));
    // Five readings over 40 s are 10 s apart; doubled that is 20 s, cut to the 12 s ceiling.
    EXPECT_EQ(HeartRateChannel::fromCadence(0, 40000, 5).holdWindow(), milliseconds(12000));
    const auto single = HeartRateChannel::fromCadence(0, 0, 1);
    EXPECT_EQ(single.nominalSampleRateHz(), std::nullopt);
    EXPECT_EQ(single.holdWindow(), milliseconds(3000));
    const auto copy = fromSamples;
    EXPECT_EQ(copy.holdWindow(), milliseconds(3000));
}

} // namespace
} // namespace quintrel
