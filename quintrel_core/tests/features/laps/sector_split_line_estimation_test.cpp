/*
 * Checks where sector split lines come from: a track's curated layout when it has segments, or an
 * estimate from driven laps. The larger test follows the full route, from recorded GPS laps
 * through traces and a consensus corner model to estimated lines, which the optimal lap analyzer
 * then uses to time sections. Order matters there, because the lines need the model and the model
 * needs the traces. The last test places lines on hand-made fixes so that positions can be checked
 * exactly.
 */
#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/coaching/domain/track_corner_model_builder.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

constexpr double kLat = 52.0;
constexpr double kLng = -1.0;
using quintrel::testing::LoopSession;

} // namespace

TEST(SectorSplitLines, FindsTheCatalogueLayoutWithoutFallingBack)
{
    // The two layouts share the id t, so only the layout id can tell them apart. Only club has a
    // segment.
    TestTrack a;
    a.id = "t";
    a.layoutId = QStringLiteral("gp");
    TestTrack b = a;
    b.layoutId = QStringLiteral("club");
    b.segments.push_back({"s1", 1, {kLat, kLng, 90, 14, std::nullopt}});
    const std::vector<TestTrack> tracks{a, b};
    EXPECT_EQ(findCatalogTrack(tracks, "t", QStringLiteral("club"))->layoutId, QStringLiteral("club"));
    // An unknown layout id finds nothing, instead of settling for another layout of the same
    // track.
    EXPECT_FALSE(findCatalogTrack(tracks, "t", QStringLiteral("national")));
    EXPECT_EQ(findCatalogTrack(tracks, "t", QString())->layoutId, QStringLiteral("gp"));

    SessionRecordingSummary session;
    session.trackId = "t";
    session.layoutId = QStringLiteral("club");
    ASSERT_TRUE(curatedSectorSplitLinesFromTracks(tracks, session));
    EXPECT_EQ(curatedSectorSplitLinesFromTracks(tracks, session)->size(), 1u);
    session.layoutId = QStringLiteral("gp");
    // A layout without segments gives no value at all, not an empty list, so a caller can tell
    // that nothing is curated.
    EXPECT_FALSE(curatedSectorSplitLinesFromTracks(tracks, session));
}

TEST(SectorSplitLines, EstimatedLinesCutTheLapOnStraightsAndTimeItsSections)
{
    // The laps differ in their values so that no lap is fastest throughout, which the positive
    // potential gain below relies on.
    const LoopSession session({{70, 70, 70, 70}, {75, 66, 70, 70}, {70, 70, 74, 66}});
    const auto traces = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *session.gps, QList<SessionLapSummary>(session.laps.begin(), session.laps.end()),
                                                               nullptr);
    ASSERT_EQ(traces.traces.size(), 3u);
    std::vector<CoachingLapTrace> all(traces.traces.begin(), traces.traces.end());
    const auto model = TrackCornerModelBuilder(VehicleType::car).consensusOf(all);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->corners.size(), 4u);

    // Four corners give two lines, and two lines cut the lap into three sections.
    const auto lines = quintrel::testing::runTask(resolveSectorSplitLines(&*model, session.gps->rows(), session.laps, traces));
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &line : lines) {
        EXPECT_EQ(line.source, QStringLiteral("estimated"));
        EXPECT_EQ(line.widthMetres, 14);
    }
    // Estimation depends on the corner model: the same laps and traces without one give an empty
    // list.
    EXPECT_TRUE(quintrel::testing::runTask(resolveSectorSplitLines(nullptr, session.gps->rows(), session.laps, traces)).empty());

    // The corner model is passed as null, so the cuts can come only from the lines.
    const auto optimal = SessionOptimalLapAnalyzer().analyze(session.gps.get(), session.laps, nullptr, traces, lines);
    ASSERT_TRUE(optimal.isAvailable);
    EXPECT_TRUE(optimal.sectorsAreEstimated);
    ASSERT_EQ(optimal.sectionCount(), 3);
    ASSERT_EQ(optimal.cutDistances.size(), 2u);
    EXPECT_LT(optimal.cutDistances[0], optimal.cutDistances[1]);
    EXPECT_GT(optimal.potentialGainSeconds, 0);
    for (const auto &[lap, times] : optimal.sectionTimesByLap) {
        for (const auto &t : times)
            EXPECT_TRUE(t) << lap;
    }

    // Only the source is cleared, which shows that the estimated flag follows the lines' source
    // and not their positions.
    auto surveyed = lines;
    for (auto &l : surveyed)
        l.source.reset();
    EXPECT_FALSE(SessionOptimalLapAnalyzer().analyze(session.gps.get(), session.laps, nullptr, traces, surveyed).sectorsAreEstimated);
}

TEST(SectorSplitLines, PlacingLinesOnTheReferenceFixes)
{
    // Eleven fixes run due north, 10 m and one second apart, covering 100 m.
    std::vector<SectorTimingFix> fixes;
    for (int i = 0; i <= 10; ++i)
        fixes.push_back({kLat + i * 10.0 / kMetresPerDegree, kLng, std::chrono::seconds(i)});
    // One fix has no neighbour to give a direction of travel, so no line can be placed.
    EXPECT_TRUE(estimatedSectorSplitLines({0.5}, {fixes[0]}).empty());
    EXPECT_TRUE(estimatedSectorSplitLines({}, fixes).empty());
    // 0.45 of the way is 45 m, midway between fixes 4 and 5, and the line lands on fix 5. 1.0
    // lands on the last fix, which has none after it.
    const auto lines = estimatedSectorSplitLines({0.45, 1.0}, fixes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].latitude, fixes[5].latitude);
    EXPECT_NEAR(lines[0].bearingDegrees, 0, 1e-6);
    EXPECT_DOUBLE_EQ(lines[1].latitude, fixes[10].latitude);
}
