/*
 * Checks the sector timing data behind a video overlay: reading it from stored JSON, rating laps
 * with it, and building it from an optimal lap analysis. A snapshot holds times per lap together
 * with the references they are judged by. Ratings exist in two forms, one that sees only the laps
 * already finished when a lap begins and one that looks at the whole session. The lap times are
 * small, and some are equal, to pin down how ties are settled.
 */
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

SessionLapSummary sectorTestLap(int number, qint64 start, qint64 end, SessionLapType type = SessionLapType::timed)
{
    return {.number = number, .startedAtMs = start, .endedAtMs = end, .durationMs = end - start, .type = type};
}

} // namespace

TEST(SessionVideoSectorTimingSnapshot, ReadsStoredJsonLeniently)
{
    // Bad entries are dropped one by one without rejecting the rest: 2.9 is cut to 2, text and
    // null become absent, the fifth value exceeds the count of four, and the lap key x is skipped.
    // Short lists are filled up with absent entries.
    const auto snapshot = SessionVideoSectorTimingSnapshot::fromJson(parseJson(std::string_view(
        R"({"sectorCount":4,"laps":{"7":[1,2.9,"x",null,5],"x":[1]},"sessionBest":[1,2,3,4,5],"optimal":[1,2,3],)"
        R"("allTimeHistoryComplete":false,"allTimeSectorBest":[1,1,1,1]})")));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->laps().size(), 1u);
    EXPECT_EQ(*snapshot->durationsForLap(7), (SectorMicrosList{1, 2, std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot->sessionBest(), (SectorMicrosList{1, 2, 3, 4}));
    EXPECT_EQ(snapshot->optimal(), (SectorMicrosList{1, 2, 3, std::nullopt}));
    // Without a complete history the all-time values are dropped and not written again.
    EXPECT_FALSE(snapshot->toJson().contains("allTimeSectorBest"));
    // Writing and reading again gives an equal snapshot, so the clean-up done on the first read is
    // stable.
    EXPECT_EQ(SessionVideoSectorTimingSnapshot::fromJson(snapshot->toJson()), snapshot);

    EXPECT_FALSE(SessionVideoSectorTimingSnapshot::fromJson(Json::array()));
    // A count no track has (a damaged or crafted queue file) is no snapshot, never a list that long.
    for (const char *count : {"0", "-3", "1001", "2147483648", "4294967297", "1e300"})
        EXPECT_FALSE(SessionVideoSectorTimingSnapshot::fromJson(parseJson(QStringLiteral(R"({"sectorCount":%1,"laps":{"1":[1]}})").arg(count).toStdString())))
            << count;
    // 1000 is the highest count accepted, since 1001 is refused above. The lists are missing here
    // and are still filled to that length.
    const auto widest = SessionVideoSectorTimingSnapshot::fromJson(parseJson(std::string_view(R"({"sectorCount":1000})")));
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->sessionBest().size(), 1000u);
    // A count of the wrong type throws, unlike a numeric count out of range, which only gives no
    // snapshot.
    EXPECT_THROW(SessionVideoSectorTimingSnapshot::fromJson(parseJson(std::string_view(R"({"sectorCount":"4"})"))),
                 SectorTimingSnapshotTypeError);

    // Supplying all-time values marks the history as complete. The lap duration was not supplied
    // and stays absent.
    const auto withAllTime = snapshot->withAllTimeReferences({9, 9, 9, 9});
    EXPECT_TRUE(withAllTime.allTimeHistoryComplete());
    EXPECT_EQ(withAllTime.allTimeSectorBest(), (SectorMicrosList{9, 9, 9, 9}));
    EXPECT_FALSE(withAllTime.allTimeBestLapDurationMs());
}

