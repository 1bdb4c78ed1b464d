/*
 * Drives the band's state without widgets: which lap is heard, how a player that is still opening
 * is closed, and how a drag changes the tile order. Each test starts a rig and then calls the band
 * directly, reading back its ids, the fake players and the log lines.
 */
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::LapVideoBandRig;

TEST(LapVideoSync, SevenLapsGiveSixTilesAndTheHeardLapFollowsTheChoice)
{
    LapVideoBandRig rig(7);
    rig.start();
    EXPECT_EQ(rig.players.size(), 6u);
    // Six is the limit, so the seventh lap gets no side and no player.
    EXPECT_FALSE(rig.band->sideFor(rig.inputs.entries[6].id()));
    EXPECT_EQ(rig.band->audibleEntryId(), rig.inputs.entries[0].id());
    rig.band->listenTo(rig.inputs.entries[2].id());
    EXPECT_EQ(rig.band->audibleEntryId(), rig.inputs.entries[2].id());
    EXPECT_EQ(rig.lines("Lap analysis sound moved to another lap.").size(), 1u);

    // The chosen lap drops out of the band and comes back: it is heard again.
    auto inputs = rig.inputs;
    // With the chosen lap gone the sound falls back to the first entry, but the choice itself is
    // kept for its return.
    inputs.entries.removeAt(2);
    rig.band->update(inputs);
    EXPECT_EQ(rig.band->audibleEntryId(), rig.inputs.entries[0].id());
    rig.band->update(rig.inputs);
    EXPECT_EQ(rig.band->audibleEntryId(), rig.inputs.entries[2].id());
}

TEST(LapVideoSync, ClosingThePageMidOpenDisposesThePlayerAndDropsTheLateResult)
{
    LapVideoBandRig rig(1);
    rig.nextOpenGate = std::make_shared<SharedPromise<>>();
    // Holding the gate here lets the test finish the open after the band has been removed.
    auto gate = rig.nextOpenGate;
    rig.start();
    ASSERT_EQ(rig.players.size(), 1u);
    rig.band->remove();
    gate->setValue();
    rig.time().flush();
    EXPECT_EQ(rig.players[0]->disposals, 1);
    EXPECT_EQ(rig.players[0]->seeks, 0);
    EXPECT_FALSE(rig.players[0]->isPlaying());
}

TEST(LapVideoSync, DragReorderHandsTheNewOrderOnlyOnADropThatMovedATile)
{
    LapVideoBandRig rig(3);
    std::optional<QStringList> stored;
    rig.inputs.onTileOrderChanged = [&](QStringList order) { stored = order; };
    rig.start();
    // Three columns of 100 with gaps of 8 fill 316, so x = 250 falls in the third slot, which
    // starts at 216.
    rig.band->setGrid(LapTileGrid{3, 3, 100, 80, 316, 0});
    const QStringList ids = rig.band->arrangedIds();
    rig.band->startDrag(ids[0]);
    rig.band->dragOver({250, 40});
    EXPECT_EQ(rig.band->slotIds(), QStringList({ids[1], ids[2], ids[0]}));
    // Leaving the band undoes the preview order but not the drag, so the next dragOver moves the
    // tile again.
    rig.band->dragLeft();
    EXPECT_EQ(rig.band->slotIds(), ids);
    rig.band->dragOver({250, 40});
    rig.band->endDrag(true);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, QStringList({ids[1], ids[2], ids[0]}));
    EXPECT_EQ(rig.lines("Lap analysis video tile moved.").size(), 1u);

    stored.reset();
    rig.band->startDrag(ids[1]);
    rig.band->endDrag(true); // dropped where it started
    rig.band->startDrag(ids[1]);
    rig.band->dragOver({250, 40});
    rig.band->endDrag(false); // ended outside the band: the tiles glide back
    EXPECT_FALSE(stored);
    EXPECT_TRUE(rig.band->isSettling());
    rig.band->moveSettled();
    EXPECT_FALSE(rig.band->isSettling());
}

} // namespace
} // namespace quintrel
