#pragma once

#include "apps/desktop/features/video/desktop_video_playback.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_composition.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"

#include <functional>
#include <memory>

class QWidget;

namespace quintrel {

class DesktopVideoView;

using DesktopVideoPlaybackMaker = std::function<std::unique_ptr<MpvVideoPlayback>()>;

// Makes the desktop players of each role; one per process, shared by the screens.
class DesktopVideoPlayers {
public:
    DesktopVideoPlayers(TimerService &timers, QString videoOutput = QStringLiteral("libmpv"),
                        std::optional<QString> audioOutput = std::nullopt);

    std::unique_ptr<MpvVideoPlayback> make(DesktopPlaybackRole role, std::optional<qint64> bufferSizeBytes = std::nullopt) const;
    DesktopVideoPlaybackMaker stage() const;
    // Camera tiles decode with a small buffer.
    DesktopVideoPlaybackMaker companion() const;
    DesktopVideoPlaybackMaker audio() const;
    DesktopLiveVideoPlayers &live() const { return *m_live; }

private:
    TimerService &m_timers;
    QString m_videoOutput;
    std::optional<QString> m_audioOutput;
    std::shared_ptr<MpvAudioFilterRefusals> m_refusals = std::make_shared<MpvAudioFilterRefusals>();
    std::shared_ptr<DesktopLiveVideoPlayers> m_live = std::make_shared<DesktopLiveVideoPlayers>();
    // How players draw, learnt from the first (players are made on the UI thread).
    std::shared_ptr<MpvVideoDrawing> m_drawing = std::make_shared<MpvVideoDrawing>(MpvVideoDrawing::automatic);
};

// Start-up: the players of the run, before any exists.
std::shared_ptr<DesktopVideoPlayers> installDesktopVideoPlayback(TimerService &timers);

class DesktopSessionVideoRenderSurface final : public SessionVideoRenderSurface {
public:
    explicit DesktopSessionVideoRenderSurface(MpvVideoPlayback &player) : m_player(player) {}
    std::optional<QSize> rawSize() const override { return m_player.state().size; }
    ChangeNotifier &changes() override { return m_player.changes(); }
    MpvVideoPlayback &player() const { return m_player; }
    // A view that shows this player's picture; the caller owns it.
    DesktopVideoView *buildSurface(QWidget *parent) const;

private:
    MpvVideoPlayback &m_player;
};

// The desktop player as the playback engine drives it.
class DesktopSessionVideoPlayerAdapter final : public SessionVideoPlayerAdapter, public SessionVideoPlayerRate {
public:
    using Opener = std::function<QCoro::Task<>(MpvVideoPlayback &)>;

    DesktopSessionVideoPlayerAdapter(std::unique_ptr<MpvVideoPlayback> player, Opener opener);
    static std::shared_ptr<DesktopSessionVideoPlayerAdapter> forFile(const SessionVideoFileIdentity &file,
                                                                    const DesktopVideoPlaybackMaker &maker);
    // The windows' files in order, each played whole, as one video.
    static std::shared_ptr<DesktopSessionVideoPlayerAdapter> forComposition(
        const SessionVideoStageComposition &composition, const DesktopVideoPlaybackMaker &maker);

    QCoro::Task<> initialize() override;
    QCoro::Task<> play() override;
    QCoro::Task<> pause() override { return m_player->pause(); }
    QCoro::Task<> seekTo(qint64 positionMs) override;
    QCoro::Task<> setVolume(double volume) override;
    QCoro::Task<> setChannelMix(SessionAudioChannelMix mix) override { return m_player->setChannelMix(mix); }
    QCoro::Task<> setPlaybackSpeed(double rate) override { return m_player->setRate(rate); }
    QCoro::Task<> dispose() override { return m_player->dispose(); }

    qint64 positionMs() const override { return m_player->state().positionMs; }
    qint64 durationMs() const override { return m_player->state().durationMs; }
    bool isInitialized() const override { return m_player->state().isReady; }
    bool isPlaying() const override { return m_player->state().isPlaying; }
    bool hasError() const override { return m_player->state().hasError; }
    bool isSeeking() const override { return m_player->state().isSeeking; }
    bool isCompleted() const override;
    Json diagnosticFormatFields() const override;
    std::shared_ptr<SessionVideoRenderSurface> renderSurface() override;
    ChangeNotifier &changes() override { return m_player->changes(); }
    MpvVideoPlayback &player() const { return *m_player; }

private:
    std::unique_ptr<MpvVideoPlayback> m_player;
    Opener m_opener;
    std::shared_ptr<DesktopSessionVideoRenderSurface> m_surface;
    // Opened and neither moved nor played since: the player stands at the file's start.
    bool m_atOpenedStart = false;
};

SessionVideoFilePlayerFactory desktopSessionVideoPlayerFactory(DesktopVideoPlaybackMaker maker);
SessionVideoCompositionPlayerFactory desktopSessionVideoCompositionPlayerFactory(DesktopVideoPlaybackMaker maker);
// Clip sounds of session audio: audio-role players; the factory keeps the run's players alive.
SessionVideoFilePlayerFactory desktopClipSoundPlayerFactory(std::shared_ptr<DesktopVideoPlayers> players);

} // namespace quintrel
