#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/video_playback/presentation/session_audio_playback_host.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class SessionVideoDecoderLedger;

// How a clip's own sound plays: as recorded is full volume with the channels untouched.
struct SessionClipSound {
    double volume = 1.0;
    SessionAudioChannelMix mix;

    static SessionClipSound asRecorded() { return {}; }
    bool operator==(const SessionClipSound &) const = default;
};

// The sound settings of one chapter of a clip group; as recorded without a runtime, without an
// explicit mix or without a matching clip-sound track, and when the settings cannot be read.
QCoro::Task<SessionClipSound> resolveSessionClipSound(SessionAudioRuntime *runtime, SessionRecordingSummary session,
                                                      qint64 chapterIndex, QString groupId);

// A stage that knows how far the phone's clock ran behind the footage.
struct SessionAudioPhoneClockLag {
    QString name;
    std::function<qint64()> lagMs;
};

// Plays a session's enabled recordings in step with a stage, in their simplest form: one voice
// per recording on an audio-role player, seeked when it drifts beyond 100 ms of the stage, paused
// and sped with it, silent while the stage is muted. It owns the stage's sound while it lives
// (the stage's clip sound follows the session's clip-sound settings) and admits its voices in
// the stage's decoder ledger beside the camera tiles. Without a lag source the session's
// remembered phone-clock lag is taken off the stage's time. Runs on the UI loop.
class SessionAudioPlaybackBinding {
public:
    static constexpr qint64 kDriftMs = 100;
    using RememberedLag = std::function<qint64(const QString &sessionId)>;

    SessionAudioPlaybackBinding(SessionAudioPlaybackHost &host, SessionAudioRuntime &runtime,
                                SessionRecordingSummary session, std::optional<SessionAudioPhoneClockLag> lag = std::nullopt,
                                RememberedLag rememberedLag = {});
    ~SessionAudioPlaybackBinding();
    SessionAudioPlaybackBinding(const SessionAudioPlaybackBinding &) = delete;
    SessionAudioPlaybackBinding &operator=(const SessionAudioPlaybackBinding &) = delete;

    // Stops following the stage, releases every voice and retires the published status; once.
    QCoro::Task<> close();

    bool isClosed() const { return m_closed; }
    // Enabled recordings whose file is not on this computer, or whose player failed.
    const QSet<QString> &missingTracks() const { return m_missing; }
    // Enabled recordings the decoder ledger did not admit.
    const QSet<QString> &heldTracks() const { return m_held; }
    QStringList voiceTrackIdsForTesting() const;
    // The stage time a voice plays its file at: the stage's time less the lag, plus the track offset.
    qint64 voiceTargetMs(const SessionAudioTrack &track) const;
    ChangeNotifier &changes() { return m_changed; }

private:
    struct Voice {
        SessionAudioTrack track;
        QString path;
        std::shared_ptr<SessionVideoPlayerAdapter> player;
        bool ready = false;
        bool busy = false;
        std::optional<double> volume;
        std::optional<SessionAudioChannelMix> mix;
        double rate = 1.0;
    };
    using VoicePtr = std::shared_ptr<Voice>;

    void reload();
    QCoro::Task<> reloadNow(qint64 generation);
    QCoro::Task<> openVoice(VoicePtr voice);
    void dropVoice(const QString &trackId);
    void follow();
    QCoro::Task<> followLoop();
    QCoro::Task<> followOne(VoicePtr voice);
    void onPlayhead();
    QCoro::Task<> applyClipSound(SessionVideoMappingEntryKey key);
    void applyTileSound();
    void publishStatus();
    qint64 lagMs() const;
    SessionVideoDecoderLedger *ledger() const;

    SessionAudioPlaybackHost &m_host;
    SessionAudioRuntime &m_runtime;
    SessionRecordingSummary m_session;
    std::optional<SessionAudioPhoneClockLag> m_lag;
    RememberedLag m_rememberedLag;
    SessionVideoDecoderLedger *m_ledger = nullptr;
    SessionAudioRepository *m_repository = nullptr;
    SessionAudioPlaybackStatusNotifier *m_status = nullptr;

    std::vector<std::pair<QString, VoicePtr>> m_voices;
    QSet<QString> m_missing;
    QSet<QString> m_held;
    bool m_loadFailed = false;
    bool m_loading = true;
    qint64 m_generation = 0;
    bool m_following = false;
    bool m_followAgain = false;
    std::optional<SessionVideoMappingEntryKey> m_clipKey;
    bool m_closed = false;
    ChangeSignal m_changed;

    Subscription m_lifecycleChanges;
    Subscription m_playheadChanges;
    Subscription m_capacityChanges;
    Subscription m_documentChanges;
    Subscription m_tileChanges;
    // Each clip group's own sound as its camera tile plays it, and what the tiles were last given.
    QMap<QString, SessionClipSound> m_tileSounds;
    QMap<QString, SessionClipSound> m_tileApplied;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
