// One playhead publication of a playing stage followed by three camera tiles over scripted
// players in virtual time, against the same publication with no tile open.
#include "bench/video_playback/follow.h"

#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/video_playback/scripted_video_player.h"

#include <QtCore/QElapsedTimer>

#include <vector>

namespace quintrel {

namespace {

// The least a host must offer for this measurement: only the lifecycle and playhead notifiers
// carry changing values. The other members return fixed answers or finish at once, so they add no
// work of their own.
class BenchStage final : public SessionAudioPlaybackHost {
public:
    ValueNotifier<SessionVideoStageSnapshot> &lifecycle() override { return m_lifecycle; }
    ValueNotifier<SessionVideoPlayheadSnapshot> &playhead() override { return m_playhead; }
    SessionVideoStageCompanions *companions() override { return nullptr; }
    bool monitoringMuted() const override { return false; }
    double playbackRate() const override { return 1.0; }
    std::optional<SessionVideoDecoderRequest> stageDecoderRequest() const override { return std::nullopt; }
    QCoro::Task<> setStageAudioVolume(double) override { co_return; }
    QCoro::Task<> setStageAudioChannelMix(SessionAudioChannelMix) override { co_return; }
    QCoro::Task<> setExternalAudioEnabled(bool) override { co_return; }

    void playing()
    {
        m_lifecycle.set(
            {SessionVideoStagePhase::ready, 1, 1, SessionVideoStageRole::view, QString("stage"), true, m_surface});
    }
    void at(qint64 telemetryMs) { m_playhead.set({telemetryMs, telemetryMs, 600'000, std::nullopt}); }

private:
    ValueNotifier<SessionVideoStageSnapshot> m_lifecycle;
    ValueNotifier<SessionVideoPlayheadSnapshot> m_playhead;
    std::shared_ptr<testing::ScriptedSurface> m_surface = std::make_shared<testing::ScriptedSurface>();
};

// One file covering the session from 0 to 600,000 ms. The key names the group, the tile and the
// path, so t1 and t2 ask for different files.
SessionVideoCompanionDemand tile(const QString &key)
{
    SessionVideoTimelineEntry entry;
    entry.segment.groupId = key;
    entry.segment.sessionStartMs = 0;
    entry.segment.sessionEndMs = 600'000;
    entry.segment.durationMs = 600'000;
    entry.file = {QStringLiteral("/videos/%1.mp4").arg(key), 100, 1};
    auto plan = std::make_shared<SessionVideoTimelineMappingPlan>(QList<SessionVideoTimelineEntry>{entry}, 0, 0, 0);
    return {key, {"tile/" + key, plan}, {key, std::nullopt, std::nullopt, 1920, 1080, true}};
}

// Microseconds per publication over `rounds` publications 40 ms apart.
double timePublications(int tiles, int rounds)
{
    // Time and stage are declared before the decoders that refer to them, and so are destroyed
    // after them. The player list likewise has to outlive the factory that captures it.
    FakeTime time;
    BenchStage stage;
    std::vector<std::shared_ptr<testing::ScriptedVideoPlayer>> players;
    SessionVideoCompanionDecoders companions(
        []() -> QCoro::Task<SessionVideoDecoderFacts> { co_return SessionVideoDecoderFacts{16}; },
        [&](const SessionVideoFileIdentity &file) {
            // Ownership is shared: the decoders use the player while this list lets the loops
            // below set its position.
            auto player = std::make_shared<testing::ScriptedVideoPlayer>(file, 600'000);
            players.push_back(player);
            return player;
        },
        time, time);
    companions.attach(stage);
    QList<SessionVideoCompanionDemand> demands;
    // With no tiles the list stays empty, which makes the same function measure the baseline.
    for (int i = 0; i < tiles; ++i)
        demands.append(tile(QStringLiteral("t%1").arg(i + 1)));
    companions.setDesired(demands);
    // Puts a playhead position in place before the stage reports itself ready.
    stage.at(0);
    stage.playing();
    time.advance(100);
    qint64 telemetry = 100;
    // Settle the tiles onto the stage before timing.
    for (int i = 0; i < 200; ++i) {
        // Virtual time, player positions and playhead move together, in that order, so a
        // publication finds every player exactly at its own time. The 200 steps end at 8,100 ms.
        telemetry += 40;
        time.advance(40);
        for (auto &player : players)
            player->position = telemetry;
        stage.at(telemetry);
    }
    QElapsedTimer timer;
    qint64 elapsedNs = 0;
    for (int i = 0; i < rounds; ++i) {
        telemetry += 40;
        time.advance(40);
        for (auto &player : players) {
            player->position = telemetry;
            // Keeps the scripted players' call logs short over many rounds. It happens outside the
            // timed span.
            if (player->calls.size() > 64)
                player->calls.clear();
        }
        // Restarted each round so that only the publication counts, with whatever its listeners do
        // inside the call; advancing the time and moving the players stay out.
        timer.start();
        stage.at(telemetry);
        elapsedNs += timer.nsecsElapsed();
    }
    // Closing is awaited before disposal, while the stage, the time and the players still exist.
    QCoro::waitFor(companions.close());
    companions.dispose();
    // Nanoseconds to microseconds, then per round: 50,000,000 ns over 20,000 rounds is 2.5. rounds
    // must be above 0.
    return elapsedNs / 1000.0 / rounds;
}

} // namespace

// Each figure comes from a separate call with its own stage, decoders and virtual clock, so
// nothing carries over from the baseline to the run with tiles.
FollowFigures measureFollow(int rounds)
{
    FollowFigures figures;
    figures.baselineUs = timePublications(0, rounds);
    figures.followUs = timePublications(3, rounds);
    return figures;
}

} // namespace quintrel
