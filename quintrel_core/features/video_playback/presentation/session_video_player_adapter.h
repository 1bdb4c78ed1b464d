#pragma once

#include "quintrel_core/features/session_audio/domain/session_audio_channel_mix.h"
#include "quintrel_core/features/video_playback/domain/session_video_file_identity.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QSize>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class SessionVideoStageComposition;

// A notifier that its owner fires by hand.
class ChangeSignal final : public ChangeNotifier {
public:
    void notify() { notifyListeners(); }
};

// What a screen needs to draw a player's picture; the desktop side adds the view itself.
class SessionVideoRenderSurface {
public:
    virtual ~SessionVideoRenderSurface() = default;
    virtual std::optional<QSize> rawSize() const = 0;
    virtual ChangeNotifier &changes() = 0;
};

// A platform video player as the engine drives it. changes() fires on every state change.
class SessionVideoPlayerAdapter {
public:
    virtual ~SessionVideoPlayerAdapter() = default;

    // Opens the media; a media that cannot be opened fails here or reports hasError later.
    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> seekTo(qint64 positionMs) = 0;
    virtual QCoro::Task<> setVolume(double volume) = 0;
    virtual QCoro::Task<> setChannelMix(SessionAudioChannelMix mix) = 0;
    virtual QCoro::Task<> dispose() = 0;

    virtual qint64 positionMs() const = 0;
    virtual qint64 durationMs() const = 0;
    virtual bool isInitialized() const = 0;
    virtual bool isPlaying() const = 0;
    virtual bool hasError() const = 0;
    // A seek was sent and the player has not landed from it yet; players that cannot tell, never.
    virtual bool isSeeking() const { return false; }
    // Ready, not playing, and either reported completion or at or past a positive duration.
    virtual bool isCompleted() const = 0;
    virtual Json diagnosticFormatFields() const = 0;
    // Created on first use, then fixed for the adapter's life.
    virtual std::shared_ptr<SessionVideoRenderSurface> renderSurface() = 0;
    virtual ChangeNotifier &changes() = 0;
};

// A player whose speed can change.
class SessionVideoPlayerRate {
public:
    virtual ~SessionVideoPlayerRate() = default;
    virtual QCoro::Task<> setPlaybackSpeed(double rate) = 0;
};

using SessionVideoFilePlayerFactory =
    std::function<std::shared_ptr<SessionVideoPlayerAdapter>(const SessionVideoFileIdentity &file)>;
using SessionVideoCompositionPlayerFactory =
    std::function<std::shared_ptr<SessionVideoPlayerAdapter>(const SessionVideoStageComposition &composition)>;

} // namespace quintrel
