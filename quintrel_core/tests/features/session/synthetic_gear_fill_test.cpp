/*
 * Checks how gears are estimated from rpm and speed and written into recorded telemetry. Synthetic
 * drives are packed into a sample table, whose rows go through the fill together with a summary
 * that holds the stored gear ladder and the gear source. Results are compared by identity where
 * nothing may change, and by gear value where something must. The last test runs the fill in
 * slices on a fake clock and timers and expects the same gears as the direct call.
 */
#include "quintrel_core/features/session/domain/synthetic_gear_fill.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/settings/domain/synthetic_gear_estimator.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using Ratios = SyntheticGearProfile::GearMap<double>;
using Gears = std::vector<std::optional<qint64>>;

// Each ratio is rpm per km/h, so first gear at 2,400 rpm drives 20 km/h and sixth at 3,400 rpm
// drives 100 km/h.
const SyntheticGearProfile kSixSpeed(Ratios{{1, 120.0}, {2, 80.0}, {3, 60.0}, {4, 48.0}, {5, 40.0}, {6, 34.0}}, {}, {});

// Samples lie 40 ms apart, and the timestamp advances by the same step in microseconds, so both
// time fields agree.
TelemetrySampleRecord sample(int i, qint64 rpm, qint64 speed, std::optional<qint64> gear = std::nullopt)
{
    return {.elapsedMs = i * 40, .timestamp = {1'700'000'000'000'000LL + qint64(i) * 40'000, true}, .speedKph = speed, .rpm = rpm,
            .selectedGear = gear};
}

// Laps of a standstill and then gears 1 to 4, each pulled from 2,000 to 5,000 rpm.
std::vector<TelemetrySampleRecord> drive(int count, const std::vector<double> &ratios = {120, 80, 60, 48})
{
    std::vector<TelemetrySampleRecord> out;
    const int perGear = 60;
    // With four ratios a lap is 10 + 4 * 60 = 250 samples, or 10 seconds. The gear at an index
    // follows from it: index 100 is 90 samples past the standstill, and 90 / 60 = 1 picks the
    // second ratio. The expected gears in the tests below rest on this layout.
    const int cycle = 10 + perGear * static_cast<int>(ratios.size());
    for (int i = 0; i < count; ++i) {
        const int phase = i % cycle;
        if (phase < 10) {
            out.push_back(sample(i, 900, 0));
            continue;
        }
        const double ratio = ratios[static_cast<size_t>((phase - 10) / perGear)];
        const qint64 rpm = 2000 + 50 * ((phase - 10) % perGear);
        // Speed is stored in whole km/h, so the ratio an estimator sees is slightly off: 2,000 rpm
        // at 120 gives 17 km/h, which reads back as 117.6.
        out.push_back(sample(i, rpm, std::llround(rpm / ratio)));
    }
    return out;
}

ObdSampleTablePtr tableOf(const std::vector<TelemetrySampleRecord> &records)
{
    ObdSampleTableBuilder builder(static_cast<int>(records.size()));
    for (const auto &r : records)
        builder.add(r);
    return builder.build();
}

// The gear count and maximum rpm match what the ladder test passes to its own estimator, so both
// learn under the same limits. Without a source the stream doesn't say where its gears came from.
SessionRecordingSummary summaryWith(const SyntheticGearProfile &profile, std::optional<SessionGearSource> source = std::nullopt)
{
    SessionRecordingSummary summary;
    summary.forwardGearCount = 6;
    summary.carMaxRpm = 7000;
    summary.syntheticGearProfile = profile;
    SessionTelemetryStreamSummary obd;
    obd.streamId = "obd";
    obd.gearSource = source;
    summary.telemetryStreams = {obd};
    return summary;
}

Gears gearsOf(const TelemetrySampleList &list)
{
    Gears out;
    for (const auto &s : list)
        out.push_back(s.selectedGear());
    return out;
}

