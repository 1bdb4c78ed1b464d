/*
 * Covers the plans that assemble an ideal lap video from the best sections of several laps, within
 * one session or across a day. Section sources and boundaries are turned into session time
 * windows, touching windows of the same lap and session are merged into segments, and each segment
 * gets its place on the output timeline. For a day, windows without footage are first replaced by
 * filmed candidates and the time lost is recorded. The last test stitches the telemetry of such a
 * plan into one continuous playback.
 */
#include "quintrel_core/features/video_export/domain/optimal_lap_video_plan.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using std::chrono::microseconds;

SessionLapSummary planLap(int number, qint64 startMs, qint64 endMs)
{
    SessionLapSummary lap;
    lap.number = number;
    lap.startedAtMs = startMs;
    lap.endedAtMs = endMs;
    lap.durationMs = endMs - startMs;
    return lap;
}

// Three sections; boundaries are elapsed micros from each lap's start.
SessionOptimalLapAnalysis planAnalysis(std::vector<std::optional<int>> sources)
{
    // Each entry of sources names the lap a section is taken from; an empty entry falls back to
    // the best lap, number 2.
    SessionOptimalLapAnalysis analysis;
    analysis.isAvailable = true;
    analysis.bestLapNumber = 2;
    for (size_t i = 0; i < sources.size(); ++i)
        analysis.sections.push_back({int(i) + 1, std::nullopt, std::nullopt, sources[i], 0});
    // Three sections need four boundaries. The odd 400 and 900 micros test truncation: 50'000'900
    // becomes 50'000 ms, where rounding would give 50'001.
    for (const int lap : {2, 5, 7})
        analysis.sectionBoundariesByLap[lap] = {microseconds(0), microseconds(20'000'400), microseconds(50'000'900),
                                                microseconds(79'000'000)};
    return analysis;
}

// Laps 2 and 5 last 80'000 and 80'500 ms, longer than the final boundary of 79'000 ms, so a plan
// that stopped at the boundary instead of the recorded end would show.
const std::vector<SessionLapSummary> kPlanLaps{planLap(2, 100'000, 180'000), planLap(5, 400'000, 480'500),
                                               planLap(7, 600'000, 679'000)};

