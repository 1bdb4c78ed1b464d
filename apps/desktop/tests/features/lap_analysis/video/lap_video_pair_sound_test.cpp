/*
 * Plays a stitched lap on a fake clock and counts how often the second chapter's sound settings
 * are read, and when. The clip sound service is replaced by one that counts reads of chapter 2 and
 * can fail the first. The steps must run in order: before the read window, inside it, then past
 * the cut, since each count builds on the time already played.
 */
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::FakeLapPlayer;
using testing::LapVideoBandRig;
using testing::lapVideoClip;
using testing::lapVideoLap;

// The stitched lap cuts 29 s in onto the second chapter's footage; its sound is read from 5 s
// before the cut.
TEST(LapVideoSync, TheHeardStitchedLapReadsTheNextCutsSoundAheadAndUsesItOnce)
{
    for (const bool failAhead : {false, true}) {
        testing::LapVideoBandRig rig(1);
        // The first chapter ends at 129 s, exactly where the plan's first segment ends, and the
        // second covers 400 s, where its second segment starts.
        rig.clips = {testing::lapVideoClip("/footage/c1.mp4", "g1", 90'000, 129'000, 1),
                     testing::lapVideoClip("/footage/c2.mp4", "g1", 129'000, 900'000, 2)};
        LapVideoEntry &optimal = rig.inputs.entries[0];
        optimal.lap = testing::lapVideoLap(0, 100'000, 58'000);
        optimal.explicitId = QStringLiteral("optimal");
        // The plan is as long as the lap, 58 s, so plan time and lap time run one to one.
        optimal.optimalPlan = std::make_shared<OptimalLapVideoPlan>(OptimalLapVideoPlan::fromSegments(
            {OptimalLapVideoSegment{4, rig.session.id, 100'000, 129'000, 0, 1, 1},
             OptimalLapVideoSegment{7, rig.session.id, 400'000, 429'000, 29'000, 2, 2}},
            std::chrono::milliseconds(58'000)));
        int secondReads = 0;
        rig.services.clipSound = [&secondReads, failAhead](SessionRecordingSummary, SessionVideoClip clip) -> QCoro::Task<SessionClipSound> {
            // Chapter 1 is answered without counting, so secondReads holds only reads for the clip
            // after the cut.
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
        // With the cut at 29 s, reading may begin at 24 s: 23 s is too early, 24.2 s is inside the
        // window.
        EXPECT_EQ(secondReads, 0) << "read ahead too early";
        rig.time().advance(1'200);
        // A failed read leaves nothing behind: the next sync reads ahead again.
        EXPECT_EQ(secondReads, failAhead ? 2 : 1) << "not read ahead";
        EXPECT_EQ(rig.lines("Could not read the next cut's sound settings ahead of it.").size(), failAhead ? 1u : 0u);
        if (failAhead) {
            EXPECT_EQ(rig.lines("Could not read the next cut's sound settings ahead of it.").front()["type"], "runtime_error");
        }

        rig.time().advance(5'000);
        const auto side = rig.band->sideFor(QStringLiteral("optimal"));
        ASSERT_TRUE(side && side->currentClip());
        EXPECT_EQ(side->currentClip()->path, "/footage/c2.mp4");
        // The cut took the sound read ahead instead of reading it again.
        EXPECT_EQ(secondReads, failAhead ? 2 : 1);
        const auto player = std::static_pointer_cast<testing::FakeLapPlayer>(side->player());
        // The settings' volume of 0.5 reaches the player as 50, so the player counts in percent.
        EXPECT_DOUBLE_EQ(player->volume, 50.0);
        const auto played = rig.lines("Lap tile plays its clip's sound settings.");
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played.front()["channelMixed"], false);
    }
}

} // namespace
} // namespace quintrel
