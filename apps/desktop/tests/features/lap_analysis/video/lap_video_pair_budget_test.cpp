#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::LapVideoBandRig;
using testing::lapVideoClip;

TEST(LapVideoSync, APrewarmBeyondTheDecoderBudgetIsSkippedAndTheChapterOpensInPlace)
{
    testing::LapVideoBandRig rig(1, 1);
    rig.clips = {lapVideoClip("/footage/c1.mp4", "g1", 90'000, 105'100, 1),
                 lapVideoClip("/footage/c2.mp4", "g1", 105'100, 300'000, 2)};
    rig.start();
    rig.clock.play();
    rig.time().advance(100);
    const auto side = rig.band->sideFor(rig.inputs.entries[0].id());
    EXPECT_FALSE(side->standbyPlayer());
    rig.time().advance(5'100);
    EXPECT_EQ(side->currentClip()->path, "/footage/c2.mp4");
    EXPECT_EQ(rig.players.size(), 2u); // a new player after the old one was retired
    EXPECT_EQ(rig.band->decodersInUse(), 1);
}

TEST(LapVideoSync, ABudgetOfFourDecodersHoldsTheLastTwoOfSixTiles)
{
    LapVideoBandRig rig(6, 4);
    rig.start();
    EXPECT_EQ(rig.players.size(), 4u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rig.band->isHeldForMemory(rig.inputs.entries[i].id()), i >= 4) << i;
    // Nothing is left for a standby: a chapter ahead opens in place instead.
    EXPECT_EQ(rig.band->decodersInUse(), 4);

    LapVideoBandRig defaults(6);
    defaults.start();
    EXPECT_EQ(defaults.players.size(), 6u);
}

} // namespace
} // namespace quintrel