TEST(SyntheticGearFill, LeavesSessionsWithoutWorkUntouched)
{
    const auto rows = tableOf(drive(400))->rows();
    // Holds the same samples as a plain vector instead of table rows, because the fill has to
    // treat both forms alike.
    const auto plain = TelemetrySampleList(rows.toVector(), rows.keepAlive());
    for (const auto &list : {rows, plain}) {
        // Equal identity means the very same list came back and not an equal copy. Gears from the
        // car and a profile without ratios both leave nothing to fill.
        EXPECT_EQ(fillMissingSyntheticGears(list, summaryWith(kSixSpeed, SessionGearSource::obd)).identity(), list.identity());
        EXPECT_EQ(fillMissingSyntheticGears(list, summaryWith(SyntheticGearProfile())).identity(), list.identity());
    }
    const TelemetrySampleList empty;
    EXPECT_EQ(fillMissingSyntheticGears(empty, summaryWith(kSixSpeed)).identity(), empty.identity());

    // Nothing valid to estimate and nothing stored: nothing changes.
    std::vector<TelemetrySampleRecord> idle;
    for (int i = 0; i < 50; ++i)
        idle.push_back(sample(i, 800, 0));
    const auto idleRows = tableOf(idle)->rows();
    EXPECT_EQ(fillMissingSyntheticGears(idleRows, summaryWith(kSixSpeed)).identity(), idleRows.identity());
}

TEST(SyntheticGearFill, TableFormWritesOneGearColumn)
{
    const auto rows = tableOf(drive(700))->rows();
    const auto summary = summaryWith(kSixSpeed, SessionGearSource::synthetic);
    const auto filled = fillMissingSyntheticGears(rows, summary);
    ASSERT_NE(filled.identity(), rows.identity());
    ASSERT_NE(filled.table(), nullptr);
    const auto gears = gearsOf(filled);
    // Index 5 lies in the standstill, where rpm over speed has no meaning, so it stays without a
    // gear. The other indexes fall 30 samples into each pull, clear of the shifts.
    EXPECT_EQ(gears[5], std::nullopt);
    EXPECT_EQ(gears[40], 1);
    EXPECT_EQ(gears[100], 2);
    EXPECT_EQ(gears[160], 3);
    EXPECT_EQ(gears[220], 4);
    // Already filled: comes back as it is, in both forms.
    EXPECT_EQ(fillMissingSyntheticGears(filled, summary).identity(), filled.identity());
    // Filling has to be repeatable: a second run that finds the same gears must hand back its
    // input, or each load would make another copy.
    const auto plain = TelemetrySampleList(filled.toVector(), filled.keepAlive());
    EXPECT_EQ(fillMissingSyntheticGears(plain, summary).identity(), plain.identity());

    // Stored gears where nothing can be estimated: a copy without a gear column.
    std::vector<TelemetrySampleRecord> idle;
    for (int i = 0; i < 50; ++i)
        idle.push_back(sample(i, 800, 0, 3));
    const auto cleared = fillMissingSyntheticGears(tableOf(idle)->rows(), summary);
    ASSERT_NE(cleared.table(), nullptr);
    // A null column pointer says that no row has a gear, so the stored 3s are gone and not merely
    // overridden.
    EXPECT_EQ(cleared.table()->ints()[static_cast<size_t>(ObdIntField::selectedGear)], nullptr);
}

TEST(SyntheticGearFill, KeepsGearsTheCarReported)
{
    auto records = drive(300);
    // Rows 100 to 109 are driven at the second gear's ratio but reported as 5, so an estimate that
    // overrode the car would show up as 2.
    for (int i = 100; i < 110; ++i) {
        records[static_cast<size_t>(i)].selectedGear = 5;
        records[static_cast<size_t>(i)].gearReported = true;
    }
    records[200].selectedGear = 6; // stored but not reported: replaced
    const auto rows = tableOf(records)->rows();
    const auto filled = fillMissingSyntheticGears(rows, summaryWith(kSixSpeed));
    ASSERT_EQ(filled.size(), rows.size());
    // With reported gears in the mix the result is a list of records and no longer a table, unlike
    // the fill that replaces the whole column.
    EXPECT_EQ(filled.table(), nullptr);
    for (int i = 100; i < 110; ++i) {
        EXPECT_EQ(filled[i].selectedGear(), 5) << i;
        EXPECT_TRUE(filled[i].gearReported());
        EXPECT_EQ(filled[i], rows[i]);
    }
    // Row 200 is 190 samples past the standstill, and 190 / 60 = 3 picks the fourth ratio, so the
    // stored 6 gives way to 4.
    EXPECT_EQ(filled[200].selectedGear(), 4);
    EXPECT_FALSE(filled[200].gearReported());
    EXPECT_EQ(filled[0], rows[0]);
    EXPECT_EQ(filled[111].selectedGear(), 2);
    // A row whose gear changed owns its record, because the table behind the input rows must stay
    // as it was.
    EXPECT_FALSE(filled[111].isRowView());
}

