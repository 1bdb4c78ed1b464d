/*
 * Builds session reports from small hand-made tables and checks both the per-lap rows and the
 * session-wide figures. Laps decide which samples belong to which row, by elapsed time, and the
 * clean timed laps then feed the best, average and consistency values. The sample times sit on or
 * near lap edges on purpose, so moving one can change the row it counts for. The second test
 * covers sessions with too little data for some figures.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/laps/domain/session_analysis_report.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

SessionLapSummary reportLap(int number, qint64 start, qint64 duration, SessionLapType type = SessionLapType::timed)
{
    // The end is derived from start and duration, so the two can't disagree in a test lap.
    return {number, start, start + duration, duration, type, false, std::nullopt};
}

GpsSampleTablePtr gps(std::vector<std::tuple<qint64, double, bool>> rows)
{
    GpsSampleTableBuilder b;
    for (const auto &[ms, speed, positioned] : rows) {
        GpsSampleRecord r;
        r.elapsedMs = ms;
        // The timestamp counts microseconds, so elapsed milliseconds are multiplied by 1000 to
        // make both clocks advance together.
        r.timestamp = {1'700'000'000'000'000LL + ms * 1000, true};
        r.speedKph = speed;
        // A row without a position leaves both coordinates unset but still carries its speed.
        if (positioned) {
            r.latitude = 52;
            r.longitude = -1;
        }
        b.add(r);
    }
    return b.build();
}

} // namespace

TEST(SessionAnalysisReport, LapTableAndSessionFigures)
{
    // Given out of order; lap 3 is an outlier (more than twice the fastest of three timed laps).
    const std::vector<SessionLapSummary> laps{reportLap(2, 61000, 62000), reportLap(0, 0, 1000, SessionLapType::out), reportLap(1, 1000, 60000),
                                              reportLap(3, 123000, 130000)};
    // The sample at 61000 ms belongs to lap 2, which starts there. The one at 400000 ms comes
    // after the last lap ends at 253000 ms, so its 300 km/h must not show up in any row.
    const auto g = gps({{500, 80, true}, {1000, 150, false}, {30000, 120, true}, {61000, 140, true}, {400000, 300, true}});
    ObdSampleTableBuilder obd;
    TelemetrySampleRecord v;
    v.elapsedMs = 70000;
    // This falls in lap 2 and beats the GPS speed of 140, so the top speed has to be taken over
    // both sources.
    v.speedKph = 155;
    obd.add(v);
    const auto vehicle = obd.build();
    HeartRateSampleTableBuilder hr;
    for (auto [ms, bpm] : {std::pair<qint64, qint64>{2000, 140}, {3000, 150}, {62000, 145}}) {
        HeartRateSampleRecord r;
        r.elapsedMs = ms;
        r.heartRateBpm = bpm;
        hr.add(r);
    }
    const auto heart = hr.build();

    const auto report = SessionAnalysisReport::build(laps, g.get(), vehicle.get(), heart.get(), 59000);
    ASSERT_EQ(report.rows.size(), 4u);
    // Rows come back in driving order although the laps were passed in as 2, 0, 1, 3.
    EXPECT_EQ(report.rows[0].lap.number, 0);
    EXPECT_FALSE(report.rows[0].deltaToBestMs);
    EXPECT_EQ(report.rows[0].topSpeedKph, 80);
    const auto &first = report.rows[1];
    // The best lap has no delta to itself.
    EXPECT_FALSE(first.deltaToBestMs);
    // The sample at 1000 ms is lap 1's (lap 0 ends there); it has no position but counts for speed.
    EXPECT_EQ(first.topSpeedKph, 150);
    EXPECT_TRUE(first.hasGpsCoverage);
    EXPECT_EQ(first.maxHeartRateBpm, 150);
    const auto &second = report.rows[2];
    EXPECT_EQ(second.deltaToBestMs, 2000);
    EXPECT_EQ(second.topSpeedKph, 155);
    EXPECT_EQ(second.maxHeartRateBpm, 145);
    // Lap 3 takes 130000 ms, over twice the best 60000. No sample falls inside it, so its speed
    // stays absent instead of zero.
    const auto &third = report.rows[3];
    EXPECT_TRUE(third.isOutlier);
    EXPECT_FALSE(third.deltaToBestMs);
    EXPECT_FALSE(third.topSpeedKph);
    EXPECT_FALSE(third.hasGpsCoverage);

    const auto &in = report.insights;
    EXPECT_EQ(in.bestLap->number, 1);
    // Only laps 1 and 2 count: (60000 + 62000) / 2 is 61000, and each lies 1000 from that average.
    // Against the all-time best of 59000, the best lap is 1000 slower.
    EXPECT_EQ(in.averageLapMs, 61000);
    EXPECT_EQ(in.consistencyMs, 1000);
    EXPECT_EQ(in.timedLapCount, 2);
    EXPECT_EQ(in.outlierCount, 1);
    EXPECT_EQ(in.deltaToAllTimeBestMs, 1000);

    EXPECT_EQ(report.rowForLap(laps[0]), second);
    auto moved = laps[0];
    // Moving the start by 1 ms while keeping the number loses the row, so the lookup does not go
    // by lap number alone.
    moved.startedAtMs += 1;
    EXPECT_FALSE(report.rowForLap(moved));
}

TEST(SessionAnalysisReport, EmptyAndSingleLapSessions)
{
    // An all-time best alone yields no delta, because there is no lap to compare with it.
    const auto none = SessionAnalysisReport::build({}, nullptr, nullptr, nullptr, 50000);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.insights, SessionAnalysisInsights{});

    // The zero-length lap must not become the best or enter the average. That leaves one clean
    // lap, too few for a consistency figure.
    const auto one = SessionAnalysisReport::build({reportLap(1, 0, 60000), reportLap(2, 60000, 0)}, nullptr, nullptr, nullptr);
    EXPECT_EQ(one.insights.averageLapMs, 60000);
    EXPECT_FALSE(one.insights.consistencyMs);
    EXPECT_EQ(one.insights.timedLapCount, 1);
    EXPECT_FALSE(one.rows[0].deltaToBestMs);
    // A zero-length timed lap is not clean but still has its delta.
    EXPECT_EQ(one.rows[1].deltaToBestMs, -60000);
}
