/*
 * Drives the playback clock with a fake time source, so that ticks, holds and the end of the
 * window happen at exact milliseconds. A lap or a session sets the window, seeks move the position
 * inside it, and play() advances it as the fake time is advanced. Positions count from the
 * window's start, and listeners are counted to catch notifications that should not happen.
 */
#include "quintrel_core/features/session_playback/presentation/session_playback_controller.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

using namespace quintrel;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The end is derived from start and duration, so a test states the window length directly.
SessionLapSummary lap(int number, qint64 startMs, qint64 durationMs)
{
    return {number, startMs, startMs + durationMs, durationMs, SessionLapType::timed, false, std::nullopt};
}

struct ClockFixture : ::testing::Test {
    quintrel::testing::LoggingTestScope scope;
    // One fake time serves both constructor arguments, so a single advance() moves whatever the
    // clock reads.
    SessionPlaybackController clock{scope.time, scope.time};
    int notifications = 0;
    // Declared after the clock and the counter, so it is destroyed before both and no callback can
    // reach a dead counter.
    Subscription listening = clock.addListener([this] { ++notifications; });

    // Compares whole messages, so a change of wording in the controller breaks these checks.
    bool logged(const QString &message)
    {
        const auto entries = scope.entries();
        return std::any_of(entries.begin(), entries.end(), [&](const auto &e) { return e.message == message; });
    }
};

} // namespace