TEST(SyntheticGearFill, RenumberedLadderGetsASecondPass)
{
    // Rolling start in the real second gear, then launches: the stored ladder is one slot high.
    auto records = drive(600);
    std::vector<TelemetrySampleRecord> rolling;
    for (int i = 0; i < 40; ++i)
        rolling.push_back(sample(i, 3000 + 20 * i, std::llround((3000 + 20 * i) / 80.0)));
    // The rolling start goes in front, so its rows are seen before any launch shows that a lower
    // gear exists. It also shifts each index of the drive by 40.
    records.insert(records.begin(), rolling.begin(), rolling.end());
    const SyntheticGearProfile high(Ratios{{1, 80.0}, {2, 60.0}, {3, 48.0}}, {}, {});

    SyntheticGearEstimator learning(6, 7000, high);
    for (const auto &r : records)
        learning.estimate(r.rpm, static_cast<double>(*r.speedKph));
    // Makes sure that this drive really moves the ladder; if it didn't, the fill below would pass
    // without needing its second pass.
    ASSERT_TRUE(learning.ladderMoved());

    const auto filled = fillMissingSyntheticGears(tableOf(records)->rows(), summaryWith(high));
    // The stored ladder calls ratio 80 first gear. Getting 2 here shows that rows from before the
    // move were numbered again with the corrected ladder.
    EXPECT_EQ(filled[20].selectedGear(), 2);
    EXPECT_EQ(filled[40 + 40].selectedGear(), 1);
    EXPECT_EQ(filled[40 + 100].selectedGear(), 2);
}

// Moves one millisecond each time it is read, so slices end after a few pause checks.
class TickingClock final : public Clock {
public:
    qint64 nowUtcMs() const override { return 0; }
    qint64 monotonicMs() const override { return ++ticks_; }
    // Mutable because the clock is read through const methods, and each read has to advance it.
    mutable qint64 ticks_ = 0;
};

// Passes timers on to the fake time and counts the single shots, which is how the test sees the
// sliced fill pause. Periodic timers aren't counted. It keeps a reference, so the fake time must
// outlive it.
class CountingTimers final : public TimerService {
public:
    explicit CountingTimers(FakeTime &time) : time_(time) {}
    TimerHandle singleShot(qint64 delayMs, std::function<void()> callback) override
    {
        ++waits;
        return time_.singleShot(delayMs, std::move(callback));
    }
    TimerHandle periodic(qint64 intervalMs, std::function<void()> callback) override
    {
        return time_.periodic(intervalMs, std::move(callback));
    }
    int waits = 0;

private:
    FakeTime &time_;
};

TEST(SyntheticGearFill, SlicedFillMatchesTheSynchronousOne)
{
    const auto rows = tableOf(drive(100'000))->rows();
    const auto summary = summaryWith(kSixSpeed);
    const auto plain = TelemetrySampleList(rows.toVector(), rows.keepAlive());
    for (const auto &list : {rows, plain}) {
        // Fresh for each list, so the pauses of the first run can't satisfy the count for the
        // second.
        FakeTime time;
        TickingClock clock;
        CountingTimers timers(time);
        const auto sliced = testing::runTask(fillMissingSyntheticGearsInSlices(list, summary, clock, timers), &time);
        // Matching gears alone would also pass if the fill ran in one go; the count proves that it
        // gave way many times.
        EXPECT_GT(timers.waits, 20);
        EXPECT_EQ(gearsOf(sliced), gearsOf(fillMissingSyntheticGears(list, summary)));
        EXPECT_EQ(sliced.table() != nullptr, list.table() != nullptr);
    }
}

} // namespace
} // namespace quintrel
