/*
 * Runs the player adapters against libmpv, mostly on short clips generated with ffmpeg. The
 * adapters come from factories over a shared DesktopVideoPlayers, and the first test puts them
 * under a stage coordinator and its companion decoders to play two clips together. Player state
 * arrives some time after a command, so the tests poll for it with waitUntil. Live players are
 * counted by role to show that closing or disposing gives them back.
 */
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/media/live_media_players.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {
namespace {

// A plan with a single entry that covers 0 to 2000 ms, matching the 2.0 s clips that the first
// test generates.
std::shared_ptr<const SessionVideoMappingPlan> planOf(const SessionVideoFileIdentity &file, const QString &group)
{
    SessionVideoTimelineEntry entry;
    entry.segment.groupId = group;
    entry.segment.sessionStartMs = 0;
    entry.segment.sessionEndMs = 2000;
    entry.segment.durationMs = 2000;
    entry.file = file;
    return std::make_shared<SessionVideoTimelineMappingPlan>(QList<SessionVideoTimelineEntry>{entry}, 0, 0, 0);
}

// The counts come from a static call and are not tied to one test's objects, so callers compare
// against a number taken beforehand.
int livePlayers()
{
    int count = 0;
    for (const auto &[role, n] : LiveMediaPlayers::byRole())
        count += n;
    return count;
}

} // namespace

TEST(DesktopSessionVideoPlayerAdapter, TheStageAndATilePlayRealClipsInStep)
{
    // Without ffmpeg the test fails here and is not skipped, since no clip could be made.
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    makeTestPatternClip(dir.filePath("stage.mp4"), 2.0);
    makeTestPatternClip(dir.filePath("tile.mp4"), 2.0);
    const auto stageFile = sessionVideoFileIdentityOf(dir.filePath("stage.mp4"));
    const auto tileFile = sessionVideoFileIdentityOf(dir.filePath("tile.mp4"));
    // Both identities are dereferenced further down, so a missing one has to stop the test.
    ASSERT_TRUE(stageFile && tileFile);

    const int before = livePlayers();
    QtTimerService timers;
    SystemClock clock;
    DesktopVideoPlayers players(timers, QStringLiteral("null"), QStringLiteral("null"));
    FifoVideoMediaResourceArbiter arbiter;
    SessionVideoFrameBarrier barrier(timers);
    // Shared between the test and the coordinator: the test sets the desired tiles and reads their
    // snapshots, while the coordinator runs the stage.
    auto companions = std::make_shared<SessionVideoCompanionDecoders>(
        []() -> QCoro::Task<SessionVideoDecoderFacts> { co_return SessionVideoDecoderFacts{16}; },
        desktopSessionVideoPlayerFactory(players.companion()), timers, clock);
    SessionVideoPlaybackCoordinator stage(companions, desktopSessionVideoCompositionPlayerFactory(players.stage()),
                                          arbiter, desktopSessionVideoPlayerFactory(players.stage()), barrier, clock);
    // The tile is requested before the stage is activated; whether it became ready is awaited only
    // once the stage plays.
    companions->setDesired({{"tile", {"tile", planOf(*tileFile, "tile")}, {"tile", std::nullopt, std::nullopt, 320, 240, true}}});

    SessionVideoStageDemand demand;
    demand.source = {"stage", planOf(*stageFile, "stage")};
    // Playback starts at 200 ms, so a playhead beyond 800 below shows that it really advanced,
    // still well inside the 2000 ms clip.
    demand.position = SeekToTelemetry{200};
    demand.playWhenReady = true;
    EXPECT_EQ(runTask(stage.activate(demand)), SessionVideoActivationResult::ready);
    // libmpv reports the playing state a moment after it took the command.
    EXPECT_TRUE(waitUntil([&] { return stage.lifecycle().value().playing; }));
    EXPECT_TRUE(waitUntil([&] {
        // The list may still be empty while polling, so that is tested before front() is used.
        const auto &tiles = companions->snapshots().value();
        return !tiles.isEmpty() && tiles.front().second.phase == SessionVideoCompanionPhase::ready;
    }));
    EXPECT_TRUE(waitUntil([&] { return stage.playhead().value().telemetryMs > 800; }));
    runTask(stage.pause());
    EXPECT_TRUE(waitUntil([&] { return !stage.lifecycle().value().playing; }));
    // One player for the stage and one for the tile; pausing releases neither.
    EXPECT_EQ(livePlayers(), before + 2);

    // Closing is awaited before dispose, and only after both is the count expected back at its
    // first value.
    runTask(stage.close());
    stage.dispose();
    EXPECT_EQ(livePlayers(), before);
}

// A file just opened stands at its start: the seek there is left out, and only that one.
TEST(DesktopSessionVideoPlayerAdapter, OnlyTheSeekToTheStartOfAFileJustOpenedIsLeftOut)
{
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    makeTestPatternClip(dir.filePath("clip.mp4"), 2.0);
    const auto file = sessionVideoFileIdentityOf(dir.filePath("clip.mp4"));
    ASSERT_TRUE(file);
    QtTimerService timers;
    DesktopVideoPlayers players(timers, QStringLiteral("null"), QStringLiteral("null"));
    auto adapter = DesktopSessionVideoPlayerAdapter::forFile(*file, players.stage());
    runTask(adapter->initialize());
    ASSERT_TRUE(adapter->isInitialized());
    // The reported position may lag behind the finished seek, so it is polled and not read once.
    const auto standsAt = [&](qint64 ms) {
        return waitUntil([&] { return adapter->positionMs() == ms; });
    };
    // The second 0 is the important one: if every seek to the start were left out, the position
    // would stay at 1000.
    for (const qint64 target : {qint64(0), qint64(1000), qint64(0)}) {
        runTask(adapter->seekTo(target));
        EXPECT_TRUE(standsAt(target)) << target << " " << adapter->positionMs();
    }
    runTask(adapter->dispose());
}

TEST(DesktopSessionVideoPlayerAdapter, VolumesCompletionAndSurface)
{
    QtTimerService timers;
    DesktopVideoPlayers players(timers, QStringLiteral("null"), QStringLiteral("null"));
    // The file does not exist and the adapter is never initialized, so this test needs no ffmpeg.
    auto adapter = DesktopSessionVideoPlayerAdapter::forFile({"/nowhere/clip.mp4", 1, 1}, players.stage());
    // Repeated calls have to give the same surface, not a new one each time.
    EXPECT_EQ(adapter->renderSurface(), adapter->renderSurface());
    EXPECT_FALSE(adapter->isCompleted());
    EXPECT_TRUE(adapter->diagnosticFormatFields().empty());
    // Only the last volume is read back: -1.0 has to end up as 0. The value above 1 just has to be
    // accepted without an error.
    for (const double volume : {1.7, 0.25, -1.0})
        runTask(adapter->setVolume(volume));
    EXPECT_EQ(runTask(adapter->player().readProperty("volume")), QString("0.000000"));
    EXPECT_EQ(players.live().detachCallbacks(), 1);
    // Detached, a reply waits; attached again (a teardown that closes the players) it arrives.
    const auto reading = SharedFuture<std::optional<QString>>::fromTask(adapter->player().readProperty("volume"));
    // Gives a reply the chance to arrive; without this turn of the event loop, not being ready
    // would prove little.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reading.isReady());
    players.live().attachCallbacks();
    EXPECT_TRUE(waitUntil([&] { return reading.isReady(); }));
    runTask(adapter->dispose());
    EXPECT_EQ(players.live().count(), 0);
}

TEST(DesktopSessionVideoPlayerAdapter, ClipSoundsPlayOnAudioRolePlayersThatOutliveTheFactorysMaker)
{
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString path = dir.filePath("sound.mp4");
    makeTestPatternClip(path);
    QtTimerService timers;
    auto players = std::make_shared<DesktopVideoPlayers>(timers, QStringLiteral("null"), QStringLiteral("null"));
    auto factory = desktopClipSoundPlayerFactory(players);
    // Watches the players without owning them, so after the reset below the factory's own share is
    // what keeps them alive.
    const std::weak_ptr<DesktopVideoPlayers> held = players;
    players.reset();
    ASSERT_FALSE(held.expired());
    // A role without players may be absent from the map, and at() would throw for it.
    const auto byRole = [](const char *role) {
        const auto roles = LiveMediaPlayers::byRole();
        return roles.contains(role) ? roles.at(role) : 0;
    };
    const int audioBefore = byRole("audio");
    const int stagesBefore = byRole("stage");
    auto sound = factory({path, 1, 1});
    runTask(sound->initialize());
    EXPECT_TRUE(sound->isInitialized());
    // The new player counts under audio alone; the stage count must not move.
    EXPECT_EQ(byRole("audio"), audioBefore + 1);
    EXPECT_EQ(byRole("stage"), stagesBefore);
    runTask(sound->dispose());
    EXPECT_EQ(byRole("audio"), audioBefore);
}

} // namespace quintrel::testing
