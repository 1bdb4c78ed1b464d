/*
 * Drives a LapVideoSide on its own, with fake players and test-controlled time instead of a real
 * decoder. The factory passed to the side records each player it makes in made, so a test can
 * count players and still inspect one after the side has moved on. Tasks run against logging.time,
 * and gates decide when an open may finish.
 */
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::FakeLapPlayer;
using testing::lapVideoClip;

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
    // 1.004 is 0.004 away from the rate already sent and is dropped; 1.01 is 0.01 away and goes
    // out.
    EXPECT_EQ(made[0]->rates, std::vector<double>({1.0}));
    testing::runTask(side.setRate(1.01), &logging.time);
    EXPECT_EQ(made[0]->rates, std::vector<double>({1.0, 1.01}));
    // Another chapter of the same file reuses the player, and the next rate is sent again.
    EXPECT_TRUE(testing::runTask(side.open(lapVideoClip("/a.mp4", "g", 10, 20, 2), false, {}), &logging.time));
    EXPECT_EQ(made.size(), 1u);
    // Repeats the last rate on purpose: it would be dropped as unchanged if the open had not made
    // the side forget what it sent.
    testing::runTask(side.setRate(1.01), &logging.time);
    EXPECT_EQ(made[0]->rates.size(), 3u);
    // Another file: a new player, the old one parked as the standby.
    EXPECT_TRUE(testing::runTask(side.open(lapVideoClip("/b.mp4", "g", 20, 30), false, {}), &logging.time));
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(side.standbyPlayer(), made[0]);
    EXPECT_FALSE(side.takeStandby(lapVideoClip("/a.mp4", "g", 0, 10), {})); // same file, another clip
    // The refusal above must leave the standby in place, or this matching clip would find nothing
    // to take.
    EXPECT_TRUE(side.takeStandby(lapVideoClip("/a.mp4", "g", 10, 20, 2), {}));
    EXPECT_EQ(side.player(), made[0]);
}

TEST(LapVideoSide, TwoQuickOpensLetOnlyTheSecondLandAndDisposalDropsAnOpenInFlight)
{
    testing::LoggingTestScope logging;
    std::vector<std::shared_ptr<FakeLapPlayer>> made;
    // Both opens wait on this one promise, so the second is requested before the first can finish.
    auto gate = std::make_shared<SharedPromise<>>();
    LapVideoSide side("lap-1", nullptr, [&] {
        made.push_back(std::make_shared<FakeLapPlayer>(logging.time));
        made.back()->openGate = gate;
        return made.back();
    }, logging.time);
    auto first = SharedFuture<bool>::fromTask(side.open(lapVideoClip("/a.mp4", "g", 0, 10), false, {}));
    auto second = SharedFuture<bool>::fromTask(side.open(lapVideoClip("/a.mp4", "g", 10, 20, 2), false, {}));
    gate->setValue();
    logging.time.flush();
    EXPECT_FALSE(testing::runTask(first.toTask(), &logging.time));
    EXPECT_TRUE(testing::runTask(second.toTask(), &logging.time));
    EXPECT_EQ(side.currentClip()->chapterIndex, 2);

    // A fresh gate is needed, because the first is already fulfilled and would no longer hold an
    // open back.
    auto late = std::make_shared<SharedPromise<>>();
    made[0]->openGate = late;
    auto third = SharedFuture<bool>::fromTask(side.open(lapVideoClip("/a.mp4", "g", 0, 10), false, {}));
    side.disposePlayback();
    late->setValue();
    logging.time.flush();
    EXPECT_FALSE(testing::runTask(third.toTask(), &logging.time));
    EXPECT_FALSE(side.player());
    EXPECT_EQ(made[0]->disposals, 1);
}

} // namespace
} // namespace quintrel
