/*
 * Checks how the band keeps its tiles in step with the playback clock: parking while paused,
 * starting together, trimming small drift by rate, seeking again after a large one, and coping
 * with players that freeze or fail. Each test starts a LapVideoBandRig and, apart from the parking
 * test, then drives its clock and fake time. Trouble is put in by hand through the fake player's
 * skew(), freeze() and flags. Outcomes are read from the players and from how many times a log
 * message appears.
 */
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::FakeLapPlayer;
using testing::LapVideoBandRig;
using testing::kLapStartInFile;

TEST(LapVideoSync, TheFirstSyncOpensAndParksEveryTileWhilePaused)
{
    LapVideoBandRig rig(3);
    rig.start();
    ASSERT_EQ(rig.players.size(), 3u);
    // The one clip starts at 90 s, so entry 2, whose lap starts at 220 s, parks 130,000 ms into
    // the file.
    for (int i = 0; i < 3; ++i) {
        const auto player = rig.playerOf(i);
        ASSERT_TRUE(player);
        EXPECT_EQ(player->path, "/footage/a.mp4");
        // Each compared lap is aligned to its own start.
        EXPECT_EQ(player->lastSeekMs, kLapStartInFile + 60'000 * i);
        EXPECT_FALSE(player->isPlaying());
    }
    // Three tiles share one session, so its footage is resolved once and not per tile.
    EXPECT_EQ(rig.lines("Resolved lap-comparison footage.").size(), 1u);
}

TEST(LapVideoSync, PlayHoldsTheClockUntilEveryTileSettledThenStartsThemTogether)
{
    LapVideoBandRig rig(3);
    rig.start();
    rig.clock.play();
    // No time needs to pass: the fakes settle as soon as they are sought, so the barrier opens
    // within the flush. That is why the clock reads exactly 1,000 after the advance below.
    rig.time().flush();
    const auto started = rig.lines("Lap tiles started together.");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["started"], 3);
    EXPECT_EQ(started[0]["late"], 0);
    EXPECT_EQ(started[0]["timedOut"], false);
    EXPECT_FALSE(rig.band->hasStartBarrier());
    for (const auto &player : rig.players)
        EXPECT_TRUE(player->isPlaying());
    rig.time().advance(1'000);
    EXPECT_EQ(rig.clock.position(), std::chrono::milliseconds(1'000));
}

TEST(LapVideoSync, ATileThatNeverSettlesStartsLateAfterTheDeadline)
{
    LapVideoBandRig rig(3);
    rig.start();
    rig.playerOf(2)->settles = false;
    rig.clock.play();
    rig.time().advance(300);
    // Still held: the cursor has not moved and nothing plays.
    EXPECT_TRUE(rig.band->hasStartBarrier());
    EXPECT_EQ(rig.clock.livePosition(), std::chrono::milliseconds(0));
    EXPECT_FALSE(rig.playerOf(0)->isPlaying());
    // 620 ms have now passed since play, and the hold is over: the two settled tiles start on the
    // deadline instead of waiting for the third.
    rig.time().advance(320);
    const auto started = rig.lines("Lap tiles started together.");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["started"], 2);
    EXPECT_EQ(started[0]["late"], 1);
    EXPECT_EQ(started[0]["timedOut"], true);
    // Late means started without having settled, not left behind paused.
    EXPECT_TRUE(rig.playerOf(2)->isPlaying());
}

// Two tiles started together and playing; the compared tile's player.
std::shared_ptr<FakeLapPlayer> playTwoTiles(LapVideoBandRig &rig)
{
    rig.start();
    rig.clock.play();
    rig.time().flush();
    return rig.playerOf(1);
}

TEST(LapVideoSync, SmallDriftIsTrimmedAndSentOnlyWhenTheRateMovesEnough)
{
    LapVideoBandRig rig(2);
    const auto compared = playTwoTiles(rig);
    rig.time().advance(100);
    EXPECT_DOUBLE_EQ(compared->rate, 1.0);
    // Sends are counted because a repeated rate of 1.0 would not show in the rate itself.
    const auto sentBefore = compared->rates.size();
    compared->skew(30); // inside the dead band: nothing changes
    rig.time().advance(100);
    EXPECT_EQ(compared->rates.size(), sentBefore);
    compared->skew(20); // 50 ahead
    rig.time().advance(100);
    // The skews add up to a lead of 50 ms, which slows the tile by 0.05 to let the cursor catch
    // up.
    EXPECT_NEAR(compared->rate, 0.95, 1e-9);
    // The rate the side publishes must be the one its player was really sent.
    EXPECT_EQ(*rig.band->sideFor(rig.inputs.entries[1].id())->appliedRate().value(), compared->rate);
}

TEST(LapVideoSync, DriftIsMeasuredWhereThePictureStandsNotAtItsLateReport)
{
    LapVideoBandRig rig(2);
    const auto compared = playTwoTiles(rig);
    // In step, but every report comes 60 ms late: read as it is, that is 60 ms behind.
    compared->reportLagMs = 60;
    // Taken without its timestamp, the report would look 60 ms behind and call for a faster rate.
    // An unchanged count shows that the age of the report is allowed for.
    const auto sentBefore = compared->rates.size();
    rig.time().advance(1'000);
    EXPECT_EQ(compared->rates.size(), sentBefore);
    EXPECT_DOUBLE_EQ(compared->rate, 1.0);
    // A real 50 ms lead behind a late report is still trimmed.
    compared->skew(50);
    rig.time().advance(100);
    EXPECT_NEAR(compared->rate, 0.95, 1e-9);
}

TEST(LapVideoSync, ALargeDriftReLandsOnceThenOnlyTrimsForThreeSecondsOfClock)
{
    LapVideoBandRig rig(2);
    rig.start();
    rig.clock.play();
    rig.time().flush();
    const auto compared = rig.playerOf(1);
    rig.time().advance(200);
    compared->skew(700);
    rig.time().advance(100);
    rig.time().advance(1'000);
    ASSERT_EQ(rig.lines("Re-landed a lap tile ahead of the cursor.").size(), 1u);
    EXPECT_EQ(rig.lines("Re-landed a lap tile ahead of the cursor.")[0]["errorMs"], 700);
    // The landing was aimed ahead by the seek lead and played on time: the tile is back in step.
    const qint64 cursorFile = kLapStartInFile + 60'000 + rig.clock.livePosition().count() / 1000;
    // The division brings the live position to the milliseconds the player counts in. After 1,300
    // ms of play the tile should stand near 71,300 in the file, 70,000 being its lap start.
    EXPECT_LE(std::abs(compared->positionNow() - cursorFile), 40);

    // Still within 3 s of the first landing, so the same lead is now only trimmed. The rate goes
    // no lower than 0.94 here, although the lead is far larger than the 50 ms that gives 0.95.
    compared->skew(700);
    rig.time().advance(100);
    EXPECT_EQ(rig.lines("Re-landed a lap tile ahead of the cursor.").size(), 1u);
    EXPECT_NEAR(compared->rate, 0.94, 1e-9);

    // With the 1,000 and 100 ms before it, this puts the first landing more than 3 s back, so
    // another is allowed, and only one more may follow.
    rig.time().advance(2'500); // past the 3 s of clock time
    compared->skew(900);
    rig.time().advance(1'200);
    EXPECT_EQ(rig.lines("Re-landed a lap tile ahead of the cursor.").size(), 2u);

    // Pausing ends the run and writes its summary, whose resyncs must match the landings counted
    // above.
    rig.clock.pause();
    rig.time().flush();
    const auto summary = rig.lines("Lap tiles playback sync summary.");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["tiles"], 2);
    EXPECT_EQ(summary[0]["resyncs"], 2);
    EXPECT_GE(summary[0]["maxDriftMs"].get<qint64>(), 700);
}

TEST(LapVideoSync, APlayerThatStopsAnsweringSeeksIsReopenedOnceThenLeftToPlay)
{
    LapVideoBandRig rig(2);
    rig.start();
    rig.clock.play();
    rig.time().flush();
    // This pointer still names the old player once the tile has moved to a new one, so the two can
    // be compared and the disposal checked.
    auto frozen = rig.playerOf(1);
    frozen->freeze();
    // Skewing works on a frozen player because it shifts the stored base. The tile stands 800 ms
    // ahead and no seek can bring it back.
    frozen->skew(800);
    // Two unanswered re-landings, 3 s of clock apart.
    for (int i = 0; i < 42; ++i)
        rig.time().advance(100);
    const auto reopen = rig.lines("A lap tile's player stopped answering seeks; reopening its footage on a new player.");
    ASSERT_EQ(reopen.size(), 1u);
    const auto fresh = rig.playerOf(1);
    ASSERT_NE(fresh, frozen);
    EXPECT_EQ(frozen->disposals, 1);
    EXPECT_EQ(fresh->path, "/footage/a.mp4");

    fresh->freeze();
    for (int i = 0; i < 100; ++i)
        rig.time().advance(100);
    EXPECT_EQ(rig.lines("A lap tile's new player stopped answering seeks too; no longer re-landing it.").size(), 1u);
    // The count is kept, then 5 s more are run to show that giving up is lasting and no further
    // landing follows.
    const auto relands = rig.lines("Re-landed a lap tile ahead of the cursor.").size();
    for (int i = 0; i < 50; ++i)
        rig.time().advance(100);
    EXPECT_EQ(rig.lines("Re-landed a lap tile ahead of the cursor.").size(), relands);
}

TEST(LapVideoSync, PausingRightAfterAStartLogsNoSummary)
{
    LapVideoBandRig rig(2);
    rig.start();
    rig.clock.play();
    rig.time().flush();
    rig.clock.pause();
    rig.time().flush();
    // No time passed between start and pause, so there is nothing to sum up, yet the players must
    // still be stopped.
    EXPECT_TRUE(rig.lines("Lap tiles playback sync summary.").empty());
    for (const auto &player : rig.players)
        EXPECT_FALSE(player->isPlaying());
}

TEST(LapVideoSync, ASyncDuringAnOpenIsReplayedOnceTheOpenCompletes)
{
    LapVideoBandRig rig(1);
    rig.nextOpenGate = std::make_shared<SharedPromise<>>();
    // A copy is needed to open the gate later, because the rig's factory empties nextOpenGate when
    // it makes the player.
    auto gate = rig.nextOpenGate;
    rig.start();
    // The seek arrives while the open hangs. Once it completes, the tile must land at 15,000, not
    // at the 10,000 it was opened for.
    rig.clock.seekTo(std::chrono::milliseconds(5'000));
    rig.time().flush();
    gate->setValue();
    rig.time().flush();
    EXPECT_EQ(rig.playerOf(0)->lastSeekMs, kLapStartInFile + 5'000);
}

TEST(LapVideoSync, AClipThatFailsToOpenWaitsForRetryWhileTheOthersPlay)
{
    LapVideoBandRig rig(2);
    // The rig's factory is copied out first and captured by value, since the wrapper replaces it
    // in services and would otherwise call itself.
    auto players = rig.services.players;
    int made = 0;
    rig.services.players = [&, players] {
        auto player = players();
        if (made++ == 1)
            std::static_pointer_cast<FakeLapPlayer>(player)->failOpen = true;
        return player;
    };
    rig.start();
    const auto side = rig.band->sideFor(rig.inputs.entries[1].id());
    ASSERT_TRUE(side->failedClip());
    EXPECT_EQ(rig.logging.backend->errors.size(), 1u);
    EXPECT_EQ(rig.logging.backend->errors[0].reason, "lap_video_open_failed");
    rig.clock.play();
    rig.time().advance(700);
    EXPECT_TRUE(rig.playerOf(0)->isPlaying());
    // After 700 ms of play there is still no third player: the failed clip is not tried again by
    // itself, only through retry().
    EXPECT_EQ(rig.players.size(), 2u);
    std::static_pointer_cast<FakeLapPlayer>(side->player())->failOpen = false;
    rig.band->retry(rig.inputs.entries[1].id());
    rig.time().advance(100);
    EXPECT_FALSE(side->failedClip());
    EXPECT_TRUE(side->currentClip());
}

// A clip that goes bad while playing: its tile is held as failed and paused, the other plays on.
TEST(LapVideoSync, AClipThatFailsWhilePlayingStopsOnlyItsTile)
{
    LapVideoBandRig rig(2);
    rig.start();
    rig.clock.play();
    rig.time().advance(700);
    ASSERT_TRUE(rig.playerOf(0)->isPlaying());
    ASSERT_TRUE(rig.playerOf(1)->isPlaying());
    const auto side = rig.band->sideFor(rig.inputs.entries[1].id());
    rig.playerOf(1)->breakWhileOpen();
    rig.time().advance(300);
    EXPECT_TRUE(side->failedClip());
    EXPECT_FALSE(side->currentClip());
    EXPECT_FALSE(rig.playerOf(1)->isPlaying());
    EXPECT_TRUE(rig.playerOf(0)->isPlaying());
    EXPECT_EQ(rig.players.size(), 2u); // not reopened without end
}

} // namespace
} // namespace quintrel
