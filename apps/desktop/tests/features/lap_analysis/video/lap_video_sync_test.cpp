/*
 * Exercises the lap video band as a whole: a rig joins it to a playback clock, fake players and a
 * captured log, and the tests move fake time and then read seeks, rates and log lines. Inputs,
 * clips and services are set on the rig before start(), which resolves the footage and opens the
 * tiles. Unless a test changes the footage, tile i is expected at kLapStartInFile + 60,000 * i
 * plus the position in the lap. Two tests drive a single LapVideoSide without the band.
 */
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::FakeLapPlayer;
using testing::LapVideoBandRig;
using testing::lapVideoClip;
using testing::lapVideoLap;

// The analysed lap starts at 100 s; the clip at 90 s: the lap start is 10 s into the file.
constexpr qint64 kLapStartInFile = 10'000;

// With three laps the parked positions are 10,000, 70,000 and 130,000 ms into the same file. The
// single log line at the end shows that tiles sharing a session also share one resolve of its
// clips.
TEST(LapVideoSync, TheFirstSyncOpensAndParksEveryTileWhilePaused)
{
    LapVideoBandRig rig(3);
    rig.start();
    ASSERT_EQ(rig.players.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto player = rig.playerOf(i);
        ASSERT_TRUE(player);
        EXPECT_EQ(player->path, "/footage/a.mp4");
        // Each compared lap is aligned to its own start.
        EXPECT_EQ(player->lastSeekMs, kLapStartInFile + 60'000 * i);
        EXPECT_FALSE(player->isPlaying());
    }
    EXPECT_EQ(rig.lines("Resolved lap-comparison footage.").size(), 1u);
}

// Pressing play raises a start barrier that keeps the clock still while the tiles settle. The
// fakes settle at once here, so a flush is enough to release it, with all three started and none
// late.
TEST(LapVideoSync, PlayHoldsTheClockUntilEveryTileSettledThenStartsThemTogether)
{
    LapVideoBandRig rig(3);
    rig.start();
    rig.clock.play();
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
    // Exactly one second of lap time for one second of fake time: the hold before the start is not
    // counted.
    EXPECT_EQ(rig.clock.position(), std::chrono::milliseconds(1'000));
}

TEST(LapVideoSync, ATileThatNeverSettlesStartsLateAfterTheDeadline)
{
    LapVideoBandRig rig(3);
    rig.start();
    // Switched off after start(), so the tile opens and parks normally and fails to settle for the
    // play alone.
    rig.playerOf(2)->settles = false;
    rig.clock.play();
    rig.time().advance(300);
    // Still held: the cursor has not moved and nothing plays.
    EXPECT_TRUE(rig.band->hasStartBarrier());
    EXPECT_EQ(rig.clock.livePosition(), std::chrono::milliseconds(0));
    EXPECT_FALSE(rig.playerOf(0)->isPlaying());
    // 620 ms have now passed since play, which is beyond the deadline; at 300 ms the barrier was
    // still up.
    rig.time().advance(320);
    const auto started = rig.lines("Lap tiles started together.");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["started"], 2);
    EXPECT_EQ(started[0]["late"], 1);
    EXPECT_EQ(started[0]["timedOut"], true);
    // Being late does not leave the tile behind: it is playing too by now, though it was not among
    // the two that started together.
    EXPECT_TRUE(rig.playerOf(2)->isPlaying());
}

// Two tiles started together and playing; the compared tile's player.
std::shared_ptr<FakeLapPlayer> playTwoTiles(LapVideoBandRig &rig)
{
    rig.start();
    rig.clock.play();
    // Lets the start barrier release, so callers get a tile that is already playing and can skew
    // it straight away.
    rig.time().flush();
    return rig.playerOf(1);
}

// A small lead is corrected through the playback rate instead of a seek. Drift of 30 ms is
// tolerated; at 50 ms the rate drops by 0.001 for each millisecond of lead.
TEST(LapVideoSync, SmallDriftIsTrimmedAndSentOnlyWhenTheRateMovesEnough)
{
    LapVideoBandRig rig(2);
    const auto compared = playTwoTiles(rig);
    rig.time().advance(100);
    EXPECT_DOUBLE_EQ(compared->rate, 1.0);
    // Compared as a count before and after, since starting the tiles may already have sent rates.
    const auto sentBefore = compared->rates.size();
    compared->skew(30); // inside the dead band: nothing changes
    rig.time().advance(100);
    EXPECT_EQ(compared->rates.size(), sentBefore);
    // Skews add up: the earlier 30 ms were left uncorrected at rate 1.0, so 20 more make 50.
    compared->skew(20); // 50 ahead
    rig.time().advance(100);
    // 1 - 50 / 1,000 = 0.95, which would take back the 50 ms lead over one second.
    EXPECT_NEAR(compared->rate, 0.95, 1e-9);
    // The side's own record must agree with what the player received, or the next decision whether
    // to send a rate would start from a wrong value.
    EXPECT_EQ(*rig.band->sideFor(rig.inputs.entries[1].id())->appliedRate().value(), compared->rate);
}

TEST(LapVideoSync, DriftIsMeasuredWhereThePictureStandsNotAtItsLateReport)
{
    LapVideoBandRig rig(2);
    const auto compared = playTwoTiles(rig);
    // In step, but every report comes 60 ms late: read as it is, that is 60 ms behind.
    compared->reportLagMs = 60;
    // 60 ms is more than the 50 ms lead trimmed in the previous test, so taking the report at face
    // value would send a new rate within this second.
    const auto sentBefore = compared->rates.size();
    rig.time().advance(1'000);
    EXPECT_EQ(compared->rates.size(), sentBefore);
    EXPECT_DOUBLE_EQ(compared->rate, 1.0);
    // A real 50 ms lead behind a late report is still trimmed.
    compared->skew(50);
    rig.time().advance(100);
    // Read raw, a 50 ms lead reported 60 ms late looks like 10 ms behind, which lies inside the
    // dead band. The trim to 0.95 therefore proves the lag was allowed for.
    EXPECT_NEAR(compared->rate, 0.95, 1e-9);
}

// The rate filter belongs to the side, so it is checked here without the band's drift logic. What
// counts is the distance from the rate last sent, and opening a clip resets that memory even when
// the player is reused.
TEST(LapVideoSide, RatesBelowTheStepAreNotSentAndANewFileAlwaysGetsOne)
{
    testing::LoggingTestScope logging;
    std::vector<std::shared_ptr<FakeLapPlayer>> made;
    LapVideoSide side("lap-1", nullptr, [&] {
        made.push_back(std::make_shared<FakeLapPlayer>(logging.time));
        return made.back();
    }, logging.time);
    EXPECT_TRUE(testing::runTask(side.open(lapVideoClip("/a.mp4", "g", 0, 10), false, {}), &logging.time));
    testing::runTask(side.setRate(1.0), &logging.time);
    testing::runTask(side.setRate(1.004), &logging.time);
    EXPECT_EQ(made[0]->rates, std::vector<double>({1.0}));
    testing::runTask(side.setRate(1.01), &logging.time);
    EXPECT_EQ(made[0]->rates, std::vector<double>({1.0, 1.01}));
    // Another chapter of the same file reuses the player, and the next rate is sent again.
    EXPECT_TRUE(testing::runTask(side.open(lapVideoClip("/a.mp4", "g", 10, 20, 2), false, {}), &logging.time));
    EXPECT_EQ(made.size(), 1u);
    // The same value as before, yet it must reach the player, because the open came in between.
    testing::runTask(side.setRate(1.01), &logging.time);
    EXPECT_EQ(made[0]->rates.size(), 3u);
    // Another file: a new player, the old one parked as the standby.
    EXPECT_TRUE(testing::runTask(side.open(lapVideoClip("/b.mp4", "g", 20, 30), false, {}), &logging.time));
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(side.standbyPlayer(), made[0]);
    // The parked player stands on the chapter from 10 to 20, so a matching path is not enough to
    // take it over.
    EXPECT_FALSE(side.takeStandby(lapVideoClip("/a.mp4", "g", 0, 10), {})); // same file, another clip
    EXPECT_TRUE(side.takeStandby(lapVideoClip("/a.mp4", "g", 10, 20, 2), {}));
    EXPECT_EQ(side.player(), made[0]);
}

// An open reports true only if it is still the latest request when its player answers. A newer
// open or a disposal in the meantime turns the late answer into false.
TEST(LapVideoSide, TwoQuickOpensLetOnlyTheSecondLandAndDisposalDropsAnOpenInFlight)
{
    testing::LoggingTestScope logging;
    std::vector<std::shared_ptr<FakeLapPlayer>> made;
    auto gate = std::make_shared<SharedPromise<>>();
    LapVideoSide side("lap-1", nullptr, [&] {
        made.push_back(std::make_shared<FakeLapPlayer>(logging.time));
        made.back()->openGate = gate;
        return made.back();
    }, logging.time);
    auto first = SharedFuture<bool>::fromTask(side.open(lapVideoClip("/a.mp4", "g", 0, 10), false, {}));
    auto second = SharedFuture<bool>::fromTask(side.open(lapVideoClip("/a.mp4", "g", 10, 20, 2), false, {}));
    // One release lets both pending opens finish, so the results below come from the side's choice
    // and not from which file loaded first.
    gate->setValue();
    logging.time.flush();
    EXPECT_FALSE(testing::runTask(first.toTask(), &logging.time));
    EXPECT_TRUE(testing::runTask(second.toTask(), &logging.time));
    EXPECT_EQ(side.currentClip()->chapterIndex, 2);

    auto late = std::make_shared<SharedPromise<>>();
    // The side kept its first player, as both clips are in the same file, so the gate for the next
    // open goes onto that player.
    made[0]->openGate = late;
    auto third = SharedFuture<bool>::fromTask(side.open(lapVideoClip("/a.mp4", "g", 0, 10), false, {}));
    // Disposal comes before the gate is released, so the answer arrives at a side that has already
    // given up its player.
    side.disposePlayback();
    late->setValue();
    logging.time.flush();
    EXPECT_FALSE(testing::runTask(third.toTask(), &logging.time));
    EXPECT_FALSE(side.player());
    EXPECT_EQ(made[0]->disposals, 1);
}

// A drift too large for trimming is fixed with a seek, but after one such landing the band waits
// three seconds of clock time before the next. In between it corrects by rate alone, so a tile
// cannot be caught in a run of seeks.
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
    // livePosition() counts microseconds, hence the division by 1,000 before comparing with file
    // milliseconds. 40 ms of difference is accepted after the landing.
    EXPECT_LE(std::abs(compared->positionNow() - cursorFile), 40);

    compared->skew(700);
    rig.time().advance(100);
    EXPECT_EQ(rig.lines("Re-landed a lap tile ahead of the cursor.").size(), 1u);
    // The trim has a lower bound: 700 ms of lead at 0.001 per millisecond would ask for 0.3, but
    // the rate stops at 0.94.
    EXPECT_NEAR(compared->rate, 0.94, 1e-9);

    rig.time().advance(2'500); // past the 3 s of clock time
    compared->skew(900);
    rig.time().advance(1'200);
    // About 3,900 ms had been played when the last skew was added, and the first landing came near
    // 300 ms, so the wait is over. Exactly two also shows that no third landing follows within the
    // 1,200 ms.
    EXPECT_EQ(rig.lines("Re-landed a lap tile ahead of the cursor.").size(), 2u);

    // Pausing ends the run and writes its summary, which covers both landings.
    rig.clock.pause();
    rig.time().flush();
    const auto summary = rig.lines("Lap tiles playback sync summary.");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["tiles"], 2);
    EXPECT_EQ(summary[0]["resyncs"], 2);
    // A lower bound is enough, as the last skew came on top of whatever drift the trim had left.
    EXPECT_GE(summary[0]["maxDriftMs"].get<qint64>(), 700);
}

// Recovery goes in steps: re-land, re-land again after the wait, then replace the player once. If
// the replacement does not answer either, the band stops seeking it, which keeps a broken decoder
// from being reopened forever.
TEST(LapVideoSync, APlayerThatStopsAnsweringSeeksIsReopenedOnceThenLeftToPlay)
{
    LapVideoBandRig rig(2);
    rig.start();
    rig.clock.play();
    rig.time().flush();
    auto frozen = rig.playerOf(1);
    // The freeze comes before the skew, so the re-landing that the 800 ms provoke goes unanswered.
    frozen->freeze();
    frozen->skew(800);
    // Two unanswered re-landings, 3 s of clock apart.
    for (int i = 0; i < 42; ++i)
        rig.time().advance(100);
    // 42 steps of 100 ms give 4,200 ms, room for the first landing, the three-second wait, the
    // second landing and the reopening.
    const auto reopen = rig.lines("A lap tile's player stopped answering seeks; reopening its footage on a new player.");
    ASSERT_EQ(reopen.size(), 1u);
    // Must be looked up again: the old pointer still refers to the replaced player.
    const auto fresh = rig.playerOf(1);
    ASSERT_NE(fresh, frozen);
    EXPECT_EQ(frozen->disposals, 1);
    EXPECT_EQ(fresh->path, "/footage/a.mp4");

    fresh->freeze();
    for (int i = 0; i < 100; ++i)
        rig.time().advance(100);
    // No skew was needed this time: ten seconds with the new player frozen are enough for the band
    // to give up on it.
    EXPECT_EQ(rig.lines("A lap tile's new player stopped answering seeks too; no longer re-landing it.").size(), 1u);
    const auto relands = rig.lines("Re-landed a lap tile ahead of the cursor.").size();
    for (int i = 0; i < 50; ++i)
        rig.time().advance(100);
    // Another five seconds exceed the three-second wait, so a band that was still trying would
    // have added a line.
    EXPECT_EQ(rig.lines("Re-landed a lap tile ahead of the cursor.").size(), relands);
}

// The summary describes a stretch of playback. No time is advanced between play and pause here, so
// there is nothing to sum up, but the tiles must still stop.
TEST(LapVideoSync, PausingRightAfterAStartLogsNoSummary)
{
    LapVideoBandRig rig(2);
    rig.start();
    rig.clock.play();
    rig.time().flush();
    rig.clock.pause();
    rig.time().flush();
    EXPECT_TRUE(rig.lines("Lap tiles playback sync summary.").empty());
    for (const auto &player : rig.players)
        EXPECT_FALSE(player->isPlaying());
}

// A cursor move that arrives while a clip is still opening cannot be carried out yet. It must not
// be lost either, or the tile would show the position from when the open began.
TEST(LapVideoSync, ASyncDuringAnOpenIsReplayedOnceTheOpenCompletes)
{
    LapVideoBandRig rig(1);
    rig.nextOpenGate = std::make_shared<SharedPromise<>>();
    // Kept in a local so that the test can release the gate whatever becomes of the rig's field.
    auto gate = rig.nextOpenGate;
    rig.start();
    rig.clock.seekTo(std::chrono::milliseconds(5'000));
    rig.time().flush();
    gate->setValue();
    rig.time().flush();
    // 10,000 + 5,000 = 15,000 ms, the place the cursor moved to during the open and not the lap
    // start.
    EXPECT_EQ(rig.playerOf(0)->lastSeekMs, kLapStartInFile + 5'000);
}

// The compared lap starts at 160,000 ms and the clip ends at 162,000, so it has a picture at 1,000
// ms into the lap and none at 2,500. The analysed lap, 60 s earlier, is still covered.
TEST(LapVideoSync, ATileWithoutCoveringFootagePausesAndRebuildsOnlyWhenThatChanges)
{
    LapVideoBandRig rig(2);
    // The compared lap's footage ends 2 s into the lap.
    rig.clips = {lapVideoClip("/footage/a.mp4", "g1", 90'000, 162'000)};
    rig.start();
    rig.clock.play();
    rig.time().advance(1'000);
    const auto side = rig.band->sideFor(rig.inputs.entries[1].id());
    EXPECT_TRUE(side->sync.footageAtCursor);
    rig.time().advance(1'500);
    EXPECT_FALSE(side->sync.footageAtCursor);
    EXPECT_FALSE(rig.playerOf(1)->isPlaying());
    // Taken after the loss of footage has been handled. The next second of syncs finds the same
    // state and must not cause another rebuild.
    const int rebuilds = rig.rebuilds;
    rig.time().advance(1'000);
    EXPECT_EQ(rig.rebuilds, rebuilds);
    rig.clock.seekTo(std::chrono::milliseconds(0));
    rig.time().advance(100);
    // Going back to the lap start brings the cursor onto the clip again, so the flag has to
    // recover without reopening the page.
    EXPECT_TRUE(side->sync.footageAtCursor);
}

// A sync offset takes the place of the recorded start: the file position is the session time plus
// the offset. Lap start 100,000 with offset 50,000 gives 150,000, and with -60,000 gives 40,000.
// Without one, 100,000 - 90,000 = 10,000.
TEST(LapVideoSync, TilesSeekWhereTheSavedSyncOffsetPlacesTheFootage)
{
    struct Case {
        std::optional<qint64> savedOnClips;
        // Two levels of optional: an empty outer value means the page supplies no composition,
        // while an empty inner value would mean it supplies one that says no offset is set.
        std::optional<std::optional<qint64>> onThePage;
        qint64 expectedFileMs;
    } cases[] = {
        {std::nullopt, std::nullopt, kLapStartInFile},
        {50'000, std::nullopt, 150'000},                            // read back after a restart
        {50'000, std::optional<qint64>(30'000), 130'000},           // the page's newer choice
        {std::nullopt, std::optional<qint64>(-60'000), 40'000},
    };
    for (const auto &c : cases) {
        LapVideoBandRig rig(2);
        rig.clips[0].groupStartMs = 90'000;
        rig.clips[0].syncOffsetMs = c.savedOnClips;
        if (c.onThePage) {
            LapVideoComposition composition;
            composition.groupSyncOffsets.insert("g1", *c.onThePage);
            rig.inputs.composition = composition;
        }
        rig.start();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(rig.playerOf(i));
            // The offset shifts the whole group, so the 60 s between the two laps stays the same
            // in each case.
            EXPECT_EQ(rig.playerOf(i)->lastSeekMs, c.expectedFileMs + 60'000 * i) << c.expectedFileMs;
        }
    }
}

// The page can change an offset while tiles are open. An update with the new composition has to
// move the picture by itself, with no cursor move to trigger it.
TEST(LapVideoSync, AChangedSyncOffsetMovesTheOpenTiles)
{
    LapVideoBandRig rig(1);
    rig.clips[0].groupStartMs = 90'000;
    LapVideoComposition composition;
    // The group is listed with no offset, so the tile first stands where the recorded times place
    // it.
    composition.groupSyncOffsets.insert("g1", std::nullopt);
    rig.inputs.composition = composition;
    rig.start();
    EXPECT_EQ(rig.playerOf(0)->lastSeekMs, kLapStartInFile);
    composition.groupSyncOffsets.insert("g1", std::optional<qint64>(20'000));
    LapVideoPairInputs inputs = rig.inputs;
    inputs.composition = composition;
    rig.band->update(inputs);
    rig.time().flush();
    // 100,000 + 20,000 = 120,000 ms, the lap start under the new offset.
    EXPECT_EQ(rig.playerOf(0)->lastSeekMs, 120'000);
}

// Pins both the edge of the look-ahead and the handover. At 100,100 ms a chapter ending at 105,100
// is 5,000 ms away and its successor is prepared; one ending at 105,101 is 5,001 ms away and is
// not.
TEST(LapVideoSync, TheNextChapterIsPreparedFiveSecondsAheadAndTakenOverAtTheCrossing)
{
    // The first steady tick comes 100 ms into the lap: a chapter ending 5,000 ms later is prepared.
    for (const qint64 endAt : {105'100, 105'101}) {
        LapVideoBandRig rig(1);
        // The rear clip covers the same time in another group, so the test also shows that the
        // tile goes on to the next chapter of its own group.
        rig.clips = {lapVideoClip("/footage/c1.mp4", "g1", 90'000, endAt, 1),
                     lapVideoClip("/footage/c2.mp4", "g1", endAt, 300'000, 2),
                     lapVideoClip("/footage/rear.mp4", "g2", 90'000, 300'000)};
        rig.start();
        rig.clock.play();
        rig.time().advance(100);
        const auto side = rig.band->sideFor(rig.inputs.entries[0].id());
        const bool prepared = side->standbyClip() && side->standbyClip()->path == "/footage/c2.mp4";
        EXPECT_EQ(prepared, endAt == 105'100) << endAt;
        if (endAt == 105'100) {
            // Fetched before the crossing, because the takeover turns this standby into the side's
            // current player.
            const auto standby = side->standbyPlayer();
            // Brings the cursor to 105,100 ms, exactly the chapter's end, which already belongs to
            // the second chapter.
            rig.time().advance(5'000);
            EXPECT_EQ(side->player(), standby);
            EXPECT_EQ(side->currentClip()->path, "/footage/c2.mp4");
            EXPECT_EQ(rig.players.size(), 2u); // crossed without a new open
        }
    }
}

// Laps beyond the sixth get neither a tile nor a player. One lap is heard at a time, the first one
// until the user chooses another.
TEST(LapVideoSync, SevenLapsGiveSixTilesAndTheHeardLapFollowsTheChoice)
{
    LapVideoBandRig rig(7);
    rig.start();
    EXPECT_EQ(rig.players.size(), 6u);
    EXPECT_FALSE(rig.band->sideFor(rig.inputs.entries[6].id()));
    EXPECT_EQ(rig.band->audibleEntryId(), rig.inputs.entries[0].id());
    rig.band->listenTo(rig.inputs.entries[2].id());
    EXPECT_EQ(rig.band->audibleEntryId(), rig.inputs.entries[2].id());
    EXPECT_EQ(rig.lines("Lap analysis sound moved to another lap.").size(), 1u);

    // The chosen lap drops out of the band and comes back: it is heard again.
    auto inputs = rig.inputs;
    // Edits a copy, so the full list in rig.inputs can be handed back later.
    inputs.entries.removeAt(2);
    rig.band->update(inputs);
    // With the chosen lap gone, sound falls back to the first lap, but the choice itself is kept
    // for its return.
    EXPECT_EQ(rig.band->audibleEntryId(), rig.inputs.entries[0].id());
    rig.band->update(rig.inputs);
    EXPECT_EQ(rig.band->audibleEntryId(), rig.inputs.entries[2].id());
}

// The second argument of the rig limits the decoders. Tiles are served in order, so indexes 0 to 3
// get players and 4 and 5 are held.
TEST(LapVideoSync, ABudgetOfFourDecodersHoldsTheLastTwoOfSixTiles)
{
    LapVideoBandRig rig(6, 4);
    rig.start();
    EXPECT_EQ(rig.players.size(), 4u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rig.band->isHeldForMemory(rig.inputs.entries[i].id()), i >= 4) << i;
    // Nothing is left for a standby: a chapter ahead opens in place instead.
    EXPECT_EQ(rig.band->decodersInUse(), 4);

    // Without that argument all six tiles open, so it is the budget that holds tiles back above
    // and not their number.
    LapVideoBandRig defaults(6);
    defaults.start();
    EXPECT_EQ(defaults.players.size(), 6u);
}

// Removing the band while an open is pending must release the player right away and ignore the
// answer that comes later.
TEST(LapVideoSync, ClosingThePageMidOpenDisposesThePlayerAndDropsTheLateResult)
{
    LapVideoBandRig rig(1);
    rig.nextOpenGate = std::make_shared<SharedPromise<>>();
    auto gate = rig.nextOpenGate;
    rig.start();
    ASSERT_EQ(rig.players.size(), 1u);
    rig.band->remove();
    gate->setValue();
    // Gives the late open the chance to continue; without this flush the checks for no seek and no
    // playback would prove nothing.
    rig.time().flush();
    EXPECT_EQ(rig.players[0]->disposals, 1);
    EXPECT_EQ(rig.players[0]->seeks, 0);
    EXPECT_FALSE(rig.players[0]->isPlaying());
}

// While a tile is dragged, the slots show a preview. The new order is reported through the
// callback when the drop is accepted and a tile has really moved.
TEST(LapVideoSync, DragReorderHandsTheNewOrderOnlyOnADropThatMovedATile)
{
    LapVideoBandRig rig(3);
    std::optional<QStringList> stored;
    rig.inputs.onTileOrderChanged = [&](QStringList order) { stored = order; };
    rig.start();
    rig.band->setGrid(LapTileGrid{3, 3, 100, 80, 316, 0});
    const QStringList ids = rig.band->arrangedIds();
    rig.band->startDrag(ids[0]);
    // This point falls in the third slot: the dragged first tile goes last and the other two move
    // up by one.
    rig.band->dragOver({250, 40});
    EXPECT_EQ(rig.band->slotIds(), QStringList({ids[1], ids[2], ids[0]}));
    // Leaving the band takes back the preview but does not end the drag, so the next dragOver()
    // works without a new startDrag().
    rig.band->dragLeft();
    EXPECT_EQ(rig.band->slotIds(), ids);
    rig.band->dragOver({250, 40});
    rig.band->endDrag(true);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, QStringList({ids[1], ids[2], ids[0]}));
    EXPECT_EQ(rig.lines("Lap analysis video tile moved.").size(), 1u);

    // Cleared so that a call from either of the next two gestures would show.
    stored.reset();
    rig.band->startDrag(ids[1]);
    rig.band->endDrag(true); // dropped where it started
    rig.band->startDrag(ids[1]);
    rig.band->dragOver({250, 40});
    rig.band->endDrag(false); // ended outside the band: the tiles glide back
    EXPECT_FALSE(stored);
    EXPECT_TRUE(rig.band->isSettling());
    // The glide back counts as settling until the view reports that it is done.
    rig.band->moveSettled();
    EXPECT_FALSE(rig.band->isSettling());
}

// Without a distance alignment the compared lap simply runs by the same elapsed time as the clock:
// 2,000 ms into the lap is 10,000 + 60,000 + 2,000 = 72,000 ms in its file.
TEST(LapVideoSync, AComparedWithoutAlignmentRunsOnClockTimeAndIsMarked)
{
    LapVideoBandRig rig(2);
    rig.aligned = false;
    rig.start();
    EXPECT_TRUE(rig.band->isUnaligned(rig.inputs.entries[1].id()));
    EXPECT_EQ(rig.lines("No distance alignment for a compared lap; holding it on clock time, which drifts by the gap between the laps.").size(), 1u);
    rig.clock.seekTo(std::chrono::milliseconds(2'000));
    rig.time().flush();
    EXPECT_EQ(rig.playerOf(1)->lastSeekMs, kLapStartInFile + 60'000 + 2'000);
    // Still one line after a further sync: the notice is given once and not with each cursor move.
    EXPECT_EQ(rig.lines("No distance alignment for a compared lap; holding it on clock time, which drifts by the gap between the laps.").size(), 1u);
}

TEST(LapVideoSync, AClipThatFailsToOpenWaitsForRetryWhileTheOthersPlay)
{
    LapVideoBandRig rig(2);
    // The original factory is copied first and captured by value; calling rig.services.players
    // inside the wrapper would make it call itself.
    auto players = rig.services.players;
    int made = 0;
    rig.services.players = [&, players] {
        auto player = players();
        // The second player made is the compared tile's, so it alone fails to open.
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
    // Long enough to pass the start deadline, so a failed tile cannot hold back the other one.
    rig.time().advance(700);
    EXPECT_TRUE(rig.playerOf(0)->isPlaying());
    // No third player: a failed clip is not reopened on its own but waits for retry().
    EXPECT_EQ(rig.players.size(), 2u);
    // Cured on the player the side still holds, so that the retry can succeed.
    std::static_pointer_cast<FakeLapPlayer>(side->player())->failOpen = false;
    rig.band->retry(rig.inputs.entries[1].id());
    rig.time().advance(100);
    EXPECT_FALSE(side->failedClip());
    EXPECT_TRUE(side->currentClip());
}

// A clip that goes bad while playing: its tile is held as failed and paused, the other plays on.
TEST(LapVideoSync, AClipThatFailsWhilePlayingStopsOnlyItsTile)
{
    // Both tiles must be playing before the break, or the paused state checked at the end could
    // come from the start itself.
    LapVideoBandRig rig(2);
    rig.start();
    rig.clock.play();
    rig.time().advance(700);
    ASSERT_TRUE(rig.playerOf(0)->isPlaying());
    ASSERT_TRUE(rig.playerOf(1)->isPlaying());
    const auto side = rig.band->sideFor(rig.inputs.entries[1].id());
    // Fails a clip that had opened well, unlike the previous test, where the open itself failed.
    rig.playerOf(1)->breakWhileOpen();
    rig.time().advance(300);
    EXPECT_TRUE(side->failedClip());
    // A clip is current or failed, not both: the failure moves it out of the current place.
    EXPECT_FALSE(side->currentClip());
    EXPECT_FALSE(rig.playerOf(1)->isPlaying());
    EXPECT_TRUE(rig.playerOf(0)->isPlaying());
    EXPECT_EQ(rig.players.size(), 2u); // not reopened without end
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// A compared session's tile opens its clip only once the page has handed over that session's
// setup, so its first frame is already mirrored and turned as the session's video page has it.
TEST(LapVideoSync, AComparedSessionsTileWaitsForItsSetupBeforeItsFirstFrame)
{
    // The second lap comes from another session and has no composition yet, which is what makes
    // its tile wait. It needs an explicit id so that the test can look up its side.
    testing::LapVideoBandRig rig(2);
    SessionRecordingSummary other;
    other.id = QStringLiteral("session-2");
    rig.inputs.entries[1].explicitId = QStringLiteral("other-lap");
    rig.inputs.entries[1].session = other;
    rig.otherClips.insert(other.id, {testing::lapVideoClip(QStringLiteral("/footage/b.mp4"), QStringLiteral("g1"), 0, 900'000)});
    rig.services.createVideoViewModel = [](const SessionRecordingSummary &, const SessionVideoOverlayLabels &) {
        return std::unique_ptr<DesktopSessionVideoViewModel>();
    };
    rig.start();
    // Several flushes give chained work time to finish, so a tile that is still closed afterwards
    // is waiting and not merely slow.
    for (int i = 0; i < 5; ++i)
        rig.time().flush();
    const auto side = rig.band->sideFor(QStringLiteral("other-lap"));
    ASSERT_TRUE(side);
    EXPECT_FALSE(side->currentClip());
    EXPECT_TRUE(rig.band->awaitingComposition(*side, rig.inputs.entries[1]));
    ASSERT_TRUE(rig.playerOf(0));
    EXPECT_EQ(rig.playerOf(0)->path, "/footage/a.mp4"); // the analysed lap does not wait

    LapVideoComposition setup;
    setup.clipTransforms.insert(QStringLiteral("g1"), {true, 1});
    LapVideoPairInputs inputs = rig.inputs;
    inputs.entries[1].composition = setup;
    // The same entry, now with its setup, is what releases the open.
    rig.band->update(inputs);
    for (int i = 0; i < 5; ++i)
        rig.time().flush();
    ASSERT_TRUE(side->currentClip());
    EXPECT_EQ(side->currentClip()->path, "/footage/b.mp4");
    // The transform comes from the entry's own composition, matched by the clip's group id.
    EXPECT_EQ(rig.band->pictureOf(inputs.entries[1], side->currentClip()).transform, (LapVideoClipTransform{true, 1}));
}

// Clips of other sessions are resolved once per session and passed to the page through a callback.
// A session without footage is reported as well, with a count of 0, so the page can tell an empty
// answer from one still to come.
TEST(LapVideoSync, AnotherSessionsClipsAreResolvedOnceAndHandedToThePage)
{
    testing::LapVideoBandRig rig(3);
    SessionRecordingSummary other;
    other.id = QStringLiteral("session-2");
    SessionRecordingSummary empty;
    empty.id = QStringLiteral("session-3");
    rig.inputs.entries[1].explicitId = QStringLiteral("other-lap");
    rig.inputs.entries[1].session = other;
    rig.inputs.entries[2].explicitId = QStringLiteral("empty-lap");
    // No clips are registered for this session, so its resolve comes back empty.
    rig.inputs.entries[2].session = empty;
    rig.otherClips.insert(other.id, {testing::lapVideoClip(QStringLiteral("/footage/b.mp4"), QStringLiteral("g1"), 0, 900'000)});
    std::vector<std::pair<QString, qsizetype>> notices;
    // Has to be in place before start(), as the resolves begin there.
    rig.inputs.onSessionClipsResolved = [&notices](const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips) {
        notices.emplace_back(session.id, clips.size());
    };
    rig.start();
    for (int i = 0; i < 5; ++i)
        rig.time().flush();

    // Each compared session once, an empty answer too; the analysed one goes by its own notice.
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<std::pair<QString, qsizetype>>{{other.id, 1}, {empty.id, 0}}));
    ASSERT_TRUE(rig.playerOf(1));
    EXPECT_EQ(rig.playerOf(1)->path, "/footage/b.mp4");
    EXPECT_EQ(rig.lines("Resolved footage of another session for a compared lap.").size(), 2u);
    const int resolves = rig.resolves;
    // Forces another sync; the resolve count must stay the same, for the empty session too.
    rig.band->syncToCursor(true);
    rig.time().flush();
    EXPECT_EQ(rig.resolves, resolves);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// The stitched lap cuts 29 s in onto the second chapter's footage; its sound is read from 5 s
// before the cut.
TEST(LapVideoSync, TheHeardStitchedLapReadsTheNextCutsSoundAheadAndUsesItOnce)
{
    // Runs the same timeline twice, the second time with the first read-ahead failing, to show
    // that a failure costs a retry and not the sound.
    for (const bool failAhead : {false, true}) {
        testing::LapVideoBandRig rig(1);
        rig.clips = {testing::lapVideoClip("/footage/c1.mp4", "g1", 90'000, 129'000, 1),
                     testing::lapVideoClip("/footage/c2.mp4", "g1", 129'000, 900'000, 2)};
        LapVideoEntry &optimal = rig.inputs.entries[0];
        optimal.lap = testing::lapVideoLap(0, 100'000, 58'000);
        optimal.explicitId = QStringLiteral("optimal");
        // The first piece is session time 100,000 to 129,000, inside chapter 1. The second is
        // 400,000 to 429,000, inside chapter 2, and begins 29,000 ms into the lap. Together they
        // make up the 58,000 ms.
        optimal.optimalPlan = std::make_shared<OptimalLapVideoPlan>(OptimalLapVideoPlan::fromSegments(
            {OptimalLapVideoSegment{4, rig.session.id, 100'000, 129'000, 0, 1, 1},
             OptimalLapVideoSegment{7, rig.session.id, 400'000, 429'000, 29'000, 2, 2}},
            std::chrono::milliseconds(58'000)));
        int secondReads = 0;
        rig.services.clipSound = [&secondReads, failAhead](SessionRecordingSummary, SessionVideoClip clip) -> QCoro::Task<SessionClipSound> {
            // Reads for the first chapter are answered but not counted, so secondReads speaks for
            // the cut alone.
            if (clip.chapterIndex != 2)
                co_return SessionClipSound::asRecorded();
            ++secondReads;
            if (failAhead && secondReads == 1)
                throw std::runtime_error("settings unreadable");
            SessionClipSound sound;
            sound.volume = 0.5;
            co_return sound;
        };
        rig.start();
        rig.clock.play();
        rig.time().advance(23'000);
        EXPECT_EQ(secondReads, 0) << "read ahead too early";
        // 24,200 ms into the lap is just past 29,000 - 5,000 = 24,000, where reading ahead begins.
        // In the failing run the 200 ms left over are enough for the second try.
        rig.time().advance(1'200);
        // A failed read leaves nothing behind: the next sync reads ahead again.
        EXPECT_EQ(secondReads, failAhead ? 2 : 1) << "not read ahead";
        EXPECT_EQ(rig.lines("Could not read the next cut's sound settings ahead of it.").size(), failAhead ? 1u : 0u);
        if (failAhead) {
            EXPECT_EQ(rig.lines("Could not read the next cut's sound settings ahead of it.").front()["type"], "runtime_error");
        }

        // Brings the lap to 29,200 ms, just beyond the cut.
        rig.time().advance(5'000);
        const auto side = rig.band->sideFor(QStringLiteral("optimal"));
        ASSERT_TRUE(side && side->currentClip());
        EXPECT_EQ(side->currentClip()->path, "/footage/c2.mp4");
        // The cut took the sound read ahead instead of reading it again.
        EXPECT_EQ(secondReads, failAhead ? 2 : 1);
        const auto player = std::static_pointer_cast<testing::FakeLapPlayer>(side->player());
        // The settings hold volume as a fraction and the player as a percentage: 0.5 becomes 50.
        EXPECT_DOUBLE_EQ(player->volume, 50.0);
        const auto played = rig.lines("Lap tile plays its clip's sound settings.");
        // One line in all: the first chapter, played as recorded, adds none.
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played.front()["channelMixed"], false);
    }
}

} // namespace
} // namespace quintrel