TEST(SessionVideoSectorTimingSnapshot, CausalContextsJudgeOnlyLapsEndedBefore)
{
    SessionRecordingSummary summary;
    summary.laps = {sectorTestLap(1, 0, 100, SessionLapType::out), sectorTestLap(2, 100, 200), sectorTestLap(3, 200, 300),
                    sectorTestLap(4, 300, 400)};
    // The session best and optimal lists are empty, so the ratings below have to be worked out
    // from the lap times themselves.
    const SessionVideoSectorTimingSnapshot snapshot(2, {{1, {10, 10}}, {2, {50, 50}}, {3, {40, 60}}, {4, {40, 70}}}, {}, {});
    const auto contexts = buildSessionVideoSectorCausalContexts(summary, snapshot);
    using S = SessionVideoSectorStatus;
    EXPECT_EQ(contexts.at(1).statuses, (std::vector<S>{S::offTarget, S::offTarget})); // an out lap
    // The out lap's times of 10 don't count, so lap 2 has nothing before it to beat and no
    // reference lap.
    EXPECT_EQ(contexts.at(2).statuses, (std::vector<S>{S::sessionBest, S::sessionBest}));
    EXPECT_EQ(contexts.at(2).referenceLapMicros, (SectorMicrosList{std::nullopt, std::nullopt}));
    EXPECT_EQ(contexts.at(3).statuses, (std::vector<S>{S::sessionBest, S::offTarget}));
    // Lap 3 ended exactly when lap 4 began: it counts, and its equal first sector is still best.
    EXPECT_EQ(contexts.at(4).statuses, (std::vector<S>{S::sessionBest, S::offTarget}));
    // Laps 2 and 3 both last 100, and the earlier one remains the reference.
    EXPECT_EQ(contexts.at(4).referenceLapMicros, (SectorMicrosList{50, 50}));

    // Over the whole session the bests are 40 and 50. Lap 2 loses the first sector it held while
    // being driven and keeps the second.
    const auto finals = buildSessionVideoSectorFinalStatuses(summary, snapshot);
    EXPECT_EQ(finals.at(3), (std::vector<S>{S::sessionBest, S::offTarget}));
    EXPECT_EQ(finals.at(2), (std::vector<S>{S::offTarget, S::sessionBest}));

    // Lap 3's 40 beats both the all-time 45 and the session's 50. The second sector has no
    // all-time value, but 60 is still slower than the session's 50.
    const auto complete = snapshot.withAllTimeReferences({45, std::nullopt});
    EXPECT_EQ(buildSessionVideoSectorCausalContexts(summary, complete).at(3).statuses, (std::vector<S>{S::allTimeBest, S::offTarget}));
}

TEST(SessionVideoSectorTimingSnapshot, BasisFromTheAnalysisLeavesOutliersOutOfTheReferences)
{
    using std::chrono::microseconds;
    SessionRecordingSummary summary;
    // The laps last 80, 80, 200 and 80.1 seconds, which makes lap 4 more than twice as long as the
    // fastest.
    summary.laps = {sectorTestLap(2, 0, 80'000), sectorTestLap(3, 80'000, 160'000), sectorTestLap(4, 160'000, 360'000),
                    sectorTestLap(5, 360'000, 440'100)};
    SessionOptimalLapAnalysis analysis;
    // The sections are left at their defaults because only their number matters here. The times
    // come from the map below.
    analysis.sections.resize(2);
    analysis.sectionTimesByLap = {{2, {microseconds(40'000'000), microseconds(40'000'000)}},
                                  {3, {microseconds(39'000'000), microseconds(41'000'000)}},
                                  {4, {microseconds(10'000'000), microseconds(190'000'000)}},
                                  {5, {microseconds(40'100'000)}}};
    const auto basis = buildSessionVideoSectorTimingBasis({}, {}, &analysis, summary);
    ASSERT_TRUE(basis);
    EXPECT_TRUE(basis->splitLines.empty());
    const SessionVideoSectorTimingSnapshot &snapshot = basis->snapshot;
    EXPECT_EQ(snapshot.sectorCount(), 2);
    // Laps 2 and 3 tie on time: the one that ended first is the best lap.
    EXPECT_EQ(snapshot.sessionBest(), (SectorMicrosList{40'000'000, 40'000'000}));
    // The 200 s lap is an outlier; lap 5 lacks a sector and is not complete.
    EXPECT_EQ(snapshot.optimal(), (SectorMicrosList{39'000'000, 40'000'000}));
    // Laps kept out of the references still have their own times, and lap 5's single entry is
    // extended with an absent one to match the sector count.
    EXPECT_EQ(*snapshot.durationsForLap(4), (SectorMicrosList{10'000'000, 190'000'000}));
    EXPECT_EQ(*snapshot.durationsForLap(5), (SectorMicrosList{40'100'000, std::nullopt}));

    // With neither split lines nor an analysis there is nothing to time sectors by, so no basis is
    // given.
    EXPECT_FALSE(buildSessionVideoSectorTimingBasis({}, {}, nullptr, summary));
}
