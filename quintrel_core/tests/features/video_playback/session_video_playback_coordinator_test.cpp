/*
 * Drives the playback coordinator on virtual time against scripted players, and checks the
 * published stage, the playhead and the commands the players received, in order. A demand goes in
 * through activate, the fixture's factory records the player it builds, and the test reads that
 * player's calls back. Tasks that must overlap are begun with start or startVoid and move on as
 * the test advances time, while finish runs one task to its end. A second coordinator in a test
 * shares the arbiter and the frame barrier with the first, so the two compete for the same media.
 */
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/video_playback/scripted_video_player.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {
namespace {

using Phase = SessionVideoStagePhase;
using Result = SessionVideoActivationResult;

// Size and time are fixed, so equal names give equal identities. Tests that expect a player to be
// reused for the same file rely on that.
SessionVideoFileIdentity fileOf(const QString &name)
{
    return {QStringLiteral("/videos/") + name, 1000, 1};
}

// Each chapter is 10 s long from startMs. With no lag, offset or anchor, b.mp4 starts at 10'000,
// so telemetry 12'000 is position 2000 in it.
SessionVideoTimelineEntry chapter(const QString &name, qint64 index, qint64 startMs)
{
    SessionVideoTimelineEntry e;
    e.segment.groupId = "g";
    e.segment.chapterIndex = index;
    e.segment.sessionStartMs = startMs;
    e.segment.sessionEndMs = startMs + 10'000;
    e.segment.durationMs = 10'000;
    e.file = fileOf(name);
    return e;
}

// a.mp4 shows telemetry 0..10 s, b.mp4 10..20 s.
std::shared_ptr<const SessionVideoMappingPlan> twoChapterPlan()
{
    return std::make_shared<SessionVideoTimelineMappingPlan>(
        QList<SessionVideoTimelineEntry>{chapter("a.mp4", 1, 0), chapter("b.mp4", 2, 10'000)}, 0, 0, 0);
}

// The default plan is built anew on each call, so two demands carry separate plans with equal
// content. Tests that expect a player to be reused therefore show that reuse does not hang on the
// plan's pointer.
SessionVideoStageDemand demandAt(qint64 telemetryMs, bool play = true,
                                 std::shared_ptr<const SessionVideoMappingPlan> plan = twoChapterPlan())
{
    SessionVideoStageDemand demand;
    demand.source = {QStringLiteral("session/g"), std::move(plan)};
    demand.position = SeekToTelemetry{telemetryMs};
    demand.playWhenReady = play;
    return demand;
}

} // namespace

// Member order matters: the barrier is built from time, and the coordinator from companions,
// arbiter, barrier and time, so these are declared before it and outlive it.
class SessionVideoPlaybackCoordinatorTest : public ::testing::Test {
protected:
    SessionVideoPlaybackCoordinatorTest()
    {
        // The list has to exist before the listener can append to it. It gets one entry per
        // lifecycle notification, so a phase appears again when another part of the snapshot
        // changes.
        phases = std::make_shared<QList<Phase>>();
        subscription = coordinator->lifecycle().addListener([this] { phases->append(coordinator->lifecycle().value().phase); });
    }
    ~SessionVideoPlaybackCoordinatorTest() override
    {
        // Cancelled first, so the phases of the closing below are not recorded.
        subscription.cancel();
        if (coordinator && !coordinator->lifecycle().isDisposed()) {
            // A step still held by a test could keep close waiting, so held steps are let go
            // first. The loop walks a copy because release may change the set.
            for (auto &player : players)
                for (const auto &step : std::set<QString>(player->holding))
                    player->release(step);
            // Close has to end before dispose, which throws on a stage that is still open.
            finish(coordinator->close());
            coordinator->dispose();
        }
    }

    // Runs a task, moving virtual time (frame barriers end after 100 ms without a paint).
    template <typename T>
    T finish(QCoro::Task<T> task)
    {
        return runTask(std::move(task), &time, 50);
    }
    // The default of 500 ms outlasts the 100 ms a release waits for a paint; serve(0) leaves the
    // clock where it is.
    void serve(qint64 ms = 500) { time.advance(ms); }
    // Begins a task without waiting for it. The optional stays empty until the task returns, so
    // has_value() tells a pending activation from a finished one.
    template <typename T>
    std::shared_ptr<std::optional<T>> start(QCoro::Task<T> task)
    {
        auto out = std::make_shared<std::optional<T>>();
        // Task and result are parameters, not captures: a coroutine keeps its parameters in its
        // own frame, while captures would die with this lambda when start returns.
        auto driver = [](QCoro::Task<T> inner, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
            into->emplace(co_await inner);
        };
        keep.push_back(SharedFuture<>::fromTask(driver(std::move(task), out)));
        return out;
    }
    // As start, for tasks without a result: the flag turns true only after the task has returned,
    // so it stays false if the task throws.
    std::shared_ptr<bool> startVoid(QCoro::Task<> task)
    {
        auto out = std::make_shared<bool>(false);
        auto driver = [](QCoro::Task<> inner, std::shared_ptr<bool> into) -> QCoro::Task<> {
            co_await inner;
            *into = true;
        };
        keep.push_back(SharedFuture<>::fromTask(driver(std::move(task), out)));
        return out;
    }
    // Needs at least one player. A reference taken from it stays valid when more players open,
    // since the vector moves the shared pointers and not the players.
    ScriptedVideoPlayer &last() { return *players.back(); }
    const SessionVideoStageSnapshot &stage() const { return coordinator->lifecycle().value(); }

    FakeTime time;
    SessionVideoFrameBarrier barrier{time};
    FifoVideoMediaResourceArbiter arbiter;
    std::shared_ptr<RecordingCompanions> companions = std::make_shared<RecordingCompanions>();
    // Shared ownership keeps a player readable after the coordinator has let go of it, so tests
    // can still check disposed and calls.
    std::vector<std::shared_ptr<ScriptedVideoPlayer>> players;
    // Runs on a new player before it joins players, so it can make steps fail or hold before the
    // coordinator sees the player, and players.empty() in it means the first one.
    std::function<void(ScriptedVideoPlayer &)> prepare = [](ScriptedVideoPlayer &) {};
    SessionVideoFilePlayerFactory factory = [this](const SessionVideoFileIdentity &file) {
        auto player = std::make_shared<ScriptedVideoPlayer>(file);
        prepare(*player);
        players.push_back(player);
        return player;
    };
    // The lambda looks up factory at each call instead of handing over a copy made at
    // construction.
    std::unique_ptr<SessionVideoPlaybackCoordinator> coordinator = std::make_unique<SessionVideoPlaybackCoordinator>(
        companions, nullptr, arbiter, [this](const SessionVideoFileIdentity &f) { return factory(f); }, barrier, time);
    std::shared_ptr<QList<Phase>> phases;
    Subscription subscription;
    // Holds the drivers begun by start and startVoid for as long as the fixture lives.
    std::vector<SharedFuture<>> keep;
};

TEST_F(SessionVideoPlaybackCoordinatorTest, StartsIdleThenOpensReusesAndReplacesPlayers)
{
    EXPECT_EQ(stage(), SessionVideoStageSnapshot{});
    EXPECT_EQ(coordinator->playhead().value(), SessionVideoPlayheadSnapshot{});
    // Muted until a demand arrives. demandAt leaves monitoringMuted at its default, and the stage
    // is unmuted after the activation below.
    EXPECT_TRUE(coordinator->monitoringMuted());
    EXPECT_EQ(coordinator->stageDecoderRequest(), std::nullopt);
    EXPECT_EQ(companions->calls, QStringList{"attach"});

    EXPECT_EQ(finish(coordinator->activate(demandAt(2500))), Result::ready);
    EXPECT_EQ(*phases, (QList<Phase>{Phase::waitingForMedia, Phase::initializing, Phase::ready}));
    ASSERT_EQ(players.size(), 1u);
    // The seek, the volume and the mix come before play, so playback begins at the target with its
    // sound already set.
    EXPECT_EQ(last().calls, (QStringList{"initialize", "seek:2500", "volume:1", "mix", "play"}));
    EXPECT_TRUE(stage().playing);
    EXPECT_EQ(stage().renderSurface, last().renderSurface());
    EXPECT_EQ(stage().playerEpoch, 1);
    EXPECT_EQ(coordinator->playhead().value(),
              (SessionVideoPlayheadSnapshot{2500, 2500, 10'000, SessionVideoMappingEntryKey{"g", 1}}));
    EXPECT_FALSE(coordinator->monitoringMuted());
    EXPECT_EQ(coordinator->stageDecoderRequest(),
              (SessionVideoDecoderRequest{"stage", 1000, 10'000, std::nullopt, std::nullopt, true}));

    // Same file: reused, no initialising.
    phases->clear();
    EXPECT_EQ(finish(coordinator->activate(demandAt(4000))), Result::ready);
    EXPECT_EQ(players.size(), 1u);
    EXPECT_FALSE(phases->contains(Phase::initializing));
    // No second play follows the seek, because the reused player is already playing.
    EXPECT_EQ(last().calls.back(), "seek:4000");

    // Another chapter: released and replaced.
    phases->clear();
    EXPECT_EQ(finish(coordinator->activate(demandAt(12'000))), Result::ready);
    ASSERT_EQ(players.size(), 2u);
    EXPECT_TRUE(players[0]->disposed);
    // The lease is still held: no wait for media.
    EXPECT_EQ(*phases, (QList<Phase>{Phase::ready, Phase::releasing, Phase::initializing, Phase::ready}));
    // 12'000 lies in b.mp4, which starts at 10'000, hence the seek to 2000.
    EXPECT_EQ(last().calls.mid(0, 2), (QStringList{"initialize", "seek:2000"}));
    EXPECT_TRUE(companions->calls.contains("releaseAll:primary_dispose"));
}

TEST_F(SessionVideoPlaybackCoordinatorTest, ClampsTargetsToTheFile)
{
    // The plan itself does not clamp: it resolves -3000 to position -3000 in the first file. The
    // coordinator limits it to 0, and in the same way 25'000 to the 10 s length below. With play
    // false no play command is sent.
    EXPECT_EQ(finish(coordinator->activate(demandAt(-3000, false))), Result::ready);
    EXPECT_EQ(last().calls, (QStringList{"initialize", "seek:0", "volume:1", "mix"}));
    auto overEnd = std::make_shared<SessionVideoTimelineMappingPlan>(QList<SessionVideoTimelineEntry>{chapter("c.mp4", 1, 0)}, 0, 0, 0);
    EXPECT_EQ(finish(coordinator->activate(demandAt(25'000, false, overEnd))), Result::ready);
    EXPECT_EQ(last().calls.at(1), "seek:10000");
}

TEST_F(SessionVideoPlaybackCoordinatorTest, ASecondActivationSupersedesTheFirstWithOnePlayer)
{
    // Both are begun before time moves, so the first is overtaken before it has built a player. It
    // reports superseded, not an error, and the one player goes straight to 3000.
    auto first = start(coordinator->activate(demandAt(1000)));
    auto second = start(coordinator->activate(demandAt(3000)));
    serve();
    EXPECT_EQ(*first, Result::superseded);
    EXPECT_EQ(*second, Result::ready);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(last().calls.at(1), "seek:3000");
}

TEST_F(SessionVideoPlaybackCoordinatorTest, FailuresPublishTheirCategory)
{
    // Nothing to resolve: mapping.
    auto empty = std::make_shared<SessionVideoTimelineMappingPlan>(QList<SessionVideoTimelineEntry>{}, 0, 0, 0);
    // Resolving a time on a plan without entries throws, and the stage turns that into an error
    // result instead of letting it out of activate.
    EXPECT_EQ(finish(coordinator->activate(demandAt(0, true, empty))), Result::error);
    EXPECT_EQ(stage().failureCategory, SessionVideoFailureCategory::mapping);

    // Opening fails: initialization, media released.
    prepare = [](ScriptedVideoPlayer &p) { p.failing.insert("initialize"); };
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::error);
    EXPECT_EQ(stage().phase, Phase::error);
    EXPECT_EQ(stage().failureCategory, SessionVideoFailureCategory::initialization);
    EXPECT_TRUE(last().disposed);
    // The media has to be given back on failure too, or another stage on this arbiter would go on
    // waiting for it.
    EXPECT_FALSE(arbiter.hasForegroundIntentForTesting());

    // A command fails: command, player disposed.
    prepare = [](ScriptedVideoPlayer &p) { p.failing.insert("play"); };
    // Opening and seeking succeed this time and play is refused. The error left by the previous
    // attempt does not block a new demand.
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::error);
    EXPECT_EQ(stage().failureCategory, SessionVideoFailureCategory::command);
    EXPECT_TRUE(last().disposed);
    EXPECT_FALSE(arbiter.hasForegroundIntentForTesting());
}

TEST_F(SessionVideoPlaybackCoordinatorTest, AFailedDisposeQuarantinesThePlayerAndIsRetried)
{
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::ready);
    auto &stuck = last();
    stuck.failing.insert("dispose");
    // 12'000 needs b.mp4, but it is not opened while the old player cannot be disposed: the count
    // below stays at one.
    EXPECT_EQ(finish(coordinator->activate(demandAt(12'000))), Result::error);
    EXPECT_EQ(stage().failureCategory, SessionVideoFailureCategory::disposal);
    EXPECT_EQ(players.size(), 1u);

    // Same file as the quarantined one: not reused, disposed again.
    stuck.failing.clear();
    // 500 lies in a.mp4, the stuck player's own file, yet a second player is opened once the
    // retried dispose succeeds.
    EXPECT_EQ(finish(coordinator->activate(demandAt(500))), Result::ready);
    EXPECT_EQ(players.size(), 2u);
    EXPECT_TRUE(stuck.disposed);
    // One failed attempt and one that worked.
    EXPECT_EQ(stuck.calls.count("dispose"), 2);
}

TEST_F(SessionVideoPlaybackCoordinatorTest, AnIntentChangeDuringOpeningDisposesTheHalfOpenedPlayer)
{
    // Only the first player is held; the second one opens normally.
    prepare = [this](ScriptedVideoPlayer &p) {
        if (players.empty())
            p.holding.insert("initialize");
    };
    auto first = start(coordinator->activate(demandAt(1000)));
    serve();
    ASSERT_TRUE(players[0]->isHeld("initialize"));
    // The test does not release the held initialize, so the newer demand alone has to get the
    // stage out of the half-done opening.
    auto second = start(coordinator->activate(demandAt(12'000)));
    serve();
    EXPECT_EQ(*first, Result::superseded);
    EXPECT_EQ(*second, Result::ready);
    EXPECT_TRUE(players[0]->disposed);
    // Being overtaken is no failure, so no error phase may show in between.
    EXPECT_FALSE(phases->contains(Phase::error));
    EXPECT_EQ(players.size(), 2u);
}

TEST_F(SessionVideoPlaybackCoordinatorTest, ASecondStageWaitsForTheLeaseUntilTheFirstCloses)
{
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::ready);
    // Sharing the arbiter is what makes this stage wait. The fixture's destructor does not know
    // it, so the test closes and disposes it itself.
    SessionVideoPlaybackCoordinator other(nullptr, nullptr, arbiter, factory, barrier, time);
    auto waiting = start(other.activate(demandAt(0)));
    serve();
    EXPECT_EQ(other.lifecycle().value().phase, Phase::waitingForMedia);
    EXPECT_FALSE(waiting->has_value());
    finish(coordinator->close());
    serve();
    EXPECT_EQ(*waiting, Result::ready);
    EXPECT_EQ(other.lifecycle().value().phase, Phase::ready);
    finish(other.close());
    other.dispose();
}

TEST_F(SessionVideoPlaybackCoordinatorTest, FollowsChaptersAndThrottlesThePlayhead)
{
    EXPECT_EQ(finish(coordinator->activate(demandAt(9000))), Result::ready);
    auto &a = last();
    int publications = 0;
    auto counting = coordinator->playhead().addListener([&] { ++publications; });
    // Ten reports, 10 ms apart, move the player from 9010 to 9100 within 100 ms; at most one may
    // reach the playhead's listeners.
    for (int i = 1; i <= 10; ++i) {
        time.advance(10);
        a.position = 9000 + 10 * i;
        a.changed();
    }
    EXPECT_LE(publications, 1); // at most every 100 ms
    // A full interval later the next report goes through.
    time.advance(100);
    a.position = 9200;
    a.changed();
    EXPECT_EQ(coordinator->playhead().value().telemetryMs, 9200);

    // The playing chapter ends: the next file opens at its start and plays on.
    a.reachEnd();
    serve();
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(last().calls, (QStringList{"initialize", "seek:0", "volume:1", "mix", "play"}));
    EXPECT_EQ(stage().phase, Phase::ready);
    EXPECT_TRUE(stage().playing);

    // The last chapter ends: ready, not playing, and the demand no longer plays.
    last().reachEnd();
    serve();
    EXPECT_EQ(players.size(), 2u);
    EXPECT_EQ(stage().phase, Phase::ready);
    EXPECT_FALSE(stage().playing);
    // Reaching the end cleared the wish to play, so it takes an explicit play to start again. It
    // goes to the same player, without opening another.
    finish(coordinator->play());
    EXPECT_EQ(last().calls.back(), "play");
}

TEST_F(SessionVideoPlaybackCoordinatorTest, APlayerErrorWhilePlayingRetiresIt)
{
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::ready);
    last().failWhileRunning();
    // The error is published at once, before time moves; disposing the player follows in serve and
    // must leave the phase at error.
    EXPECT_EQ(stage().phase, Phase::error);
    EXPECT_EQ(stage().failureCategory, SessionVideoFailureCategory::command);
    serve();
    EXPECT_TRUE(last().disposed);
    EXPECT_EQ(stage().phase, Phase::error);
    EXPECT_FALSE(arbiter.hasForegroundIntentForTesting());
    // A newer demand opens a new player.
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::ready);
    EXPECT_EQ(players.size(), 2u);
}

TEST_F(SessionVideoPlaybackCoordinatorTest, SuspendCloseAndDisposeFollowTheirRules)
{
    // With no demand yet there is nothing to resume later, so there is no token.
    EXPECT_EQ(finish(coordinator->suspend()), std::nullopt); // never had a demand
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::ready);

    auto token = start(coordinator->suspend());
    // The first suspend is still waiting for its frame barrier, and a second one meanwhile is
    // refused.
    EXPECT_THROW(finish(coordinator->suspend()), SessionVideoStateError);
    // An activation during a suspend is not refused: it gets its turn once the suspend is through.
    // The old player is gone by then, so the same file is opened again, giving two players.
    auto during = start(coordinator->activate(demandAt(500)));
    serve();
    ASSERT_TRUE(token->has_value() && token->value().has_value());
    // The token asks to keep the current position instead of repeating the original seek to 0, so
    // resuming does not jump back.
    EXPECT_EQ(token->value()->demand.position, SessionVideoPositionIntent(PreserveCurrentPosition{}));
    EXPECT_TRUE(token->value()->demand.playWhenReady);
    EXPECT_EQ(token->value()->demand.source.sourceKey, "session/g");
    EXPECT_EQ(*during, Result::ready);
    EXPECT_EQ(players.size(), 2u);
    EXPECT_TRUE(players[0]->disposed);

    EXPECT_THROW(coordinator->dispose(), SessionVideoStateError);
    // Overlapping closes are allowed, and both callers are told when it is over.
    auto once = startVoid(coordinator->close());
    auto twice = startVoid(coordinator->close());
    serve();
    EXPECT_TRUE(*once);
    EXPECT_TRUE(*twice);
    EXPECT_EQ(stage().phase, Phase::disposed);
    EXPECT_TRUE(last().disposed);
    EXPECT_FALSE(arbiter.hasForegroundIntentForTesting());
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::closed);
    coordinator->dispose();
    // Disposing again is allowed and does nothing more.
    coordinator->dispose();
    EXPECT_TRUE(companions->calls.contains("close"));
    EXPECT_EQ(companions->calls.back(), "dispose");
}

TEST_F(SessionVideoPlaybackCoordinatorTest, AWaiterOfCloseMayFreeTheStage)
{
    // The owner of the stage lets it go as soon as its close ends; the stage's own run is
    // over by then.
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::ready);
    // Cancelled while the lifecycle it listens to still exists; the stage is freed before the
    // fixture's destructor runs.
    subscription.cancel();
    // The lambda is named so that it outlives the coroutine, which reaches the test's variables
    // through the lambda's captures.
    const auto closeThenFree = [&]() -> QCoro::Task<> {
        co_await coordinator->close();
        coordinator->dispose();
        // Frees the coordinator from inside the continuation of its own close, so close must not
        // touch the stage after resuming its waiter.
        coordinator.reset();
    };
    finish(closeThenFree());
    EXPECT_EQ(coordinator, nullptr);
    EXPECT_TRUE(last().disposed);
}

TEST_F(SessionVideoPlaybackCoordinatorTest, ReleaseEndsWhenTheHiddenViewNeverPaints)
{
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::ready);
    auto closed = startVoid(coordinator->close());
    // One millisecond short of the 100 ms limit, the player has to be alive still, as the view may
    // yet paint from it.
    time.advance(99);
    EXPECT_FALSE(*closed);
    EXPECT_FALSE(last().disposed);
    time.advance(1);
    EXPECT_TRUE(*closed);

    // A paint ends the wait at once.
    SessionVideoPlaybackCoordinator other(nullptr, nullptr, arbiter, factory, barrier, time);
    EXPECT_EQ(finish(other.activate(demandAt(0))), Result::ready);
    auto otherClosed = startVoid(other.close());
    barrier.framePresented();
    // The clock is not advanced here, so it is the paint and not the time limit that ends the
    // wait.
    time.flush();
    EXPECT_TRUE(*otherClosed);
    other.dispose();
}

TEST_F(SessionVideoPlaybackCoordinatorTest, PreviewSeeksCollapseAndHoldThePlayhead)
{
    prepare = [](ScriptedVideoPlayer &p) { p.holding.insert("initialize"); };
    auto opening = start(coordinator->activate(demandAt(2000, false)));
    serve();
    auto early = startVoid(coordinator->previewSeekFilePosition(100));
    EXPECT_TRUE(*early); // not ready: done at once
    last().release("initialize");
    serve();
    ASSERT_EQ(*opening, Result::ready);

    auto &player = last();
    player.holding.insert("seek");
    // This seek reaches the player and is held there. 6000 then waits behind it until 7000 takes
    // its place, so the player sees 5000 and 7000 only.
    auto p1 = startVoid(coordinator->previewSeekFilePosition(5000));
    time.flush();
    ASSERT_TRUE(player.isHeld("seek"));
    auto p2 = startVoid(coordinator->previewSeekFilePosition(6000));
    auto p3 = startVoid(coordinator->previewSeekFilePosition(7000));
    EXPECT_TRUE(*p2); // overtaken without seeking
    // Cleared before the release, so that the seek to 7000 is not held in turn.
    player.holding.clear();
    player.release("seek");
    serve();
    EXPECT_TRUE(*p1);
    EXPECT_TRUE(*p3);
    EXPECT_FALSE(player.calls.contains("seek:6000"));
    EXPECT_EQ(player.calls.back(), "seek:7000");
    EXPECT_EQ(coordinator->playhead().value().telemetryMs, 2000);
    // 200 ms is past the 100 ms throttle, so the unchanged playhead below comes from the bookmark
    // and not from a skipped publication.
    time.advance(200);
    player.changed();
    EXPECT_EQ(coordinator->playhead().value().telemetryMs, 2000); // the bookmark holds it

    // Play returns to where the playhead stood.
    finish(coordinator->play());
    // The preview left the player at 7000, so it is sent back to 2000 before it plays.
    EXPECT_EQ(player.calls.mid(player.calls.size() - 2), (QStringList{"seek:2000", "play"}));
    EXPECT_EQ(coordinator->playhead().value().filePositionMs, 2000);
}

TEST_F(SessionVideoPlaybackCoordinatorTest, AfterASeekThePlayheadShowsTheTargetUntilThePlayerLands)
{
    ASSERT_EQ(finish(coordinator->activate(demandAt(2000, false))), Result::ready);
    auto &player = last();
    // From here on a finished seek leaves the reported position where it was until the test moves
    // it.
    player.landsAfterSeek = true;
    finish(coordinator->seekTelemetry(6000));
    EXPECT_EQ(coordinator->playhead().value().telemetryMs, 6000);
    time.advance(200);
    player.changed(); // still reporting the old place
    EXPECT_EQ(coordinator->playhead().value().telemetryMs, 6000);
    // Landing need not be exact: 40 ms past the target counts, and the playhead follows the player
    // again.
    player.position = 6040;
    time.advance(200);
    player.changed();
    EXPECT_EQ(coordinator->playhead().value().telemetryMs, 6040);

    // A player that never lands is followed again after a second.
    finish(coordinator->seekTelemetry(9000));
    EXPECT_EQ(coordinator->playhead().value().telemetryMs, 9000);
    // 1100 ms is past the one-second hold, so the playhead drops the target 9000 and shows the
    // 6040 the player still reports.
    time.advance(1100);
    player.changed();
    EXPECT_EQ(coordinator->playhead().value().telemetryMs, 6040);
}

TEST_F(SessionVideoPlaybackCoordinatorTest, APausedSeekIsInFlightUntilItsPictureIsShown)
{
    auto &inFlight = *coordinator->pausedSeekInFlight();
    ASSERT_EQ(finish(coordinator->activate(demandAt(2000, false))), Result::ready);
    // Zero means that no paused seek is waiting; other values number the seeks and keep counting
    // up.
    EXPECT_EQ(inFlight.value(), 0u); // the opening seek is not waited for
    // Numbered before the playhead moves, so the tiles see it when they follow the move.
    std::optional<quint64> atMove;
    Subscription moves = coordinator->playhead().addListener([&] { atMove = inFlight.value(); });
    finish(coordinator->seekTelemetry(6000));
    EXPECT_EQ(atMove, 1u);
    auto &player = last();
    // The player stays busy, so the picture reported next cannot end seek 2 on its own.
    player.seeking = true;
    finish(coordinator->seekTelemetry(7000));
    EXPECT_EQ(inFlight.value(), 2u);
    // Ends once a picture was shown and the player has landed, in either order.
    coordinator->pausedSeekShown();
    EXPECT_EQ(inFlight.value(), 2u);
    player.seeking = false;
    player.changed();
    EXPECT_EQ(inFlight.value(), 0u);
    finish(coordinator->seekTelemetry(7200));
    // The other order: the player has landed first, and the number stays until the picture is
    // reported.
    player.changed();
    EXPECT_EQ(inFlight.value(), 3u);
    coordinator->pausedSeekShown();
    EXPECT_EQ(inFlight.value(), 0u);
    // Nor is one shown before the player took the seek.
    player.holding.insert("seek");
    auto held = startVoid(coordinator->seekTelemetry(7500));
    serve(0);
    EXPECT_EQ(inFlight.value(), 4u);
    // The player has not taken the seek to 7500, so this picture may still be of the earlier
    // place. It is not remembered either: another one is needed after the release.
    coordinator->pausedSeekShown();
    EXPECT_EQ(inFlight.value(), 4u);
    player.release("seek");
    serve(0);
    ASSERT_TRUE(*held);
    coordinator->pausedSeekShown();
    EXPECT_EQ(inFlight.value(), 0u);

    // Playing, nothing waits: a play ends a seek in flight, and seeks while playing are not numbered.
    finish(coordinator->seekTelemetry(8000));
    EXPECT_EQ(inFlight.value(), 5u);
    finish(coordinator->play());
    EXPECT_EQ(inFlight.value(), 0u);
    finish(coordinator->seekTelemetry(9000));
    EXPECT_EQ(inFlight.value(), 0u);
}

TEST_F(SessionVideoPlaybackCoordinatorTest, StageAudioSettingsApplyToTheOpenPlayer)
{
    EXPECT_EQ(finish(coordinator->activate(demandAt(0))), Result::ready);
    auto &player = last();
    finish(coordinator->setStageAudioVolume(1.5)); // external audio is off: full level anyway
    EXPECT_EQ(player.volume, 1.0);
    const auto before = player.calls.size();
    finish(coordinator->setStageAudioVolume(1.0));
    // The effective level was already 1.0, so no command goes to the player.
    EXPECT_EQ(player.calls.size(), before);

    SessionAudioChannelMix swapped{0, 1, 1, 0, false, false};
    finish(coordinator->setStageAudioChannelMix(swapped));
    // Kept but without effect while external audio is off; enabling it below brings the level down
    // to 0.25 on the same player.
    finish(coordinator->setStageAudioVolume(0.25));
    finish(coordinator->setExternalAudioEnabled(true));
    EXPECT_EQ(players.size(), 1u);
    EXPECT_EQ(player.volume, 0.25);
    EXPECT_TRUE(player.calls.contains("mix"));
    EXPECT_TRUE(coordinator->externalAudioEnabled());

    // A refused mix is logged and not retried; the stage plays on.
    player.failing.insert("mix");
    finish(coordinator->setStageAudioChannelMix(SessionAudioChannelMix::identity()));
    // One mix at opening, one for the swapped channels and this refused one. The activation below
    // reuses the player and leaves the count at 3.
    EXPECT_EQ(player.calls.count("mix"), 3);
    EXPECT_EQ(stage().phase, Phase::ready);
    EXPECT_EQ(finish(coordinator->activate(demandAt(100))), Result::ready);
    EXPECT_EQ(player.calls.count("mix"), 3);
}

} // namespace quintrel::testing
