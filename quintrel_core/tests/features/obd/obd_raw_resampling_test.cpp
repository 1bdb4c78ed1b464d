/*
 * Checks how sparse raw channel readings and already sampled rows are merged into rows on a 50 ms
 * grid. The helpers build both inputs from short lists, and the tests read the merged rows back by
 * position or by time. Continuous channels are interpolated between readings that are close enough
 * and held for a limited time after the last one, while gear is only held. Values without raw
 * readings come from the sampled rows.
 */
#include "quintrel_core/features/obd/domain/obd_raw_resampling.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

struct Reading {
    qint64 elapsedMs;
    CanonicalVehicleChannel channel;
    double value;
};

// Puts each reading into a record of its own, in the order given, so two readings at one instant
// become two tied records.
ObdRawRecordTablePtr rawOf(const std::vector<Reading> &readings)
{
    ObdRawRecordTableBuilder builder;
    for (const auto &r : readings) {
        builder.startRecord({.elapsedMs = r.elapsedMs, .timestampUs = r.elapsedMs * 1000, .arrivalElapsedMs = r.elapsedMs});
        builder.set(r.channel, r.value);
        builder.endRecord();
    }
    return builder.build();
}

// The rpm of 900 differs from the raw values used below, so a result shows which input it came
// from. The fuel rate has no raw readings here and can come only from these samples.
TelemetrySampleList samplesAt(const std::vector<qint64> &elapsed, std::optional<qint64> rpm = 900)
{
    ObdSampleTableBuilder builder;
    for (qint64 e : elapsed)
        builder.add({.elapsedMs = e, .timestamp = {1'000'000 + e * 1000, true}, .rpm = rpm, .fuelRateLitresPerHour = 4.5});
    return builder.build()->rows();
}

std::vector<qint64> elapsedOf(const TelemetrySampleList &rows)
{
    std::vector<qint64> out;
    for (const auto &r : rows)
        out.push_back(r.elapsedMs());
    return out;
}

TEST(ObdRawResampling, NothingToDoGivesTheSamplesThemselves)
{
    const auto samples = samplesAt({0, 100});
    const auto raw = rawOf({});
    // Compares identity, not content: with no raw readings, or with no samples, the input list
    // itself is returned instead of an equal copy.
    EXPECT_EQ(resampleObdSamplesFromRaw(*raw, samples).identity(), samples.identity());
    const auto empty = samplesAt({});
    EXPECT_EQ(resampleObdSamplesFromRaw(*rawOf({{0, CanonicalVehicleChannel::rpm, 1}}), empty).identity(), empty.identity());
}

TEST(ObdRawResampling, GridRowsBetweenDenseRowsAndAcrossPauses)
{
    const auto raw = rawOf({{0, CanonicalVehicleChannel::rpm, 1000}, {260, CanonicalVehicleChannel::rpm, 3600}});
    const auto rows = resampleObdSamplesFromRaw(*raw, samplesAt({0, 130, 260}));
    // The first and last samples keep their own times, but the one at 130 is off the grid and
    // gives way to grid rows. At 50 the rpm is 1000 + 2600 * 50 / 260 = 1500.
    EXPECT_EQ(elapsedOf(rows), (std::vector<qint64>{0, 50, 100, 150, 200, 250, 260}));
    EXPECT_EQ(rows[1].rpm(), 1500);
    EXPECT_EQ(rows[1].timestamp().micros, 1'050'000);
    EXPECT_EQ(rows[1].fuelRateLitresPerHour(), 4.5);
    EXPECT_EQ(rows[1].deviceCapturedAt(), rows[1].timestamp());

    std::vector<Reading> early;
    for (qint64 t = 0; t <= 1000; t += 100)
        early.push_back({t, CanonicalVehicleChannel::rpm, 2000});
    const auto paused = resampleObdSamplesFromRaw(*rawOf(early), samplesAt({0, 5000}));
    std::vector<qint64> expected{0};
    // Grid rows go on for 1000 ms after the last reading at 1000, so up to and including 2000. The
    // rest of the pause gets no rows until the sample at 5000.
    for (qint64 g = 50; g <= 2000; g += 50)
        expected.push_back(g);
    expected.push_back(5000);
    EXPECT_EQ(elapsedOf(paused), expected);
    EXPECT_EQ(paused[static_cast<int>(expected.size()) - 2].rpm(), 2000) << "held for 1000 ms inclusive";
}

