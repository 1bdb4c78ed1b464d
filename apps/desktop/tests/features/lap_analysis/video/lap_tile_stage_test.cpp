/*
 * Drives one lap tile stage with a fake player in virtual time and checks what it publishes:
 * lifecycle phase, player epoch, playhead, volume and audio binding. Each test builds a StageRig,
 * attaches the fake player and runs the stage's coroutines to their end with runTask on the rig's
 * clock. Results are read from the stage's own values or from the volume the fake recorded. Each
 * test also closes its stage on that same clock before the rig goes away.
 */
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::FakeLapPlayer;
using testing::lapVideoClip;

// The logging scope comes first because the stage and the player both borrow its clock, and
// members are destroyed in reverse order. The player factory returns null, so the players in these
// tests are the ones attached by hand.
struct StageRig {
    testing::LoggingTestScope logging;
    LapTileStage stage{[](const SessionVideoFileIdentity &) { return std::shared_ptr<SessionVideoPlayerAdapter>(); },
                       QStringLiteral("lap-3"), logging.time, logging.time,
                       []() -> QCoro::Task<SessionVideoDecoderFacts> { co_return SessionVideoDecoderFacts{16}; }};
    std::shared_ptr<FakeLapPlayer> player = std::make_shared<FakeLapPlayer>(logging.time);
};

TEST(LapTileStage, PublishesReadyOnlyWithAPlayerAClipAndNoFailedOpen)
{
    StageRig rig;
    auto &stage = rig.stage;
    EXPECT_EQ(stage.lifecycle().value().phase, SessionVideoStagePhase::idle);
    EXPECT_EQ(stage.stageDecoderRequest(), std::nullopt);
    stage.attachPlayer(rig.player);
    EXPECT_EQ(stage.lifecycle().value().phase, SessionVideoStagePhase::initializing);
    EXPECT_EQ(stage.playerEpoch(), 1);
    stage.attachPlayer(rig.player); // the same player again changes nothing
    EXPECT_EQ(stage.playerEpoch(), 1);
    // Before the player knows its length the stage's decoder request carries none.
    ASSERT_TRUE(stage.stageDecoderRequest());
    EXPECT_EQ(stage.stageDecoderRequest()->durationMs, std::nullopt);

    stage.showClip(lapVideoClip("/a.mp4", "front", 0, 60'000), [](qint64 ms) { return ms + 1'000; });
    EXPECT_EQ(stage.lifecycle().value().phase, SessionVideoStagePhase::ready);
    EXPECT_TRUE(stage.lifecycle().value().renderSurface);
    EXPECT_EQ(stage.lifecycle().value().sourceKey, QString("front"));
    // A failed open takes ready away although the player and the clip are both still there. The
    // phase falls back to initializing, not to idle.
    stage.setOpenFailed(true);
    EXPECT_EQ(stage.lifecycle().value().phase, SessionVideoStagePhase::initializing);
    EXPECT_FALSE(stage.lifecycle().value().renderSurface);
    stage.setOpenFailed(false);

    // Paused, the playhead reports where the tile is meant to stand; the same aim publishes once.
    int published = 0;
    auto listening = stage.playhead().addListener([&] { ++published; });
    stage.aim(5'000);
    stage.aim(5'000);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(stage.playhead().value().telemetryMs, 5'000);

    testing::runTask(stage.close(), &rig.logging.time);
    EXPECT_EQ(stage.lifecycle().value().phase, SessionVideoStagePhase::closing);
    // Closing is final: a player attached afterwards must not bring the stage back to
    // initializing.
    stage.attachPlayer(std::make_shared<FakeLapPlayer>(rig.logging.time));
    EXPECT_EQ(stage.lifecycle().value().phase, SessionVideoStagePhase::closing);
}

TEST(LapTileStage, SoundFollowsAudibilityAndANewPlayerGetsItAgain)
{
    StageRig rig;
    auto &stage = rig.stage;
    stage.attachPlayer(rig.player);
    // The flush runs what attaching queued. The fake starts at 100, so reading 0 proves that the
    // stage sent the silence itself.
    rig.logging.time.flush();
    EXPECT_DOUBLE_EQ(rig.player->volume, 0.0); // silent until heard
    testing::runTask(stage.setAudible(true), &rig.logging.time);
    EXPECT_DOUBLE_EQ(rig.player->volume, 100.0);
    testing::runTask(stage.setExternalAudioEnabled(true), &rig.logging.time);
    testing::runTask(stage.setStageAudioVolume(0.5), &rig.logging.time);
    // The stage takes volume from 0 to 1 and the player from 0 to 100, so 0.5 arrives as 50.
    EXPECT_DOUBLE_EQ(rig.player->volume, 50.0);
    // Silencing resets the external sound, so a later audible period starts from the clip's own.
    testing::runTask(stage.setAudible(false), &rig.logging.time);
    EXPECT_DOUBLE_EQ(rig.player->volume, 0.0);
    testing::runTask(stage.setAudible(true), &rig.logging.time);
    EXPECT_DOUBLE_EQ(rig.player->volume, 100.0);
    auto next = std::make_shared<FakeLapPlayer>(rig.logging.time);
    // 7 is neither silence nor the fake's default of 100, so reading 100 below can only come from
    // the stage sending it.
    next->volume = 7;
    stage.attachPlayer(next);
    rig.logging.time.flush();
    EXPECT_DOUBLE_EQ(next->volume, 100.0);
    testing::runTask(stage.close(), &rig.logging.time);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// Gives the same single stream for each path and decodes to an empty window, so the runtime needs
// no media file.
class TileProbe : public SessionAudioDecoder {
public:
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo>{{0, 60'000'000, 2}}; }
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64, qint64, int) override { co_return AudioPcmWindow{}; }
};

TEST(LapTileStage, TheHeardTileCarriesOneAudioBindingThatGoesWhenSilenced)
{
    StageRig rig;
    QTemporaryDir dir;
    // The directory is declared before the runtime, so it is removed only after the runtime is
    // gone.
    SessionAudioRuntime runtime([] { return std::optional<QString>(); }, std::make_shared<TileProbe>(), dir.path());
    SessionRecordingSummary session;
    session.id = QStringLiteral("s1");
    auto &stage = rig.stage;
    stage.attachPlayer(rig.player);
    testing::runTask(stage.setAudible(true, &runtime, session), &rig.logging.time);
    SessionAudioPlaybackBinding *binding = stage.audioBinding();
    ASSERT_TRUE(binding);
    // Repeating the call while heard must keep the existing binding, which is why the pointers are
    // compared.
    testing::runTask(stage.setAudible(true, &runtime, session), &rig.logging.time);
    EXPECT_EQ(stage.audioBinding(), binding);
    // The binding owns the tile's sound while it is heard.
    rig.logging.time.flush();
    testing::runTask(stage.setStageAudioVolume(0.25), &rig.logging.time);
    EXPECT_DOUBLE_EQ(rig.player->volume, 25.0);
    testing::runTask(stage.setAudible(false, &runtime, session), &rig.logging.time);
    // The stage has let go of the binding, so the raw pointer taken above must not be used from
    // here on.
    EXPECT_FALSE(stage.audioBinding());
    EXPECT_DOUBLE_EQ(rig.player->volume, 0.0);
    // Without a runtime a heard tile plays its own sound and makes no binding.
    testing::runTask(stage.setAudible(true), &rig.logging.time);
    EXPECT_FALSE(stage.audioBinding());
    EXPECT_DOUBLE_EQ(rig.player->volume, 100.0);
    testing::runTask(stage.close(), &rig.logging.time);
}

} // namespace
} // namespace quintrel
