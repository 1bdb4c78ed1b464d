#include "apps/desktop/features/lap_analysis/video/lap_tile_grid.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_entry.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_side.h"
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"

#include <gtest/gtest.h>

#include <limits>

namespace quintrel {
namespace {

using testing::lapVideoClip;
using testing::lapVideoLap;

TEST(LapVideoRules, CoveringIsStartInclusiveEndExclusiveAndPrefersTheStageGroup)
{
    const QList<SessionVideoClip> clips = {
        lapVideoClip("/a1.mp4", "front", 0, 10'000, 1),
        lapVideoClip("/a2.mp4", "front", 10'000, 20'000, 2),
        lapVideoClip("/b.mp4", "rear", 5'000, 30'000),
    };
    struct Case {
        qint64 t;
        qint64 lag;
        std::optional<QString> stage;
        std::optional<QString> expected;
    } cases[] = {
        {0, 0, std::nullopt, "/a1.mp4"},
        {9'999, 0, std::nullopt, "/a1.mp4"},
        {10'000, 0, std::nullopt, "/a2.mp4"}, // a clip's end belongs to the next one
        {10'500, 500, std::nullopt, "/a2.mp4"},
        {20'000, 0, std::nullopt, "/b.mp4"},
        {30'000, 0, std::nullopt, std::nullopt},
        {6'000, 0, QString("rear"), "/b.mp4"},
        {25'000, 0, QString("front"), "/b.mp4"}, // the stage camera has no footage there
    };
    for (const auto &c : cases) {
        const auto found = lapVideoStageClipCovering(clips, c.t, c.stage, c.lag);
        EXPECT_EQ(found ? std::optional<QString>(found->path) : std::nullopt, c.expected) << c.t;
    }
}

TEST(LapVideoRules, FileMappingAndFootageOfALap)
{
    const auto clip = lapVideoClip("/a.mp4", "g", 10'000, 70'000);
    EXPECT_EQ(lapVideoFilePositionMs(clip, 200, 15'200), 5'000);
    EXPECT_EQ(lapVideoFilePositionMs(clip, 0, 9'000), 0); // the clip starts after the target
    EXPECT_EQ(lapVideoTelemetryMsForFrame(clip, 200, 5'000), 15'200);
    EXPECT_EQ(lapVideoClipEndTelemetryMs(clip, 200), 70'200);

    const QList<SessionVideoClip> clips = {clip};
    EXPECT_TRUE(lapHasAnyFootage(clips, lapVideoLap(1, 60'000, 20'000), 0));
    // Footage starting exactly at the lap's end (shifted by the lag) is none.
    EXPECT_FALSE(lapHasAnyFootage(clips, lapVideoLap(1, 0, 10'500), 500));
    EXPECT_FALSE(lapHasAnyFootage(clips, lapVideoLap(1, 70'000, 5'000), 0));
}

TEST(LapVideoRules, ClipsArePlacedAtTheirGroupsSavedSyncOffset)
{
    // A two-chapter recording whose files say 0-300 s and 300-600 s, saved at -395 s, and a
    // second camera without an offset.
    auto first = lapVideoClip("/c1.mp4", "front", 0, 300'000, 1);
    auto second = lapVideoClip("/c2.mp4", "front", 300'000, 600'000, 2);
    first.syncOffsetMs = second.syncOffsetMs = -395'000;
    auto rear = lapVideoClip("/rear.mp4", "rear", 20'000, 80'000);
    rear.groupStartMs = 20'000;
    const QList<SessionVideoClip> clips = {first, second, rear};

    // Read back from the clips (after a restart): each chapter keeps its place in the group.
    const auto saved = lapVideoClipsAsPlayed(clips, nullptr);
    EXPECT_EQ(saved[0].sessionStartMs, 395'000);
    EXPECT_EQ(saved[0].sessionEndMs, 695'000);
    EXPECT_EQ(saved[1].sessionStartMs, 695'000);
    EXPECT_EQ(saved[1].sessionEndMs, 995'000);
    EXPECT_EQ(saved[2].sessionStartMs, 20'000);
    EXPECT_EQ(saved[2].sessionEndMs, 80'000);
    // Lap 7 (400-460 s) is covered by the first chapter, 5 s into its file; a lap at 100 s is not.
    const auto lap7 = lapVideoLap(7, 400'000, 60'000);
    EXPECT_TRUE(lapHasAnyFootage(saved, lap7, 0));
    EXPECT_FALSE(lapHasAnyFootage(saved, lapVideoLap(2, 100'000, 60'000), 0));
    const auto covering = lapVideoStageClipCovering(saved, lap7.startedAtMs, QString("front"), 0);
    ASSERT_TRUE(covering);
    EXPECT_EQ(covering->path, "/c1.mp4");
    EXPECT_EQ(lapVideoFilePositionMs(*covering, 0, lap7.startedAtMs), 5'000);

    // The video page's offset (a new choice not yet on the clips) wins, and may place a group
    // that has none saved; a group it leaves unset keeps the span its files give.
    LapVideoComposition composition;
    composition.groupSyncOffsets = {{"front", std::optional<qint64>(-100'000)}, {"rear", std::optional<qint64>(-5'000)}};
    const auto live = lapVideoClipsAsPlayed(clips, &composition);
    EXPECT_EQ(live[0].sessionStartMs, 100'000);
    EXPECT_EQ(live[1].sessionStartMs, 400'000);
    EXPECT_EQ(live[2].sessionStartMs, 5'000);
    EXPECT_EQ(live[2].sessionEndMs, 65'000);
    composition.groupSyncOffsets = {{"front", std::nullopt}};
    EXPECT_EQ(lapVideoClipsAsPlayed(clips, &composition)[0].sessionStartMs, 0);
}

std::shared_ptr<const OptimalLapVideoPlan> twoSegmentPlan()
{
    // 58 s stitched from two laps of two sessions; the second segment starts at 29 s.
    return std::make_shared<OptimalLapVideoPlan>(OptimalLapVideoPlan::fromSegments(
        {OptimalLapVideoSegment{4, QString("s-a"), 500'000, 529'000, 0, 1, 1},
         OptimalLapVideoSegment{7, QString("s-b"), 800'000, 829'000, 29'000, 2, 2}},
        std::chrono::milliseconds(58'000)));
}

TEST(LapVideoRules, OptimalEntriesRescaleOntoThePlanAndFindTheNextCut)
{
    LapVideoEntry entry;
    entry.lap = lapVideoLap(0, 1'000'000, 60'000);
    entry.optimalPlan = twoSegmentPlan();
    entry.explicitId = "optimal";
    EXPECT_EQ(entry.id(), "optimal");
    // The segment starting at 29 s of the plan lies 30 s into the 60 s lap.
    EXPECT_EQ(entry.nextCut(1'025'000), (LapVideoCut{1'030'000, QString("s-b"), 800'000}));
    EXPECT_EQ(entry.nextCut(999'000), (LapVideoCut{1'000'000, QString("s-a"), 500'000}));
    EXPECT_EQ(entry.nextCut(1'030'000), std::nullopt);

    LapVideoEntry plain;
    plain.lap = lapVideoLap(5, 2'000, 3'000);
    EXPECT_EQ(plain.id(), "5:2000");
    EXPECT_EQ(plain.footageAt(2'500), (LapVideoFootage{std::nullopt, 2'500}));
    EXPECT_FALSE(plain.hasFootageBeyond("k"));
    plain.session = SessionRecordingSummary{};
    plain.session->id = "other";
    EXPECT_TRUE(plain.hasFootageBeyond("k"));
    EXPECT_FALSE(plain.hasFootageBeyond("other"));

    LapVideoEntry empty;
    empty.lap = lapVideoLap(0, 0, 0);
    empty.optimalPlan = std::make_shared<OptimalLapVideoPlan>();
    EXPECT_EQ(empty.footageAt(1'234), (LapVideoFootage{std::nullopt, 1'234}));
    EXPECT_EQ(empty.nextCut(0), std::nullopt);
}

TEST(LapVideoRules, EachClipIsDrawnWithItsSessionsTurnsMirrorAndFraming)
{
    testing::LapVideoBandRig rig(1);
    // The stage camera g1 covers 90 s to 900 s; a rear camera covers 600 s on.
    rig.clips.append(lapVideoClip("/footage/rear.mp4", "rear", 600'000, 900'000));
    LapVideoComposition composition;
    composition.stageClipGroup = QString("g1");
    composition.mirror = true;
    composition.stageFraming = {0.2, -0.1, 1.5};
    composition.clipTransforms.insert("g1", {false, 1}); // the layout's mirror undoes the clip's own
    composition.ownClipTransforms.insert("g1", {true, 1});
    composition.ownClipTransforms.insert("rear", {false, 2});
    rig.inputs.composition = composition;
    rig.start();
    const auto stage = lapVideoClip("/footage/a.mp4", "g1", 90'000, 900'000);
    const auto rear = lapVideoClip("/footage/rear.mp4", "rear", 600'000, 900'000);

    // One segment from the stage camera; one that starts where only the rear camera films.
    const auto fromStage = std::make_shared<const OptimalLapVideoPlan>(OptimalLapVideoPlan::fromSegments(
        {OptimalLapVideoSegment{4, std::nullopt, 100'000, 130'000, 0, 1, 1}}, std::chrono::milliseconds(30'000)));
    const auto mixed = std::make_shared<const OptimalLapVideoPlan>(OptimalLapVideoPlan::fromSegments(
        {OptimalLapVideoSegment{4, std::nullopt, 100'000, 130'000, 0, 1, 1},
         OptimalLapVideoSegment{9, std::nullopt, 950'000, 980'000, 30'000, 2, 2}},
        std::chrono::milliseconds(60'000)));
    LapVideoEntry lap = rig.inputs.entries[0];
    LapVideoEntry optimal = lap;
    optimal.explicitId = "optimal/session-1";
    optimal.optimalPlan = fromStage;
    LapVideoEntry optimalMixed = optimal;
    optimalMixed.optimalPlan = mixed;
    LapVideoEntry dayOptimal = optimal;
    dayOptimal.dayOptimal = true;
    LapVideoEntry other = lap;
    other.session = SessionRecordingSummary{};
    other.session->id = "other";

    const LapVideoFraming whole;
    struct Case {
        const char *what;
        const LapVideoEntry &entry;
        std::optional<SessionVideoClip> clip;
        LapVideoPicture expected;
    } cases[] = {
        {"no clip", lap, std::nullopt, {whole, {false, 0}}},
        {"this session's lap, stage clip", lap, stage, {{0.2, -0.1, 1.5}, {false, 1}}},
        {"a clip the setup gives no transform", lap, rear, {{0.2, -0.1, 1.5}, {false, 2}}},
        {"another session without a setup", other, stage, {whole, {false, 0}}},
        {"stitched from the stage camera", optimal, stage, {{0.2, -0.1, 1.5}, {false, 1}}},
        {"stitched from two cameras", optimalMixed, rear, {whole, {true, 2}}},
        {"the day's optimal lap", dayOptimal, stage, {whole, {false, 1}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rig.band->pictureOf(c.entry, c.clip), c.expected) << c.what;
    EXPECT_TRUE(rig.band->cutsAllFromBackground(optimal));
    EXPECT_FALSE(rig.band->cutsAllFromBackground(optimalMixed));
    EXPECT_FALSE(rig.band->cutsAllFromBackground(dayOptimal));
    EXPECT_FALSE(rig.band->cutsAllFromBackground(lap));
}

TEST(LapVideoRules, TrimSeekLeadAndSpeedLabelTables)
{
    const std::pair<qint64, double> trims[] = {{30, 0.0}, {40, 0.0}, {50, -0.05}, {-41, 0.04}, {300, -0.06}, {-900, 0.06}};
    for (const auto &[drift, trim] : trims)
        EXPECT_DOUBLE_EQ(LapVideoPairState::trimFor(drift), trim) << drift;

    const std::tuple<qint64, qint64, qint64> leads[] = {{300, 500, 450}, {300, 0, 200}, {300, 3'000, 1'000}, {150, 0, 150}};
    for (const auto &[lead, measured, learnt] : leads)
        EXPECT_EQ(LapVideoSide::learntSeekLead(lead, measured), learnt) << lead << " " << measured;

    EXPECT_EQ(lapVideoSpeedLabel(1.0), "1.00x");
    EXPECT_EQ(lapVideoSpeedLabel(0.95), "0.95x");
}

TEST(LapVideoRules, BandHeightsAndColumnChoice)
{
    const std::pair<int, double> heights[] = {{0, 260}, {1, 260}, {2, 260}, {3, 275}, {5, 305}, {6, 320}, {7, 320}};
    for (const auto &[tiles, height] : heights)
        EXPECT_DOUBLE_EQ(lapVideoAutomaticBandHeight(tiles), height) << tiles;

    const double chrome = lapVideoTileChrome(1.0);
    EXPECT_NEAR(chrome, 28.6, 1e-9);
    const auto wide = lapVideoBandLayout(1200, 290, 4, chrome);
    EXPECT_EQ(wide.columns, 4);
    EXPECT_NEAR(wide.tileWidth, 294, 1e-9);
    EXPECT_NEAR(wide.bandHeight, 193.975, 0.01);
    // Two and three columns tie at 199.82: the smaller count wins.
    const auto narrow = lapVideoBandLayout(800, 290, 4, chrome);
    EXPECT_EQ(narrow.columns, 2);
    EXPECT_NEAR(narrow.tileWidth, 199.82, 0.01);
    EXPECT_DOUBLE_EQ(narrow.bandHeight, 290);

    // The band's limit against the measured height, the seam's clamp and the height given.
    EXPECT_EQ(lapVideoBandLimit(std::nullopt, 150), std::nullopt);
    EXPECT_EQ(lapVideoBandLimit(std::numeric_limits<double>::infinity(), 150), std::nullopt);
    EXPECT_EQ(lapVideoBandLimit(600, 150), 385.0);
    EXPECT_EQ(lapVideoBandLimit(600, 300), 285.0);
    EXPECT_EQ(lapVideoBandLimit(200, 150), 120.0);
    const struct {
        double size;
        std::optional<double> limit;
        double clamped;
    } seams[] = {{50, std::nullopt, 120}, {900, std::nullopt, 700}, {500, 385.0, 385}, {300, 385.0, 300}, {900, 800.0, 700}};
    for (const auto &seam : seams)
        EXPECT_EQ(lapVideoBandSeamClamp(seam.size, seam.limit), seam.clamped) << seam.size;
    EXPECT_EQ(lapVideoBandCeiling(500, 500.0, 385.0), 385.0);
    EXPECT_EQ(lapVideoBandCeiling(300, std::nullopt, 385.0), std::nullopt);
    EXPECT_EQ(lapVideoBandCeiling(300, 300.0, std::nullopt), 300.0);

    // A companion beside one tile only when the tile keeps what two tiles would get.
    EXPECT_TRUE(lapVideoBandLayout(1200, 260, 1, chrome, 112).companionShown);
    EXPECT_FALSE(lapVideoBandLayout(400, 260, 1, chrome, 112).companionShown);
}

TEST(LapVideoRules, GridHitTestAndArrangement)
{
    // Three tiles in two columns: the last row's tile is centred under the first row.
    LapTileGrid grid{3, 2, 100, 80, 300, 0};
    EXPECT_DOUBLE_EQ(grid.rowLeft(0), 46);
    EXPECT_DOUBLE_EQ(grid.rowLeft(1), 100);
    EXPECT_EQ(grid.indexAt({46 + 103.9, 10}), 0); // the border lies mid-gap
    EXPECT_EQ(grid.indexAt({46 + 104.1, 10}), 1);
    EXPECT_EQ(grid.indexAt({5, 500}), 2);         // below the short last row: its nearest tile
    EXPECT_EQ(grid.indexAt({999, 10}), 1);        // past a row's last tile
    EXPECT_EQ(LapTileGrid{}.indexAt({0, 0}), -1);

    EXPECT_EQ(lapVideoArrangedIds({"a", "b", "c"}, {"c", "gone", "c", "a"}), QStringList({"c", "a", "b"}));
    EXPECT_EQ(lapVideoMovedOrder({"a", "b", "c"}, 0, 2), QStringList({"b", "c", "a"}));
    EXPECT_EQ(lapVideoDragFeedbackSize(400), QSizeF(220, 123.75));
}

} // namespace
} // namespace quintrel
