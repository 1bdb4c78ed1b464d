#pragma once

#include "apps/desktop/features/lap_analysis/video/lap_video_player.h"
#include "apps/desktop/features/session_video/session_audio_playback_binding.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// A player's picture as the engine's screens draw it.
class LapVideoPlayerSurface final : public SessionVideoRenderSurface {
public:
    explicit LapVideoPlayerSurface(std::shared_ptr<LapVideoPlayer> player) : m_player(std::move(player)) {}
    std::optional<QSize> rawSize() const override { return m_player->state().size; }
    ChangeNotifier &changes() override { return m_player->changes(); }
    LapVideoPlayer &player() const { return *m_player; }

private:
    std::shared_ptr<LapVideoPlayer> m_player;
};

// The stage of one lap tile: wraps the tile's current player, publishes the stage and playhead
// snapshots its camera-tile companions follow, and plays or silences the tile's sound. Players
// belong to the side; the stage only drops them.
class LapTileBindingSeat;

class LapTileStage final : public SessionAudioPlaybackHost {
public:
    using Mapping = std::function<qint64(qint64 filePositionMs)>;
    static constexpr qint64 kCompanionSeekIntervalMs = 200;

    LapTileStage(SessionVideoFilePlayerFactory companionPlayers, QString role, TimerService &timers, const Clock &clock,
                 SessionVideoDecoderLedger::MachineFacts facts);
    ~LapTileStage() override;
    LapTileStage(const LapTileStage &) = delete;
    LapTileStage &operator=(const LapTileStage &) = delete;

    void attachPlayer(std::shared_ptr<LapVideoPlayer> player);
    void showClip(SessionVideoClip clip, Mapping mapping);
    void cutTo(std::shared_ptr<LapVideoPlayer> player, SessionVideoClip clip, Mapping mapping);
    void aim(qint64 telemetryMs);
    void setRate(double rate);
    void setOpenFailed(bool failed);
    // Heard with a runtime, the session's recordings play with the tile through a binding.
    QCoro::Task<> setAudible(bool audible, SessionAudioRuntime *runtime = nullptr,
                             std::optional<SessionRecordingSummary> session = std::nullopt);
    QCoro::Task<> close();

    const QString &role() const { return m_role; }
    const std::optional<SessionVideoClip> &clip() const { return m_clip; }
    bool isMuted() const { return m_muted; }
    bool isClosed() const { return m_closed; }
    qint64 playerEpoch() const { return m_playerEpoch; }
    SessionVideoCompanionDecoders &companionDecoders() { return *m_companions; }
    // Shared with the tile's camera-tile layer, which follows them while it is shown.
    const std::shared_ptr<SessionVideoCompanionDecoders> &sharedCompanionDecoders() const { return m_companions; }
    SessionAudioPlaybackBinding *audioBinding() const { return m_binding.get(); }

    ValueNotifier<SessionVideoStageSnapshot> &lifecycle() override { return m_lifecycle; }
    ValueNotifier<SessionVideoPlayheadSnapshot> &playhead() override { return m_playhead; }
    SessionVideoStageCompanions *companions() override { return m_companions.get(); }
    bool monitoringMuted() const override { return m_muted; }
    double playbackRate() const override { return m_rate; }
    std::optional<SessionVideoDecoderRequest> stageDecoderRequest() const override;
    QCoro::Task<> setStageAudioVolume(double volume) override;
    QCoro::Task<> setStageAudioChannelMix(SessionAudioChannelMix mix) override;
    QCoro::Task<> setExternalAudioEnabled(bool enabled) override;

private:
    void publish();
    QCoro::Task<> applySound();
    void retireSeat();
    static QCoro::Task<> closeBinding(std::unique_ptr<SessionAudioPlaybackBinding> binding,
                                      std::shared_ptr<LapTileBindingSeat> seat);

    QString m_role;
    // The companions listen to both notifiers, so those outlive them.
    ValueNotifier<SessionVideoStageSnapshot> m_lifecycle;
    ValueNotifier<SessionVideoPlayheadSnapshot> m_playhead;
    std::shared_ptr<SessionVideoCompanionDecoders> m_companions;
    std::shared_ptr<LapVideoPlayer> m_player;
    std::shared_ptr<LapVideoPlayerSurface> m_surface;
    Subscription m_playerChanges;
    qint64 m_playerEpoch = 0;
    std::optional<SessionVideoClip> m_clip;
    Mapping m_mapping;
    std::optional<qint64> m_aim;
    bool m_openFailed = false;
    double m_rate = 1.0;
    bool m_closed = false;
    bool m_muted = true;
    bool m_externalAudio = false;
    double m_stageVolume = 0.0;
    SessionAudioChannelMix m_stageMix;
    std::optional<double> m_lastVolume;
    std::optional<SessionAudioChannelMix> m_lastMix;
    // The binding follows the seat, never the stage, so one still closing cannot reach a silenced stage.
    std::shared_ptr<LapTileBindingSeat> m_seat;
    std::unique_ptr<SessionAudioPlaybackBinding> m_binding;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
