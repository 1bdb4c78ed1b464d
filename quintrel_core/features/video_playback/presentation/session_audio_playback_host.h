#pragma once

#include "quintrel_core/features/session_audio/domain/session_audio_channel_mix.h"
#include "quintrel_core/features/video_playback/domain/session_video_decoder_budget.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"

#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>

#include <optional>

namespace quintrel {

class SessionAudioPlaybackHost;
class SessionVideoDecoderLedger;

// The companion decoders of a stage as the stage itself drives them.
class SessionVideoStageCompanions {
public:
    virtual ~SessionVideoStageCompanions() = default;
    virtual void attach(SessionAudioPlaybackHost &host) = 0;
    virtual QCoro::Task<> releaseAll(QString reason) = 0;
    virtual QCoro::Task<> close() = 0;
    virtual void dispose() = 0;
    // Tiles and audio voices of the stage share it.
    virtual SessionVideoDecoderLedger &ledger() = 0;
    // The tiles' own clip sound, which the session audio binding sets per tile (clip group) key.
    virtual QSet<QString> openKeys() const = 0;
    virtual QCoro::Task<> setVolume(QString key, double volume) = 0;
    virtual QCoro::Task<> setChannelMix(QString key, SessionAudioChannelMix mix) = 0;
    // Called whenever a tile opens, fails or goes.
    virtual Subscription onTilesChanged(std::function<void()> listener) = 0;
};

// A stage as the session audio voices and the companion decoders follow it. The voices treat
// the stage as playing exactly when lifecycle shows ready with playing set.
class SessionAudioPlaybackHost {
public:
    virtual ~SessionAudioPlaybackHost() = default;
    virtual ValueNotifier<SessionVideoStageSnapshot> &lifecycle() = 0;
    virtual ValueNotifier<SessionVideoPlayheadSnapshot> &playhead() = 0;
    virtual SessionVideoStageCompanions *companions() = 0;
    virtual bool monitoringMuted() const = 0;
    virtual double playbackRate() const = 0;
    // A paused seek of the stage whose picture is not shown yet, numbered from 1 up; 0 when none.
    // Companions start their own seeks once it shows, so the stage's picture comes first. None:
    // a stage that never tells.
    virtual ValueNotifier<quint64> *pausedSeekInFlight() { return nullptr; }
    virtual std::optional<SessionVideoDecoderRequest> stageDecoderRequest() const = 0;
    // Level (clamped to 0..1) and mix of the stage's own sound while external audio is enabled.
    virtual QCoro::Task<> setStageAudioVolume(double volume) = 0;
    virtual QCoro::Task<> setStageAudioChannelMix(SessionAudioChannelMix mix) = 0;
    // Whether the session audio voices own the stage's sound.
    virtual QCoro::Task<> setExternalAudioEnabled(bool enabled) = 0;
};

} // namespace quintrel
