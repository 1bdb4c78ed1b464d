/*
 * Checks which clip each tile opens and where in the file it stands, given coverage gaps, sync
 * offsets, chapter changes, missing alignment and laps of other sessions. Tests shape the rig's
 * clips, inputs and services before start(), because the band is built from them there, and pass
 * later changes through update(). File positions are read from the last seek each fake player
 * recorded. Most expected values follow from one layout: the analysed lap starts at 100 s, each
 * further lap 60 s later, and the clip at 90 s.
 */
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::LapVideoBandRig;
using testing::lapVideoClip;
using testing::kLapStartInFile;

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
    // The compared lap starts at 160 s, so the cursor moves it from 161 s, inside the clip, to
    // 162.5 s, past its end at 162 s.
    rig.time().advance(1'500);
    EXPECT_FALSE(side->sync.footageAtCursor);
    EXPECT_FALSE(rig.playerOf(1)->isPlaying());
    // Taken after the loss of footage was noticed: further ticks without footage must not notify
    // again, or the page would rebuild on each one.
    const int rebuilds = rig.rebuilds;
    rig.time().advance(1'000);
    EXPECT_EQ(rig.rebuilds, rebuilds);
    rig.clock.seekTo(std::chrono::milliseconds(0));
    rig.time().advance(100);
    EXPECT_TRUE(side->sync.footageAtCursor);
}

TEST(LapVideoSync, TilesSeekWhereTheSavedSyncOffsetPlacesTheFootage)
{
    struct Case {
        std::optional<qint64> savedOnClips;
        // The outer optional is empty when the page has no composition at all. An empty inner one
        // means the page has a composition but no offset for the group.
        std::optional<std::optional<qint64>> onThePage;
        // A saved offset is added to session time: 100,000 + 50,000 gives 150,000, and 100,000 -
        // 60,000 gives 40,000. Without one, the clip's recorded start is subtracted: 100,000 -
        // 90,000 gives 10,000.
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
        // Without a page choice the composition stays unset, so that the offset stored on the clip
        // decides.
        if (c.onThePage) {
            LapVideoComposition composition;
            composition.groupSyncOffsets.insert("g1", *c.onThePage);
            rig.inputs.composition = composition;
        }
        rig.start();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(rig.playerOf(i));
            EXPECT_EQ(rig.playerOf(i)->lastSeekMs, c.expectedFileMs + 60'000 * i) << c.expectedFileMs;
        }
    }
}

TEST(LapVideoSync, AChangedSyncOffsetMovesTheOpenTiles)
{
    LapVideoBandRig rig(1);
    rig.clips[0].groupStartMs = 90'000;
    LapVideoComposition composition;
    // An entry without an offset places the footage by its recorded start, hence the first seek to
    // 10,000.
    composition.groupSyncOffsets.insert("g1", std::nullopt);
    rig.inputs.composition = composition;
    rig.start();
    EXPECT_EQ(rig.playerOf(0)->lastSeekMs, kLapStartInFile);
    composition.groupSyncOffsets.insert("g1", std::optional<qint64>(20'000));
    LapVideoPairInputs inputs = rig.inputs;
    inputs.composition = composition;
    // The tile is already open and the clock is paused, so the update itself must cause the seek:
    // 100,000 + 20,000 gives 120,000.
    rig.band->update(inputs);
    rig.time().flush();
    EXPECT_EQ(rig.playerOf(0)->lastSeekMs, 120'000);
}

TEST(LapVideoSync, TheNextChapterIsPreparedFiveSecondsAheadAndTakenOverAtTheCrossing)
{
    // The first steady tick comes 100 ms into the lap: a chapter ending 5,000 ms later is prepared.
    for (const qint64 endAt : {105'100, 105'101}) {
        LapVideoBandRig rig(1);
        // At the tick the cursor is at 100,100, so the two cases have 5,000 and 5,001 ms left, one
        // on each side of the limit. The rear clip covers the same time but belongs to another
        // group and must not be taken for the next chapter.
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
            const auto standby = side->standbyPlayer();
            // This brings the cursor to 105,100, where the first chapter ends and the second
            // begins. A clip's end is exclusive, so the second one is already current.
            rig.time().advance(5'000);
            EXPECT_EQ(side->player(), standby);
            EXPECT_EQ(side->currentClip()->path, "/footage/c2.mp4");
            EXPECT_EQ(rig.players.size(), 2u); // crossed without a new open
        }
    }
}

TEST(LapVideoSync, AComparedWithoutAlignmentRunsOnClockTimeAndIsMarked)
{
    LapVideoBandRig rig(2);
    // Makes the rig's alignment return nothing for each lap it is asked about.
    rig.aligned = false;
    rig.start();
    EXPECT_TRUE(rig.band->isUnaligned(rig.inputs.entries[1].id()));
    EXPECT_EQ(rig.lines("No distance alignment for a compared lap; holding it on clock time, which drifts by the gap between the laps.").size(), 1u);
    rig.clock.seekTo(std::chrono::milliseconds(2'000));
    rig.time().flush();
    // Without alignment the cursor's 2,000 ms are added unchanged to the compared lap's own start.
    EXPECT_EQ(rig.playerOf(1)->lastSeekMs, kLapStartInFile + 60'000 + 2'000);
    // Still one line after another sync: the missing alignment is logged once, not each time the
    // tiles are placed.
    EXPECT_EQ(rig.lines("No distance alignment for a compared lap; holding it on clock time, which drifts by the gap between the laps.").size(), 1u);
}

// A compared session's tile opens its clip only once the page has handed over that session's
// setup, so its first frame is already mirrored and turned as the session's video page has it.
TEST(LapVideoSync, AComparedSessionsTileWaitsForItsSetupBeforeItsFirstFrame)
{
    testing::LapVideoBandRig rig(2);
    SessionRecordingSummary other;
    other.id = QStringLiteral("session-2");
    rig.inputs.entries[1].explicitId = QStringLiteral("other-lap");
    // A session of its own is what makes this entry wait; its clips then come from otherClips and
    // not from the rig's list.
    rig.inputs.entries[1].session = other;
    rig.otherClips.insert(other.id, {testing::lapVideoClip(QStringLiteral("/footage/b.mp4"), QStringLiteral("g1"), 0, 900'000)});
    // No view model is handed back, so in this test the setup reaches the band only through
    // update().
    rig.services.createVideoViewModel = [](const SessionRecordingSummary &, const SessionVideoOverlayLabels &) {
        return std::unique_ptr<DesktopSessionVideoViewModel>();
    };
    rig.start();
    // Resolving and opening follow one another, and each step may queue the next. Flushing several
    // times shows that the tile is really waiting and not just unfinished.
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
    // The setup goes on the entry, because it belongs to that entry's session. The composition on
    // the inputs serves the rig's own session.
    inputs.entries[1].composition = setup;
    rig.band->update(inputs);
    for (int i = 0; i < 5; ++i)
        rig.time().flush();
    ASSERT_TRUE(side->currentClip());
    EXPECT_EQ(side->currentClip()->path, "/footage/b.mp4");
    EXPECT_EQ(rig.band->pictureOf(inputs.entries[1], side->currentClip()).transform, (LapVideoClipTransform{true, 1}));
}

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
    rig.inputs.entries[2].session = empty;
    rig.otherClips.insert(other.id, {testing::lapVideoClip(QStringLiteral("/footage/b.mp4"), QStringLiteral("g1"), 0, 900'000)});
    std::vector<std::pair<QString, qsizetype>> notices;
    rig.inputs.onSessionClipsResolved = [&notices](const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips) {
        notices.emplace_back(session.id, clips.size());
    };
    rig.start();
    for (int i = 0; i < 5; ++i)
        rig.time().flush();

    // Each compared session once, an empty answer too; the analysed one goes by its own notice.
    std::sort(notices.begin(), notices.end());
    // Sorting by id keeps the check free of the order in which the answers came. The analysed
    // session is absent, although its clips are resolved too.
    EXPECT_EQ(notices, (std::vector<std::pair<QString, qsizetype>>{{other.id, 1}, {empty.id, 0}}));
    ASSERT_TRUE(rig.playerOf(1));
    EXPECT_EQ(rig.playerOf(1)->path, "/footage/b.mp4");
    EXPECT_EQ(rig.lines("Resolved footage of another session for a compared lap.").size(), 2u);
    const int resolves = rig.resolves;
    rig.band->syncToCursor(true);
    rig.time().flush();
    // Even a forced sync must use the answers it has. The empty one counts as an answer, or that
    // session would be asked for again on each sync.
    EXPECT_EQ(rig.resolves, resolves);
}

} // namespace
} // namespace quintrel