TEST(ObdRawResampling, ChannelTimelineRules)
{
    // rpm read 0..400 every 100 ms (fewer than 5 intervals: gap limit 1000), then once at 2000.
    const auto raw = rawOf({{0, CanonicalVehicleChannel::rpm, 1000}, {100, CanonicalVehicleChannel::rpm, 2000},
                            {100, CanonicalVehicleChannel::gear, 3}, {200, CanonicalVehicleChannel::gear, 4},
                            {250, CanonicalVehicleChannel::gear, 2.5}, {400, CanonicalVehicleChannel::rpm, 2000},
                            {2000, CanonicalVehicleChannel::rpm, 5000}});
    // The samples carry no rpm, so every rpm in the result must come from the raw readings, and an
    // expired one shows as empty.
    const auto rows = resampleObdSamplesFromRaw(*raw, samplesAt({0, 1000, 1400, 1450, 1500, 2000, 2100}, std::nullopt));
    // Throws when no row has the time asked for, so a missing grid row is not mistaken for a row
    // with an empty value.
    auto at = [&](qint64 t) {
        for (const auto &r : rows)
            if (r.elapsedMs() == t)
                return r;
        throw std::runtime_error("no row at " + std::to_string(t));
    };
    EXPECT_EQ(at(50).rpm(), 1500);
    EXPECT_EQ(at(150).selectedGear(), 3) << "gear is held, not interpolated";
    EXPECT_TRUE(at(150).gearReported());
    EXPECT_EQ(at(250).selectedGear(), 3) << "2.5 rounds half away from zero";
    // Nothing is filled in backwards: before the first gear reading at 100 the gear is empty and
    // not marked as reported.
    EXPECT_EQ(at(50).selectedGear(), std::nullopt);
    EXPECT_FALSE(at(50).gearReported());
    EXPECT_EQ(at(1400).rpm(), 2000) << "held for 1000 ms after the reading at 400 (the next is beyond the gap limit)";
    EXPECT_EQ(at(1450).rpm(), std::nullopt);
    EXPECT_EQ(at(2000).rpm(), 5000) << "exact reading time";
    EXPECT_EQ(at(2100).rpm(), 5000);
}

TEST(ObdRawResampling, GapLimitFollowsTheMedianInterval)
{
    // Seven readings make six intervals, enough for the median of 20 s to set the gap limit. Under
    // the 1000 ms limit used for fewer intervals, the time halfway between two readings would be
    // too far from both to interpolate.
    std::vector<Reading> slow;
    for (int i = 0; i <= 6; ++i)
        slow.push_back({i * 20'000LL, CanonicalVehicleChannel::coolantTemperatureCelsius, 80.0 + i});
    std::vector<qint64> elapsed;
    for (qint64 t = 0; t <= 120'000; t += 1000)
        elapsed.push_back(t);
    const auto rows = resampleObdSamplesFromRaw(*rawOf(slow), samplesAt(elapsed));
    // 60 s gap limit: interpolated between readings 20 s apart.
    for (const auto &r : rows) {
        if (r.elapsedMs() == 10'000) {
            EXPECT_EQ(r.coolantTemperatureCelsius(), 81) << "80.5 rounds up";
        }
    }
}

TEST(ObdRawResampling, RecordOrderAndTies)
{
    // The records are stored out of time order, but the two at 100 stay in the same order relative
    // to each other as in the ordered table. Sorting by time must preserve that order, because it
    // decides which of the tied values counts.
    ObdRawRecordTableBuilder shuffled;
    const std::vector<std::pair<qint64, double>> records{{200, 3000}, {0, 1000}, {100, 2000}, {100, 2500}};
    for (const auto &[t, v] : records) {
        shuffled.startRecord({.elapsedMs = t, .timestampUs = t * 1000, .arrivalElapsedMs = t});
        shuffled.set(CanonicalVehicleChannel::rpm, v);
        shuffled.endRecord();
    }
    const auto ordered = rawOf({{0, CanonicalVehicleChannel::rpm, 1000}, {100, CanonicalVehicleChannel::rpm, 2000},
                                {100, CanonicalVehicleChannel::rpm, 2500}, {200, CanonicalVehicleChannel::rpm, 3000}});
    const auto samples = samplesAt({0, 200});
    const auto a = resampleObdSamplesFromRaw(*shuffled.build(), samples);
    const auto b = resampleObdSamplesFromRaw(*ordered, samples);
    ASSERT_EQ(a.size(), b.size());
    // Compares whole stored records, so a difference in any field fails, not just one in rpm.
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].stored(), b[i].stored()) << i;
    // Index 2 is the row at 100, after those at 0 and 50.
    EXPECT_EQ(b[2].rpm(), 2500) << "the later record at one instant wins";
}

TEST(ObdRawResampling, GapRowsWithoutRecentRecordsKeepTheirOwnValues)
{
    ObdSampleTableBuilder builder;
    // This row holds only a flag and no raw reading comes before it, so it must come through
    // unchanged: no rpm, no capture time made up for it, and the flag kept.
    builder.add({.elapsedMs = 0, .timestamp = {0, true}, .deviceCapturedAtIsDeviceClock = true});
    builder.add({.elapsedMs = 5000, .timestamp = {5'000'000, true}});
    const auto raw = rawOf({{3000, CanonicalVehicleChannel::rpm, 1234}});
    const auto rows = resampleObdSamplesFromRaw(*raw, builder.build()->rows());
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows[0].rpm(), std::nullopt);
    EXPECT_EQ(rows[0].deviceCapturedAt(), std::nullopt);
    EXPECT_EQ(rows[0].deviceCapturedAtIsDeviceClock(), true);
    // No grid rows are made between 0 and 3000, since no reading is recent enough there; the grid
    // starts with the first reading.
    EXPECT_EQ(rows[1].elapsedMs(), 3000);
    EXPECT_EQ(rows[1].rpm(), 1234);
    EXPECT_EQ(rows.back().elapsedMs(), 5000);
}

} // namespace
} // namespace quintrel