TEST_F(ClockFixture, SeekFractionSnapsNearTheEndsOfTheWindow)
{
    // The lap starts at 60,000 ms of the recording, so position 0 corresponds to telemetry time
    // 60,000.
    clock.selectLap(lap(3, 60'000, 10'000));
    EXPECT_EQ(clock.telemetryElapsed(), milliseconds(60'000));
    const struct {
        // Up to 0.02 from either end snaps to that end, while 0.03 gives 0.03 * 10,000 = 300 ms. A
        // fraction below zero is clamped.
        double fraction;
        qint64 expectedMs;
    } cases[] = {{0.02, 0}, {0.98, 10'000}, {0.5, 5'000}, {-3, 0}, {0.03, 300}, {0.97, 9'700}};
    for (const auto &c : cases) {
        clock.seekFraction(c.fraction);
        EXPECT_EQ(clock.position(), milliseconds(c.expectedMs)) << c.fraction;
    }
    const qint64 generation = clock.seekGeneration();
    clock.seekTo(milliseconds(-5'000));
    EXPECT_EQ(clock.position(), microseconds(0));
    clock.seekTo(milliseconds(20'000));
    EXPECT_EQ(clock.position(), milliseconds(10'000));
    // This seek goes to where the clock already is and still counts, which makes three new
    // generations with the two clamped seeks before it.
    clock.seekTo(milliseconds(10'000));
    EXPECT_EQ(clock.seekGeneration(), generation + 3);

    // Without a lap or session there is no window, so neither seeking nor playing takes effect.
    SessionPlaybackController empty(scope.time, scope.time);
    empty.seekFraction(0.5);
    EXPECT_EQ(empty.seekGeneration(), 0);
    empty.play();
    EXPECT_FALSE(empty.isPlaying());
}

TEST_F(ClockFixture, PlaysOnMonotonicTimeAtItsRateAndStopsAtTheEnd)
{
    clock.selectLap(lap(1, 0, 2'000));
    clock.seekTo(milliseconds(1'000));
    clock.setRate(2.0);
    clock.play();
    // A jump of the wall clock moves nothing.
    scope.time.jumpWallClock(-3'600'000);
    scope.time.advance(100);
    // 100 ms at rate 2 moves the position by 200 ms, from 1,000 to 1,200.
    EXPECT_EQ(clock.position(), milliseconds(1'200));
    scope.time.advance(300);
    EXPECT_EQ(clock.position(), milliseconds(1'800));
    // The remaining 200 ms are used up in exactly 100 ms, and reaching the end stops the clock by
    // itself.
    scope.time.advance(100);
    EXPECT_EQ(clock.position(), milliseconds(2'000));
    EXPECT_FALSE(clock.isPlaying());
    const int seen = notifications;
    scope.time.advance(1'000);
    EXPECT_EQ(notifications, seen);

    // Playing again from the end starts over; pause keeps the last tick's position.
    clock.setRate(1.0);
    clock.play();
    EXPECT_EQ(clock.position(), microseconds(0));
    scope.time.advance(150);
    clock.pause();
    // The last tick came at 100 ms; the 50 ms after it are dropped, so playing on starts from 100
    // and reaches 200.
    EXPECT_EQ(clock.position(), milliseconds(100));
    clock.play();
    scope.time.advance(100);
    EXPECT_EQ(clock.position(), milliseconds(200));
}

TEST_F(ClockFixture, RatesAreClampedAndAnUnchangedRateIsSilent)
{
    clock.setRate(10);
    EXPECT_EQ(clock.rate(), 4.0);
    clock.setRate(0);
    EXPECT_EQ(clock.rate(), 0.1);
    const int seen = notifications;
    // 0.05 clamps to 0.1, which is already the rate, so listeners hear nothing.
    clock.setRate(0.05);
    EXPECT_EQ(notifications, seen);
}

TEST_F(ClockFixture, HoldsFreezeTheClockAndExpireAfterASecond)
{
    clock.selectLap(lap(1, 0, 60'000));
    // A hold taken while paused is inert.
    auto idle = clock.holdClock();
    EXPECT_TRUE(idle.isReleased());
    clock.play();
    scope.time.advance(100);
    // Taken at position 100. The 400 ms that pass under the hold are not caught up after release:
    // the next 100 ms lead to 200, not 600.
    auto hold = clock.holdClock();
    scope.time.advance(400);
    EXPECT_EQ(clock.position(), milliseconds(100));
    EXPECT_EQ(clock.livePosition(), milliseconds(100));
    hold.release();
    scope.time.advance(100);
    EXPECT_EQ(clock.position(), milliseconds(200));

    auto forgotten = clock.holdClock();
    // The full second under the forgotten hold is lost to playback as well, so the position goes
    // from 200 to 300 once the clock runs again.
    scope.time.advance(1'000);
    EXPECT_TRUE(forgotten.isReleased());
    EXPECT_TRUE(logged(QStringLiteral("Playback clock hold expired; the clock runs on without its holder.")));
    scope.time.advance(100);
    EXPECT_EQ(clock.position(), milliseconds(300));
}

TEST_F(ClockFixture, SelectingAnotherLapStopsAndRewindsWithoutASeek)
{
    clock.selectLap(lap(2, 1'000, 5'000));
    clock.seekTo(milliseconds(2'000));
    clock.play();
    const qint64 generation = clock.seekGeneration();
    const int seen = notifications;
    // Number and start are the same as before, so the longer duration alone does not make it
    // another lap and playback goes on.
    clock.selectLap(lap(2, 1'000, 9'999));
    EXPECT_EQ(notifications, seen);
    EXPECT_TRUE(clock.isPlaying());
    clock.selectLap(lap(4, 9'000, 5'000));
    EXPECT_FALSE(clock.isPlaying());
    EXPECT_EQ(clock.position(), microseconds(0));
    // The rewind is not a seek: code that watches the generation for seeks must not react to a lap
    // change.
    EXPECT_EQ(clock.seekGeneration(), generation);
    EXPECT_FALSE(logged(QStringLiteral("Lap 4 selected; window=5000ms.")));
    // The message is held back until the fake time is flushed, which is why it is absent just
    // above and present below.
    scope.time.flush();
    EXPECT_TRUE(logged(QStringLiteral("Lap 4 selected; window=5000ms.")));
}

TEST_F(ClockFixture, ConfiguringAShorterSessionPullsThePositionBack)
{
    clock.configureSession(milliseconds(10'000));
    clock.seekTo(milliseconds(8'000));
    // The position of 8,000 ms no longer fits the new window and is pulled to its end, not to
    // zero.
    clock.configureSession(milliseconds(5'000));
    EXPECT_EQ(clock.position(), milliseconds(5'000));
    EXPECT_EQ(clock.windowStart(), microseconds(0));
}

TEST_F(ClockFixture, ADisposedClockNeverNotifies)
{
    clock.configureSession(milliseconds(10'000));
    clock.play();
    clock.dispose();
    const int seen = notifications;
    // Calls after dispose() must still be harmless: the seek and the passing time stay silent, and
    // a hold comes back already released.
    clock.seekTo(milliseconds(1'000));
    scope.time.advance(500);
    EXPECT_EQ(notifications, seen);
    EXPECT_TRUE(clock.holdClock().isReleased());
}
