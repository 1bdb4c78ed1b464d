#pragma once

#include "apps/desktop/features/video/desktop_video_playback.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace quintrel {

// One lap tile's media player, one file per player. open() fails when the file cannot be played.
class LapVideoPlayer {
public:
    virtual ~LapVideoPlayer() = default;
    virtual QCoro::Task<> open(QString path) = 0;
    virtual QCoro::Task<> seek(qint64 positionMs) = 0;
    virtual QCoro::Task<bool> isSettledAt(qint64 positionMs, qint64 toleranceMs) = 0;
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> setRate(double rate) = 0;
    virtual QCoro::Task<> setVolume(double volume) = 0; // 0..100
    virtual QCoro::Task<> setChannelMix(SessionAudioChannelMix mix) = 0;
    virtual QCoro::Task<> dispose() = 0;
    virtual const DesktopVideoPlaybackState &state() const = 0;
    // Where the picture stands now; the last report (state) is a frame and its delivery late.
    virtual qint64 presentPositionMs() const { return state().positionMs; }
    virtual ChangeNotifier &changes() = 0;
    // The desktop player behind it, for drawing; none for fakes.
    virtual MpvVideoPlayback *mpv() { return nullptr; }
};

using LapVideoPlayerFactory = std::function<std::shared_ptr<LapVideoPlayer>()>;

// The engine's desktop player with the stage role and its default buffer.
class MpvLapVideoPlayer final : public LapVideoPlayer {
public:
    explicit MpvLapVideoPlayer(std::unique_ptr<MpvVideoPlayback> player) : m_player(std::move(player)) {}

    QCoro::Task<> open(QString path) override;
    QCoro::Task<> seek(qint64 positionMs) override { return m_player->seek(positionMs); }
    QCoro::Task<bool> isSettledAt(qint64 positionMs, qint64 toleranceMs) override
    {
        return m_player->isSettledAt(positionMs, toleranceMs);
    }
    QCoro::Task<> play() override { return m_player->play(); }
    QCoro::Task<> pause() override { return m_player->pause(); }
    QCoro::Task<> setRate(double rate) override { return m_player->setRate(rate); }
    QCoro::Task<> setVolume(double volume) override { return m_player->setVolume(volume); }
    QCoro::Task<> setChannelMix(SessionAudioChannelMix mix) override { return m_player->setChannelMix(mix); }
    QCoro::Task<> dispose() override { return m_player->dispose(); }
    const DesktopVideoPlaybackState &state() const override { return m_player->state(); }
    qint64 presentPositionMs() const override { return m_player->presentPositionMs(); }
    ChangeNotifier &changes() override { return m_player->changes(); }
    MpvVideoPlayback *mpv() override { return m_player.get(); }

private:
    std::unique_ptr<MpvVideoPlayback> m_player;
};

} // namespace quintrel
