/*
 * Drives the companion decoders, the players of the tiles beside a stage, through a scripted
 * stage, scripted players and a fake clock. A test sets demands and changes the stage, then lets
 * serve() run the resulting work; the outcome is read from the snapshots, the ledger and the list
 * of calls each player recorded. Nothing moves on its own: both stage time and tile position are
 * set by hand, so a drift is whatever the test makes it. The fixture attaches the host before a
 * test begins, and closes the companions before disposing them, since disposal without a close
 * throws. A derived fixture swaps in players with an adjustable speed for the tests of pacing.
 */
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/video_playback/scripted_video_player.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {
namespace {

using TilePhase = SessionVideoCompanionPhase;

// Stands in for the stage by exposing three notifiers that the tests set through the helpers
// below. The remaining overrides return constants or finish at once, so a reaction of the
// companions can only stem from the lifecycle, the playhead or the paused seek.
class FakeStageHost final : public SessionAudioPlaybackHost {
public:
    ValueNotifier<SessionVideoStageSnapshot> &lifecycle() override { return m_lifecycle; }
    ValueNotifier<SessionVideoPlayheadSnapshot> &playhead() override { return m_playhead; }
    SessionVideoStageCompanions *companions() override { return nullptr; }
    bool monitoringMuted() const override { return false; }
    double playbackRate() const override { return 1.0; }
    ValueNotifier<quint64> *pausedSeekInFlight() override { return &m_pausedSeek; }
    std::optional<SessionVideoDecoderRequest> stageDecoderRequest() const override { return std::nullopt; }
    QCoro::Task<> setStageAudioVolume(double) override { co_return; }
    QCoro::Task<> setStageAudioChannelMix(SessionAudioChannelMix) override { co_return; }
    QCoro::Task<> setExternalAudioEnabled(bool) override { co_return; }

    void ready(bool playing = false)
    {
        // Like the coordinator: playing ends the wait for a paused seek's picture.
        if (playing)
            pictureShown();
        // The numbers and the surface are the same on each call, so going from ready(false) to
        // ready(true) changes nothing but the playing flag.
        m_lifecycle.set({SessionVideoStagePhase::ready, 1, 1, SessionVideoStageRole::view, QString("stage"), playing,
                         m_surface});
    }
    void releasing() { m_lifecycle.set({SessionVideoStagePhase::releasing, 2, 1}); }
    // Only the playhead changes here. The tile's position stays where the test left it, which is
    // how a test creates drift.
    void at(qint64 telemetryMs) { m_playhead.set({telemetryMs, telemetryMs, 60'000, std::nullopt}); }
    // A paused seek of the stage, then the picture it shows.
    void seekPaused(qint64 telemetryMs)
    {
        // The seek is announced before the playhead moves, so whoever reacts to the new time
        // already finds the seek in flight. The increment comes first because 0 stands for no seek
        // waiting.
        m_pausedSeek.set(++m_pausedSeeks);
        at(telemetryMs);
    }
    void pictureShown()
    {
        // The notifier is left alone when no seek is waiting, because ready(true) comes through
        // here on each start of play.
        if (m_pausedSeek.value() != 0)
            m_pausedSeek.set(0);
    }

private:
    ValueNotifier<quint64> m_pausedSeek;
    // Never reset, so a seek made after a picture was shown still gets a number of its own.
    quint64 m_pausedSeeks = 0;
    ValueNotifier<SessionVideoStageSnapshot> m_lifecycle;
    ValueNotifier<SessionVideoPlayheadSnapshot> m_playhead;
    std::shared_ptr<ScriptedSurface> m_surface = std::make_shared<ScriptedSurface>();
};

// Chapter 2 of t1 becomes "/videos/t1-2.mp4". playerFor() and the failing-file test search for the
// slash, the key and the dash, so keep that shape when changing the path.
SessionVideoFileIdentity companionFile(const QString &key, qint64 chapter = 1)
{
    return {QStringLiteral("/videos/%1-%2.mp4").arg(key).arg(chapter), 100, 1};
}

// Footage of a tile: chapters of 10 s from 0 s.
std::shared_ptr<const SessionVideoMappingPlan> companionPlan(const QString &key, int chapters = 1)
{
    QList<SessionVideoTimelineEntry> entries;
    for (int i = 0; i < chapters; ++i) {
        SessionVideoTimelineEntry e;
        e.segment.groupId = key;
        e.segment.chapterIndex = i + 1;
        // Each chapter starts where the one before it ends: with two chapters, the first covers 0
        // to 10,000 ms and the second 10,000 to 20,000 ms. The chapter index counts from 1, unlike
        // the loop.
        e.segment.sessionStartMs = i * 10'000;
        e.segment.sessionEndMs = (i + 1) * 10'000;
        e.segment.durationMs = 10'000;
        e.file = companionFile(key, i + 1);
        entries.append(e);
    }
    return std::make_shared<SessionVideoTimelineMappingPlan>(entries, 0, 0, 0);
}

SessionVideoCompanionDemand tileDemand(const QString &key, std::optional<int> width = 1920, int chapters = 1)
{
    // Leaving out the width leaves out the height too, so a tile has either a full frame size or
    // none. Each call builds a new plan; two demands for one key share the source key but not the
    // plan object.
    return {key, {"tile/" + key, companionPlan(key, chapters)}, {key, std::nullopt, std::nullopt, width, width ? std::optional(1080) : std::nullopt, true}};
}

} // namespace

class SessionVideoCompanionDecodersTest : public ::testing::Test {
protected:
    SessionVideoCompanionDecodersTest() { companions.attach(host); }
    // Steps still held are released first, because closing may have to wait for a player that is
    // stuck in one of them. This runs in the destructor's body, while the clock, the host and the
    // players still exist.
    ~SessionVideoCompanionDecodersTest() override
    {
        // The inner loop walks a copy of the set, so release() can take steps out of the player's
        // own set meanwhile.
        for (auto &player : players)
            for (const auto &step : std::set<QString>(player->holding))
                player->release(step);
        runTask(companions.close(), &time, 50);
        companions.dispose();
    }

    QList<TilePhase> phases() const
    {
        // Phases come out in snapshot order, which the tests compare with the order of the
        // demands. The cast is needed because snapshots() is not const.
        QList<TilePhase> out;
        for (const auto &[key, snapshot] : const_cast<SessionVideoCompanionDecoders &>(companions).snapshots().value())
            out.append(snapshot.phase);
        return out;
    }
    SessionVideoCompanionSnapshot snapshotOf(const QString &key)
    {
        for (const auto &[each, snapshot] : companions.snapshots().value())
            if (each == key)
                return snapshot;
        // An unknown key yields a default snapshot, not a failure, so a mistyped key shows up only
        // as unexpected values.
        return {};
    }
    std::shared_ptr<ScriptedVideoPlayer> playerFor(const QString &key)
    {
        // Searched from the newest player back, so after a tile was reopened this returns the
        // current player and not the disposed one. It is null when no player was made for the key,
        // hence the ASSERT_TRUE in the callers.
        for (auto it = players.rbegin(); it != players.rend(); ++it)
            if ((*it)->file.path.contains("/" + key + "-"))
                return *it;
        return nullptr;
    }
    // Moving the clock lets scheduled work run. Tests about exact intervals use serve(0), which
    // runs what is due now without adding to the time they count.
    void serve(qint64 ms = 100) { time.advance(ms); }
    QList<SessionVideoCompanionDemand> five() const
    {
        return {tileDemand("t1"), tileDemand("t2"), tileDemand("t3"), tileDemand("t4"), tileDemand("t5")};
    }

    // Declared before companions on purpose: members are destroyed in reverse order, so the
    // companions go first, while the clock, the host and the callbacks they refer to are still
    // there.
    FakeTime time;
    FakeStageHost host;
    // Disposed players stay in the list, so its size counts every opening in the test and not the
    // players now open.
    std::vector<std::shared_ptr<ScriptedVideoPlayer>> players;
    std::function<void(ScriptedVideoPlayer &)> prepare = [](ScriptedVideoPlayer &) {};
    // Sixteen decoders leave plenty of room, so when tiles are declined with these facts it is the
    // limit of three pictures that does it.
    std::function<QCoro::Task<SessionVideoDecoderFacts>()> facts = []() -> QCoro::Task<SessionVideoDecoderFacts> {
        co_return SessionVideoDecoderFacts{16};
    };
    std::function<std::shared_ptr<ScriptedVideoPlayer>(const SessionVideoFileIdentity &)> makePlayer =
        [this](const SessionVideoFileIdentity &file) {
            auto player = std::make_shared<ScriptedVideoPlayer>(file);
            // Runs before the player is handed out, so a step held or made to fail here is already
            // in place when "initialize" is called.
            prepare(*player);
            players.push_back(player);
            return player;
        };
    // Both lambdas look up facts and makePlayer when called, not when built. A test, or a derived
    // fixture's constructor, can therefore replace them after the companions exist.
    SessionVideoCompanionDecoders companions{[this] { return facts(); },
                                             [this](const SessionVideoFileIdentity &file)
                                                 -> std::shared_ptr<SessionVideoPlayerAdapter> { return makePlayer(file); },
                                             time, time};
};

TEST_F(SessionVideoCompanionDecodersTest, AdmitsThreePictureTilesAndRetriesOnlyWhenSomeWereDeclined)
{
    // Demands made before the stage is ready are remembered: the five tiles wait without a player,
    // and ready() alone is enough to open them later.
    companions.setDesired(five());
    serve();
    EXPECT_TRUE(players.empty()); // the stage is not ready
    EXPECT_EQ(phases(), QList<TilePhase>(5, TilePhase::waiting));

    host.ready();
    serve();
    // The first three in demand order get the picture slots; t4 and t5 are declined although 16
    // decoders are reported.
    EXPECT_EQ(phases(), (QList<TilePhase>{TilePhase::ready, TilePhase::ready, TilePhase::ready, TilePhase::declined,
                                          TilePhase::declined}));
    EXPECT_EQ(snapshotOf("t4").decline, SessionVideoDecoderDecline::decoderInstances);
    EXPECT_EQ(players.size(), 3u);
    EXPECT_EQ(companions.ledger().heldBy(SessionVideoDecoderOwner::tiles), 3);

    // A voice frees its decoder: a new pass keeps the three open tiles, the others stay declined.
    auto &ledger = companions.ledger();
    // Admitting and then releasing the voice changes the holdings twice, and it is this change of
    // capacity that prompts a new pass.
    runTask(ledger.admit(SessionVideoDecoderOwner::voices, {{"voice", 10, std::nullopt, std::nullopt, std::nullopt, false}}));
    ledger.release(SessionVideoDecoderOwner::voices, "voice");
    serve();
    EXPECT_EQ(players.size(), 3u);
    EXPECT_EQ(phases().count(TilePhase::ready), 3);
    EXPECT_EQ(phases().count(TilePhase::declined), 2);

    // Without a declined tile, a change of holdings opens nothing.
    companions.setDesired({tileDemand("t1"), tileDemand("t2")});
    serve();
    EXPECT_EQ(phases(), (QList<TilePhase>{TilePhase::ready, TilePhase::ready}));
    // Taken after the demand shrank to two tiles, so the next check sees only what the voice's
    // coming and going would open.
    const auto opened = players.size();
    runTask(ledger.admit(SessionVideoDecoderOwner::voices, {{"voice", 10, std::nullopt, std::nullopt, std::nullopt, false}}));
    serve();
    EXPECT_EQ(players.size(), opened);

    // Not ready any more: all players retired, tiles wait.
    host.releasing();
    serve();
    EXPECT_EQ(phases(), QList<TilePhase>(2, TilePhase::waiting));
    EXPECT_EQ(ledger.heldBy(SessionVideoDecoderOwner::tiles), 0);
    EXPECT_TRUE(std::all_of(players.begin(), players.end(), [](const auto &p) { return p->disposed; }));
}

// Each tile waits for its own player only: a slow file does not hold back the tile beside it.
TEST_F(SessionVideoCompanionDecodersTest, TilesOpenSideBySide)
{
    prepare = [](ScriptedVideoPlayer &p) { p.holding.insert("initialize"); };
    host.ready();
    companions.setDesired({tileDemand("t1"), tileDemand("t2")});
    serve();
    ASSERT_EQ(players.size(), 2u);
    EXPECT_TRUE(playerFor("t1")->isHeld("initialize"));
    EXPECT_TRUE(playerFor("t2")->isHeld("initialize"));
    EXPECT_EQ(phases(), (QList<TilePhase>{TilePhase::opening, TilePhase::opening}));

    // Released in the reverse of the demand order: if tiles opened one after another, t2 could not
    // be ready while t1 is still held.
    playerFor("t2")->release("initialize");
    serve();
    EXPECT_EQ(phases(), (QList<TilePhase>{TilePhase::opening, TilePhase::ready}));
    playerFor("t1")->release("initialize");
    serve();
    EXPECT_EQ(phases(), (QList<TilePhase>{TilePhase::ready, TilePhase::ready}));
    EXPECT_EQ(players.size(), 2u);
}

TEST_F(SessionVideoCompanionDecodersTest, ATileWithoutAFrameSizeIsDeclinedForPixels)
{
    host.ready();
    // Without a width and a height the pixels cannot be counted, so the tile is declined for that
    // reason even though decoders and picture slots are free.
    companions.setDesired({tileDemand("t1", std::nullopt)});
    serve();
    EXPECT_EQ(snapshotOf("t1").phase, TilePhase::declined);
    EXPECT_EQ(snapshotOf("t1").decline, SessionVideoDecoderDecline::pixels);
}

TEST_F(SessionVideoCompanionDecodersTest, AFileThatAlwaysFailsIsHeldBackUntilItsDemandOrTheStageChanges)
{
    prepare = [](ScriptedVideoPlayer &p) {
        if (p.file.path.contains("/bad-"))
            p.failing.insert("initialize");
    };
    host.ready();
    // bad fails; t4 and t5 wait for room, so every release bumps the ledger and starts a pass.
    companions.setDesired({tileDemand("bad"), tileDemand("t2"), tileDemand("t3"), tileDemand("t4"), tileDemand("t5")});
    serve();
    // Each try makes a new player, so counting the players of the bad file counts the tries.
    const auto attempts = [&] {
        return std::count_if(players.begin(), players.end(), [](const auto &p) { return p->file.path.contains("/bad-"); });
    };
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(snapshotOf("bad").phase, TilePhase::failed);
    // Five rounds with two changes of holdings each. Without the hold-back, the passes they start
    // would keep opening the bad file, and attempts would climb past 1.
    for (int i = 0; i < 5; ++i) {
        runTask(companions.ledger().admit(SessionVideoDecoderOwner::voices,
                                          {{"voice", 10, std::nullopt, std::nullopt, std::nullopt, false}}));
        companions.ledger().release(SessionVideoDecoderOwner::voices, "voice");
        serve();
    }
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(snapshotOf("bad").phase, TilePhase::failed);

    // A new demand for the tile tries once more; so does the stage becoming ready anew.
    auto changed = tileDemand("bad");
    // Only the source key changes. The tile's key and file path stay, so the new demand is
    // recognised by its source, and attempts() still counts the player it makes.
    changed.source.sourceKey = "tile/bad/replaced";
    companions.setDesired({changed, tileDemand("t2")});
    serve();
    EXPECT_EQ(attempts(), 2);
    // The demand is untouched from here on, so the third try can come only from the stage leaving
    // the ready phase and entering it again.
    host.releasing();
    serve();
    host.ready();
    serve();
    EXPECT_EQ(attempts(), 3);
}

TEST_F(SessionVideoCompanionDecodersTest, AFailingPassMarksItsTilesFailedAndTheNextRequestStartsAgain)
{
    facts = []() -> QCoro::Task<SessionVideoDecoderFacts> {
        throw std::runtime_error("machine facts unavailable");
        // Never reached, but the co_return makes the lambda a coroutine, so the exception travels
        // inside the task instead of escaping from the call itself.
        co_return SessionVideoDecoderFacts{};
    };
    host.ready();
    companions.setDesired({tileDemand("t1"), tileDemand("t2")});
    serve();
    EXPECT_EQ(phases(), (QList<TilePhase>{TilePhase::failed, TilePhase::failed}));

    facts = []() -> QCoro::Task<SessionVideoDecoderFacts> { co_return SessionVideoDecoderFacts{16}; };
    // Replaces both failed tiles, so one ready phase is the whole result; the failed pass must not
    // keep later passes from running.
    companions.setDesired({tileDemand("t3")});
    serve();
    EXPECT_EQ(phases(), QList<TilePhase>{TilePhase::ready});
}

TEST_F(SessionVideoCompanionDecodersTest, FollowsThePausedStageWithPacedSeeks)
{
    host.ready();
    host.at(2000);
    companions.setDesired({tileDemand("t1")});
    serve();
    auto player = playerFor("t1");
    ASSERT_TRUE(player);
    EXPECT_EQ(player->calls, (QStringList{"initialize", "volume:0", "seek:2000"}));

    // Gets clear of the opening seek, so that the next checks depend on the drift alone and not on
    // the pause between seeks.
    time.advance(500);
    player->position = 1970; // 30 ms off: nothing
    host.at(2000);
    EXPECT_EQ(player->calls.back(), "seek:2000");
    const auto seeks = [&] { return player->calls.count("seek:2000"); };
    EXPECT_EQ(seeks(), 1);
    player->position = 1940; // 60 ms off: one plain seek
    host.at(2000);
    serve(0);
    EXPECT_EQ(seeks(), 2);
    time.advance(100);
    // The drift is 60 ms again, but only 100 ms have passed since the last seek. It is put off,
    // not dropped: 300 ms later the timer makes the seek without another playhead update.
    player->position = 1940; // again, too soon: waits for the retry timer
    host.at(2000);
    serve(0);
    EXPECT_EQ(seeks(), 2);
    time.advance(300);
    EXPECT_EQ(seeks(), 3);

    // The stage plays: the covered companion is started and holds its decisions until it is
    // seen moving; then a big drift is corrected.
    host.ready(true);
    serve(0);
    EXPECT_TRUE(player->playing);
    time.advance(100);
    // The tile is 1,100 ms behind the stage here, yet "play" stays the last call, because a player
    // that has just been started may not have moved yet.
    player->position = 1000;
    host.at(2100);
    serve(0);
    EXPECT_EQ(player->calls.back(), "play");
    time.advance(100);
    // The position has now moved on from 1000, which ends the wait. The next one, 1000 against
    // 2600, is a drift of 1,600 ms and leads to the seek.
    player->position = 2150;
    host.at(2200);
    serve(0);
    time.advance(400);
    player->position = 1000;
    host.at(2600);
    serve(0);
    EXPECT_EQ(player->calls.back(), "seek:2600");

    // Past the tile's footage: paused, outside, resuming nowhere.
    host.at(15'000);
    serve(0);
    EXPECT_FALSE(player->playing);
    EXPECT_TRUE(snapshotOf("t1").outside);
    // The footage ends at 10,000 ms and no later chapter follows, so at 15,000 ms there is no time
    // to resume at.
    EXPECT_EQ(snapshotOf("t1").resumesAtMs, std::nullopt);
}

TEST_F(SessionVideoCompanionDecodersTest, ATileOpeningDuringAPausedStageSeekSeeksOnceThePictureShows)
{
    host.ready();
    host.seekPaused(2000);
    companions.setDesired({tileDemand("t1")});
    serve();
    auto player = playerFor("t1");
    ASSERT_TRUE(player);
    // The tile opens fully but leaves out its first seek while the stage's own seek is in flight.
    // Being ready therefore does not mean that the tile already stands at the stage's time.
    EXPECT_EQ(player->calls, (QStringList{"initialize", "volume:0"}));
    EXPECT_EQ(snapshotOf("t1").phase, TilePhase::ready);
    host.pictureShown();
    serve(0);
    EXPECT_EQ(player->calls.filter("seek"), QStringList{"seek:2000"});
}

// A script of the stage against one paused tile: each step and its value.
enum class StageStep { pausedSeek, advance, pictureShown, play, pause, at, close, release, seeksSoFar };
struct PausedSeekCase {
    const char *name;
    QList<std::pair<StageStep, qint64>> steps;
    QStringList seeks; // the tile's seeks after the one it opened with
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const PausedSeekCase &c, std::ostream *out)
{
    *out << c.name;
}

class SessionVideoCompanionPausedSeekTest : public SessionVideoCompanionDecodersTest,
                                            public ::testing::WithParamInterface<PausedSeekCase> {};

// While paused, a tile's seek waits for the stage's paused seek to show its picture, or for the
// wait's cap (250 ms); only the last target is sought. Playing, tiles keep in step at once.
TEST_P(SessionVideoCompanionPausedSeekTest, WaitsForTheStagesPicture)
{
    host.ready();
    host.at(2000);
    companions.setDesired({tileDemand("t1")});
    serve();
    auto player = playerFor("t1");
    ASSERT_TRUE(player);
    ASSERT_EQ(player->calls.filter("seek"), QStringList{"seek:2000"});
    time.advance(500); // past the pause between seeks
    // mid(1) drops the opening seek, so the counts and lists in the cases hold only what the
    // script caused.
    const auto later = [&] { return player->calls.filter("seek").mid(1); };
    for (const auto &[step, value] : GetParam().steps) {
        switch (step) {
        case StageStep::pausedSeek: host.seekPaused(value); break;
        case StageStep::advance: time.advance(value); break;
        case StageStep::pictureShown: host.pictureShown(); break;
        // ready(true) also reports the picture as shown, so play ends a wait at once. In the
        // resume case the seek to 5000 comes after 50 ms, and 300 ms more run past the old cap to
        // show that it brings no second seek.
        case StageStep::play: host.ready(true); break;
        // Pausing does not touch the paused seek, so nothing is waiting and the tile may seek at
        // once to where the stage stopped, 5100 in the case with the resume.
        case StageStep::pause: host.ready(false); break;
        case StageStep::at: host.at(value); break;
        case StageStep::close: runTask(companions.close(), &time, 50); break;
        case StageStep::release: host.releasing(); break;
        case StageStep::seeksSoFar: EXPECT_EQ(later().size(), value); break;
        }
        // The reaction to each step runs at the same fake instant, so only advance steps count
        // towards the cap.
        serve(0);
    }
    EXPECT_EQ(later(), GetParam().seeks);
}

using S = StageStep;
// The two storms differ in what ends them. With a picture, it comes after 90 ms and releases a
// single seek to 5000, the last target. Without one, the cap counts from the first seek: 100 + 100
// + 49 = 249 ms bring nothing and 1 ms more brings the seek, so steady scrubbing cannot put a tile
// off forever. Case names become part of the test names, so they must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Steps, SessionVideoCompanionPausedSeekTest,
    ::testing::Values(
        PausedSeekCase{"PictureReleasesTheSeek",
                       {{S::pausedSeek, 5000}, {S::advance, 100}, {S::seeksSoFar, 0}, {S::pictureShown, 0}},
                       {"seek:5000"}},
        PausedSeekCase{"CapReleasesItAndTheNextSeekWaitsAgain",
                       {{S::pausedSeek, 5000}, {S::advance, 249}, {S::seeksSoFar, 0}, {S::advance, 1},
                        {S::seeksSoFar, 1}, {S::advance, 500}, {S::pausedSeek, 7000}, {S::advance, 100},
                        {S::seeksSoFar, 1}, {S::pictureShown, 0}},
                       {"seek:5000", "seek:7000"}},
        PausedSeekCase{"StormEndsInOneSeekToTheLastTarget",
                       {{S::pausedSeek, 3000}, {S::advance, 30}, {S::pausedSeek, 4000}, {S::advance, 30},
                        {S::pausedSeek, 5000}, {S::advance, 30}, {S::pictureShown, 0}, {S::advance, 500}},
                       {"seek:5000"}},
        PausedSeekCase{"StormWithoutPictureIsCappedFromItsFirstSeek",
                       {{S::pausedSeek, 3000}, {S::advance, 100}, {S::pausedSeek, 4000}, {S::advance, 100},
                        {S::pausedSeek, 5000}, {S::advance, 49}, {S::seeksSoFar, 0}, {S::advance, 1}},
                       {"seek:5000"}},
        PausedSeekCase{"PlayingSeeksAtOnce", {{S::play, 0}, {S::at, 5000}}, {"seek:5000"}},
        PausedSeekCase{"ResumeWhileWaitingStartsAtTheStagesTimeAndNothingStaleFollows",
                       {{S::pausedSeek, 5000}, {S::advance, 50}, {S::play, 0}, {S::seeksSoFar, 1}, {S::advance, 300}},
                       {"seek:5000"}},
        PausedSeekCase{"PauseAfterResumeSeeksWhereTheStageStopped",
                       {{S::pausedSeek, 5000}, {S::advance, 50}, {S::play, 0}, {S::advance, 100}, {S::at, 5100},
                        {S::pause, 0}, {S::seeksSoFar, 2}, {S::advance, 300}},
                       {"seek:5000", "seek:5100"}},
        PausedSeekCase{"CloseWhileWaitingSeeksNothing",
                       {{S::pausedSeek, 5000}, {S::advance, 50}, {S::close, 0}, {S::pictureShown, 0}, {S::advance, 500}},
                       {}},
        PausedSeekCase{"ReleaseWhileWaitingSeeksNothing",
                       {{S::pausedSeek, 5000}, {S::advance, 50}, {S::release, 0}, {S::advance, 500}},
                       {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionVideoCompanionDecodersTest, AFileChangeUnderTheStageTimeReopensWithANewEpoch)
{
    host.ready();
    host.at(1000);
    companions.setDesired({tileDemand("t1", 1920, 2)});
    serve();
    const auto epoch = snapshotOf("t1").epoch;
    // 12,000 ms lies in the second chapter, so the open file no longer fits the stage time. The
    // old player is disposed and the tile still counts once in the ledger.
    host.at(12'000);
    serve();
    EXPECT_EQ(players.size(), 2u);
    EXPECT_TRUE(players[0]->disposed);
    EXPECT_EQ(players[1]->file, companionFile("t1", 2));
    // The epoch must grow with the reopening, so that a reader can tell the new player's snapshots
    // from the earlier ones under the same key.
    EXPECT_GT(snapshotOf("t1").epoch, epoch);
    EXPECT_EQ(snapshotOf("t1").phase, TilePhase::ready);
    EXPECT_EQ(companions.ledger().heldBy(SessionVideoDecoderOwner::tiles), 1);
}

TEST_F(SessionVideoCompanionDecodersTest, VolumesMixesReleaseAndDisposal)
{
    host.ready();
    companions.setDesired({tileDemand("t1")});
    serve();
    auto player = playerFor("t1");
    runTask(companions.setVolume("t1", 1.7));
    // A volume above 1 is cut to 1 before it reaches the player.
    EXPECT_EQ(player->volume, 1.0);
    runTask(companions.setVolume("t1", 0));
    EXPECT_EQ(player->volume, 0.0);
    const auto calls = player->calls.size();
    runTask(companions.setChannelMix("t1", SessionAudioChannelMix::identity()));
    // An identity mix alters nothing, so it must not cost the player a call.
    EXPECT_EQ(player->calls.size(), calls);
    EXPECT_EQ(companions.openKeys(), QSet<QString>{"t1"});
    EXPECT_EQ(companions.openSourceKeys(), QSet<QString>{"tile/t1"});

    // Released while a pass opens another tile: the release waits, the pass stops.
    prepare = [](ScriptedVideoPlayer &p) { p.holding.insert("initialize"); };
    companions.setDesired({tileDemand("t1"), tileDemand("t2")});
    serve();
    auto opening = playerFor("t2");
    ASSERT_TRUE(opening && opening->isHeld("initialize"));
    bool released = false;
    // The lambda is kept in a variable because the coroutine reaches its captures through the
    // closure, which has to outlive the suspended task.
    auto body = [&]() -> QCoro::Task<> {
        co_await companions.releaseAll("test");
        released = true;
    };
    // Started without runTask, since it must stay unfinished while the initialize of t2 is held.
    // releaseAll() finishes only after that opening has ended and both players are disposed.
    auto releasing = body();
    serve();
    EXPECT_FALSE(released);
    opening->release("initialize");
    serve();
    EXPECT_TRUE(released);
    EXPECT_TRUE(opening->disposed);
    EXPECT_TRUE(player->disposed);
    EXPECT_TRUE(companions.openKeys().isEmpty());

    SessionVideoCompanionDecoders unclosed([] { return []() -> QCoro::Task<SessionVideoDecoderFacts> { co_return {}; }(); },
                                           [](const SessionVideoFileIdentity &) { return nullptr; }, time, time);
    try {
        unclosed.dispose();
        FAIL() << "dispose before close";
    } catch (const SessionVideoStateError &error) {
        EXPECT_STREQ(error.what(), "Await close() before disposing companion decoders.");
    }
    // The refused disposal leaves the object usable: it can still be closed, a second close does
    // no harm, and disposal then succeeds.
    runTask(unclosed.close());
    runTask(unclosed.close());
    unclosed.dispose();
}

class SessionVideoCompanionFollowingTest : public SessionVideoCompanionDecodersTest {
protected:
    SessionVideoCompanionFollowingTest()
    {
        // Every player made here has a settable speed, which speedOf() relies on for its cast.
        // This factory does not call prepare, so setting prepare has no effect in this fixture.
        makePlayer = [this](const SessionVideoFileIdentity &file) {
            auto player = std::make_shared<RateScriptedVideoPlayer>(file);
            players.push_back(player);
            return player;
        };
    }
    // Opens t1 paused at the time, then plays the stage and lets the start land.
    std::shared_ptr<ScriptedVideoPlayer> playingTile(qint64 atMs)
    {
        host.ready();
        host.at(atMs);
        companions.setDesired({tileDemand("t1")});
        serve();
        auto player = playerFor("t1");
        host.ready(true);
        serve(0);
        // Stage and tile both advance 100 ms, so the tile is seen moving with no drift, and the
        // tests begin from a settled start.
        step(player, 100, atMs + 100, atMs + 100);
        return player;
    }
    void step(const std::shared_ptr<ScriptedVideoPlayer> &player, qint64 elapsedMs, qint64 stageMs, qint64 tileMs)
    {
        // The order matters: the tile's position must be in place before the playhead is set,
        // because that update makes the companions compare the two.
        time.advance(elapsedMs);
        player->position = tileMs;
        host.at(stageMs);
        serve(0);
    }
    double speedOf(const std::shared_ptr<ScriptedVideoPlayer> &player)
    {
        return static_cast<RateScriptedVideoPlayer &>(*player).speed;
    }
};

TEST_F(SessionVideoCompanionFollowingTest, ASilentCompanionIsPacedAndAnAudibleOneSeeksAheadByWhatItLearned)
{
    auto player = playingTile(1000);
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->playing);
    // 300 ms behind, nothing pending, not strict: once the smoothed drift passes 120 ms,
    // 1.12 times the stage's speed, and no seek.
    qint64 stage = 1140;
    step(player, 40, stage, stage - 300);
    // One sample of 300 ms is not enough to change the speed, as the drift is smoothed; the second
    // one carries it over the limit.
    EXPECT_DOUBLE_EQ(speedOf(player), 1.0);
    stage += 40;
    step(player, 40, stage, stage - 300);
    EXPECT_DOUBLE_EQ(speedOf(player), 1.12);
    EXPECT_EQ(player->calls.filter("seek").size(), 1); // only the opening one
    // Back in step: the smoothed drift falls within 50 ms and the speed returns to 1.
    for (int i = 0; i < 8 && speedOf(player) != 1.0; ++i) {
        stage += 40;
        step(player, 40, stage, stage);
    }
    EXPECT_DOUBLE_EQ(speedOf(player), 1.0);

    // Audible: never paced; a running seek aims at the target plus the learned lead.
    runTask(companions.setVolume("t1", 1.0));
    stage += 100;
    // The clock moves 500 ms to get past the pause between seeks. No lead has been learned yet, so
    // the seek aims at the stage's time itself.
    step(player, 500, stage, stage - 300);
    EXPECT_EQ(player->calls.back(), QStringLiteral("seek:%1").arg(stage));
    EXPECT_DOUBLE_EQ(speedOf(player), 1.0);
    const qint64 aimed = stage;
    // It lands 100 ms behind: the lead becomes 100 ms.
    stage += 100;
    // The tile stands 1 ms past its aim, which shows that the seek has landed, while the stage is
    // 100 ms past it. The gap is 99 ms, and the last check finds just that added to the stage's
    // time.
    step(player, 100, stage, aimed + 1);
    EXPECT_EQ(player->calls.back(), QStringLiteral("seek:%1").arg(aimed)); // nothing new
    stage += 400;
    step(player, 400, stage, aimed + 1);
    EXPECT_EQ(player->calls.back(), QStringLiteral("seek:%1").arg(stage + 99));
}

TEST_F(SessionVideoCompanionFollowingTest, AScrubBackMakesCompanionsStrictAndNearTheFilesEndNothingStarts)
{
    auto player = playingTile(2000);
    ASSERT_TRUE(player);
    runTask(companions.setVolume("t1", 1.0));
    // 100 ms off is within the normal tolerance while playing...
    step(player, 500, 2600, 2500);
    EXPECT_EQ(player->calls.count("seek:2500"), 0);
    EXPECT_FALSE(player->calls.back().startsWith("seek"));
    // ...but after the stage goes back 1 s the companion must come within 40 ms.
    step(player, 500, 1600, 1500);
    // The stage went from 2600 back to 1600 and the tile is again 100 ms off, the same distance
    // that was tolerated a moment ago.
    EXPECT_EQ(player->calls.back(), "seek:1600");

    // Paused and sought near the file's end, then played: the companion is neither sought nor started.
    host.ready(false);
    serve(0);
    time.advance(500);
    // Only 20 ms of the 10,000 ms file remain at this point, too little for starting the tile to
    // be worthwhile.
    host.at(9980);
    serve(0);
    EXPECT_EQ(player->calls.back(), "seek:9980"); // a paused seek goes to the unchanged target
    const auto calls = player->calls.size();
    player->position = 9980;
    host.ready(true);
    serve(0);
    step(player, 10, 9990, 9980);
    // An unchanged count rules out both a "play" and a seek, even with the tile 10 ms behind and
    // the stage playing.
    EXPECT_EQ(player->calls.size(), calls);
    EXPECT_FALSE(player->playing);
}

} // namespace quintrel::testing