TEST(OptimalLapVideoPlan, SessionOptimalSectionsOfOneLapMakeOneSegmentOverTheWholeLap)
{
    const auto plan = buildOptimalLapVideoPlan(planAnalysis({std::nullopt, std::nullopt, std::nullopt}), kPlanLaps);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->segments().size(), 1);
    EXPECT_TRUE(plan->isSingleLap());
    // from the lap's start to its recorded end, whatever the outer boundaries say
    EXPECT_EQ(plan->segments()[0], (OptimalLapVideoSegment{2, std::nullopt, 100'000, 180'000, 0, 1, 3}));
    EXPECT_EQ(plan->lapDurationMs(), 80'000);
    EXPECT_TRUE(plan->sessionKeys().isEmpty());
    EXPECT_EQ(plan->sections()[1].startMs, 120'000); // truncated to whole ms
}

// Lap 5 gives the first and last section and lap 7 the middle one: 400'000 to 420'000, 620'000 to
// 650'000 and 450'000 to 480'500. The output starts are running sums of the lengths, 0, 20'000 and
// 50'000, and the last 30'500 brings the lap to 80'500 ms.
TEST(OptimalLapVideoPlan, ALapMayAppearInSeveralSegments)
{
    const auto plan = buildOptimalLapVideoPlan(planAnalysis({5, 7, 5}), kPlanLaps);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->segments().size(), 3);
    EXPECT_EQ(plan->segments()[0], (OptimalLapVideoSegment{5, std::nullopt, 400'000, 420'000, 0, 1, 1}));
    EXPECT_EQ(plan->segments()[1], (OptimalLapVideoSegment{7, std::nullopt, 620'000, 650'000, 20'000, 2, 2}));
    EXPECT_EQ(plan->segments()[2], (OptimalLapVideoSegment{5, std::nullopt, 450'000, 480'500, 50'000, 3, 3}));
    EXPECT_EQ(plan->lapDurationMs(), 80'500);

    const SessionVideoExportTarget target = plan->exportTarget();
    EXPECT_EQ(target.type, SessionVideoExportTargetType::optimalLap);
    EXPECT_EQ(target.segments[1], (SessionVideoExportSegment{620'000, 650'000, 7}));
    EXPECT_EQ(target.leadInMs, 4000);
    EXPECT_EQ(target.trailOutMs, 4000);
    EXPECT_TRUE(target.includeInAndOutLaps);
    EXPECT_FALSE(target.lapNumber);
    EXPECT_FALSE(target.startWithIntroTitle);
}

TEST(OptimalLapVideoPlan, AnyMissingPieceGivesNoPlan)
{
    SessionOptimalLapAnalysis shortList = planAnalysis({5, 7, 5});
    // Section 2 comes from lap 7 and needs its entries 1 and 2. Two pops leave entries 0 and 1, so
    // the section has no end; after a single pop both would still be there.
    shortList.sectionBoundariesByLap[7].pop_back();
    shortList.sectionBoundariesByLap[7].pop_back();
    SessionOptimalLapAnalysis backwards = planAnalysis({5, 7, 5});
    // Puts the end of section 2 at 10 micros, before its start at 20'000'400.
    backwards.sectionBoundariesByLap[7][2] = microseconds(10);
    SessionOptimalLapAnalysis incomplete = planAnalysis({5, 7, 5});
    incomplete.isAvailable = false;
    // The first section names no lap, and without a best lap there is nothing to fall back on.
    SessionOptimalLapAnalysis noReference = planAnalysis({std::nullopt, 7, 5});
    noReference.bestLapNumber.reset();
    const struct {
        const char *name;
        SessionOptimalLapAnalysis analysis;
        std::vector<SessionLapSummary> laps;
    } cases[] = {
        {"lap missing from the list", planAnalysis({5, 7, 5}), {kPlanLaps[0], kPlanLaps[1]}},
        {"boundary list one entry short", shortList, kPlanLaps},
        {"backward boundaries", backwards, kPlanLaps},
        {"analysis not complete", incomplete, kPlanLaps},
        {"no source and no reference lap", noReference, kPlanLaps},
        {"no sections", planAnalysis({}), kPlanLaps},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(buildOptimalLapVideoPlan(c.analysis, c.laps));
    }
}

// Section 2 starts 1 ms after section 1 ends, so they stay apart; section 3 starts where section 2
// ends but belongs to another session. Sections 3 and 4 meet at 2500 in the same lap and session
// and merge. The lengths 1000, 999, 500 and 100 add up to 2599, and the merged segment starts at
// 1000 + 999 = 1999.
TEST(OptimalLapVideoPlan, OnlyTouchingSectionsOfOneLapAndSessionMerge)
{
    const auto plan = OptimalLapVideoPlan::fromSections({{1, 3, "a", 0, 1000}, {2, 3, "a", 1001, 2000},
                                                         {3, 3, "b", 2000, 2500}, {4, 3, "b", 2500, 2600}});
    ASSERT_EQ(plan.segments().size(), 3);
    EXPECT_EQ(plan.segments()[1].outputStartMs, 1000);
    EXPECT_EQ(plan.segments()[2], (OptimalLapVideoSegment{3, "b", 2000, 2600, 1999, 3, 4}));
    EXPECT_EQ(plan.sessionKeys(), (QStringList{"a", "b"}));
    EXPECT_EQ(plan.lapDurationMs(), 2599);

    // the section's end falls on the next section's start
    const struct {
        // Times outside the lap are clamped: -50 gives the first section's start, and 9999 the
        // last section's end at 2600.
        qint64 at;
        int section;
        qint64 sessionMs;
    } lookups[] = {{-50, 1, 0}, {0, 1, 0}, {999, 1, 999}, {1000, 2, 1001}, {2599, 4, 2600}, {9999, 4, 2600}};
    for (const auto &l : lookups) {
        SCOPED_TRACE(l.at);
        const auto footage = plan.footageAtLapElapsedMs(l.at);
        ASSERT_TRUE(footage);
        EXPECT_EQ(footage->section.sectionIndex, l.section);
        EXPECT_EQ(footage->sessionMs, l.sessionMs);
    }
    // An empty plan has nothing to clamp to and gives no footage.
    EXPECT_FALSE(OptimalLapVideoPlan::fromSections({}).footageAtLapElapsedMs(0));
}

// A day lap whose first two windows touch within one lap of "s1" and whose third comes from "s2".
// The windows last 20'000, 29'000 and 30'000 ms.
DayOptimalLapAnalysis dayAnalysis()
{
    DayOptimalLapAnalysis day;
    day.optimal.isAvailable = true;
    for (int i = 1; i <= 3; ++i)
        day.optimal.sections.push_back({i, std::nullopt, std::nullopt, std::nullopt, 0});
    day.sectionSourceWindows = {DayOptimalSectionSourceWindow{"s1", 4, 1000, 21'000},
                                DayOptimalSectionSourceWindow{"s1", 4, 21'000, 50'000},
                                DayOptimalSectionSourceWindow{"s2", 2, 5000, 35'000}};
    // Candidates are listed per section, here for the third alone and deliberately not sorted by
    // time: 30.1 s, 30.0 s and 30.5 s.
    day.sectionCandidates = {
        {},
        {},
        {{{"s3", 6, 8000, 38'100}, microseconds(30'100'000)},
         {{"s2", 2, 5000, 35'000}, microseconds(30'000'000)},
         {{"s3", 9, 9000, 39'500}, microseconds(30'500'000)}},
    };
    return day;
}

// Section 3 has no footage in "s2". Lap 6 of "s3" is the quicker replacement at 30.1 s but is not
// verified, so lap 9 is taken at 30.5 s and costs 0.5 s against the 30.0 s pass.
TEST(DayOptimalLapVideoPlan, AnUnfilmedBestPassIsReplacedByTheQuickestVerifiedOne)
{
    const DayOptimalLapAnalysis day = dayAnalysis();
    const auto notS2 = [](const DayOptimalSectionSourceWindow &w) { return w.sessionKey != "s2"; };
    const auto lap9Only = [](const DayOptimalSectionSourceWindow &w) { return w.lapNumber == 9; };
    const auto result = buildDayOptimalLapVideoPlan(day, {.isWindowFilmed = notS2, .isWindowVerifiedFilmed = lap9Only});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->substitutions.size(), 1);
    EXPECT_EQ(result->substitutions[0], (DayOptimalVideoSubstitution{3, "s2", 2, microseconds(500'000)}));
    EXPECT_EQ(result->lostTime(), microseconds(500'000));
    // The ideal duration keeps the replaced pass, 79'000 ms in total, while the plan's own lap is
    // 500 ms longer.
    EXPECT_EQ(result->dayOptimalDuration.count(), 20'000 + 29'000 + 30'000);
    EXPECT_EQ(result->plan.lapDurationMs(), 20'000 + 29'000 + 30'500);
    EXPECT_EQ(result->plan.sections()[2], (OptimalLapVideoSection{3, 9, "s3", 9000, 39'500}));
    EXPECT_EQ(result->plan.sessionKeys(), (QStringList{"s1", "s3"}));

    // nothing verified: the day-optimal lap cannot be filmed
    const auto never = [](const DayOptimalSectionSourceWindow &) { return false; };
    EXPECT_FALSE(buildDayOptimalLapVideoPlan(day, {.isWindowFilmed = notS2, .isWindowVerifiedFilmed = never}));
    // without a filming test nothing is replaced
    EXPECT_TRUE(buildDayOptimalLapVideoPlan(day)->substitutions.isEmpty());

    DayOptimalLapAnalysis missing = day;
    // One section without a source window is enough to refuse the whole plan.
    missing.sectionSourceWindows[1].reset();
    EXPECT_FALSE(buildDayOptimalLapVideoPlan(missing));
    missing.sectionSourceWindows.pop_back();
    EXPECT_FALSE(buildDayOptimalLapVideoPlan(missing));
}

TEST(DayOptimalLapVideoPlan, SectionsOfOneLapMergeOnlyWhenOneFootageRunsThroughBoth)
{
    const DayOptimalLapAnalysis day = dayAnalysis();
    // Accepts each window on its own, the longest being 30'000 ms, but not the joined stretch of
    // "s1" from 1000 to 50'000, which lasts 49'000. The two sections therefore stay separate
    // although they touch.
    const auto piecewise = [](const DayOptimalSectionSourceWindow &w) { return w.endMs - w.startMs <= 30'000; };
    EXPECT_EQ(buildDayOptimalLapVideoPlan(day, {.isWindowFilmed = piecewise})->plan.segments().size(), 3);
    const auto always = [](const DayOptimalSectionSourceWindow &) { return true; };
    EXPECT_EQ(buildDayOptimalLapVideoPlan(day, {.isWindowFilmed = always})->plan.segments().size(), 2);
}

// No substitutions means no loss, known losses add up, and a single unknown loss makes the total
// unknown rather than too small.
TEST(DayOptimalLapVideoPlan, TotalLostTimeIsUnknownWhenAnyPartIs)
{
    EXPECT_EQ(totalDayOptimalLostTime({}), microseconds(0));
    EXPECT_EQ(totalDayOptimalLostTime({{1, "a", 1, microseconds(5)}, {2, "a", 2, microseconds(7)}}), microseconds(12));
    EXPECT_FALSE(totalDayOptimalLostTime({{1, "a", 1, microseconds(5)}, {2, "a", 2, std::nullopt}}));
}

// A fix every 100 ms whose latitude tells its session time, a vehicle sample every 200 ms.
SessionPlaybackDataPtr planPlayback(double latitudeBase)
{
    // The base latitude tells the sessions apart, and the speed of a vehicle sample equals its
    // time, so each stitched row can be traced to its origin.
    std::vector<GpsSampleRecord> gps;
    std::vector<TelemetrySampleRecord> obd;
    for (qint64 t = 0; t <= 10'000; t += 100) {
        gps.push_back(testing::playbackFix(t, latitudeBase + double(t) * 1e-6, 11.0));
        if (t % 200 == 0)
            obd.push_back({.elapsedMs = t, .speedKph = t});
    }
    return SessionPlaybackData::make({.gpsSamples = testing::playbackGpsRows(gps), .obdSamples = testing::playbackObdRows(obd)});
}

TEST(OptimalLapVideoPlan, StitchedPlaybackLaysTheSectionsEndToEnd)
{
    const QHash<QString, SessionPlaybackDataPtr> data{{"a", planPlayback(40.0)}, {"b", planPlayback(50.0)}};
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    // The first section takes the default key and starts between two fixes.
    const auto plan = OptimalLapVideoPlan::fromSections({{1, 1, std::nullopt, 1050, 2000}, {2, 4, "b", 5000, 6000}});
    // The section without a key takes its data from "a", the default. The sections last 950 and
    // 1000 ms, so the stitched lap ends at 1950.
    const auto playback = buildOptimalVideoPlanPlayback("a", CoastProfile{}, false, plan, data, start, SpeedUnit::kmh,
                                                        VehicleType::car);
    ASSERT_TRUE(playback);
    EXPECT_EQ(playback->lap.durationMs, 1950);
    EXPECT_EQ(playback->lap.endedAtMs, 1950);
    const GpsSampleList &gps = playback->playback->gpsSamples();
    ASSERT_FALSE(gps.empty());
    EXPECT_EQ(gps[0].elapsedMs(), 0);
    // There is no fix at 1050, so the first sample is interpolated between those at 1000 and 1100
    // and moved to time 0.
    EXPECT_NEAR(*gps[0].latitude(), 40.0 + 1050 * 1e-6, 1e-9);
    // Both sections have a sample at output time 950; the strict order holds because one of them
    // is left out.
    for (int i = 1; i < gps.size(); ++i)
        ASSERT_LT(gps[i - 1].elapsedMs(), gps[i].elapsedMs());
    // at the junction the first section's end sample stays
    const auto junction = std::find_if(gps.begin(), gps.end(), [](const auto &g) { return g.elapsedMs() == 950; });
    ASSERT_NE(junction, gps.end());
    EXPECT_NEAR(*(*junction).latitude(), 40.0 + 2000 * 1e-6, 1e-9);
    EXPECT_EQ(gps[gps.size() - 1].elapsedMs(), 1950);
    EXPECT_NEAR(*gps[gps.size() - 1].latitude(), 50.0 + 6000 * 1e-6, 1e-9);
    // A stitched sample no longer carries a GPS week time.
    EXPECT_FALSE(gps[0].gpsWeekTimeMs());

    // vehicle rows from 1200 to 1800 of "a", then 5000 to 5800 of "b"
    const TelemetrySampleList &obd = playback->playback->obdSamples();
    // Vehicle rows are cut before each section's end, so the rows at 2000 of "a" and 6000 of "b"
    // are left out. The first kept row, 1200, lands at 1200 - 1050 = 150, and at 950 it is the row
    // from "b" that appears, as its speed of 5000 shows.
    ASSERT_EQ(obd.size(), 4 + 5);
    EXPECT_EQ(obd[0].elapsedMs(), 150);
    EXPECT_EQ(obd[4].elapsedMs(), 950);
    EXPECT_EQ(obd[4].speedKph(), 5000);

    // No playback results when the default key has no data, nor when the plan has no sections.
    EXPECT_FALSE(buildOptimalVideoPlanPlayback("missing", CoastProfile{}, false, plan, data, start, SpeedUnit::kmh,
                                               VehicleType::car));
    EXPECT_FALSE(buildOptimalVideoPlanPlayback("a", CoastProfile{}, false, OptimalLapVideoPlan::fromSections({}), data,
                                               start, SpeedUnit::kmh, VehicleType::car));
}

} // namespace
} // namespace quintrel
