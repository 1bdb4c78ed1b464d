#pragma once

#include "quintrel_core/features/session_audio/domain/session_audio_channel_mix.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

// A separately recorded audio file, or the sound of a linked video clip.
enum class SessionAudioKind { recording, video };

QString sessionAudioKindName(SessionAudioKind kind);
// Throws std::invalid_argument for a name other than the two.
SessionAudioKind sessionAudioKindFromName(const QString &name);
QString toString(SessionAudioKind kind); // "SessionAudioKind.<name>"

enum class SessionAudioFailure { unavailable, unsupported, invalidFile, missingFile, differentFile, cancelled, inUse, version };

QString sessionAudioFailureName(SessionAudioFailure failure);
QString toString(SessionAudioFailure failure); // "SessionAudioFailure.<name>"

class SessionAudioException : public std::runtime_error {
public:
    explicit SessionAudioException(SessionAudioFailure failure);
    SessionAudioFailure failure() const { return m_failure; }

private:
    SessionAudioFailure m_failure;
};

// A value that breaks a session audio format rule ("audio-track", "audio-rate").
class SessionAudioFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A required JSON key that is absent or of the wrong type.
class SessionAudioTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Session audio position t plays the source file at t + offsetUs; the rate is always 1.
struct AudioTimeMapping {
    qint64 offsetUs = 0;

    Json toJson() const;
    // Throws SessionAudioFormatError("audio-rate") for an old "rate" other than 1.
    static AudioTimeMapping fromJson(const Json &json);
};

// Everything a track is built from; the defaults are those of a fresh track.
struct SessionAudioTrackFields {
    QString id;
    QString label;
    QString fingerprint;
    qint64 durationUs = 0;
    SessionAudioKind kind = SessionAudioKind::recording;
    int streamIndex = 0;
    int channels = 2;
    bool enabled = false;
    double gainDb = 0.0;
    double leftGainDb = 0.0;
    double rightGainDb = 0.0;
    bool blendChannels = false;
    bool channelLevelsAuto = false;
    bool leftRumbleCut = false;
    bool rightRumbleCut = false;
    AudioTimeMapping mapping;
    std::optional<QString> syncSource;
    std::optional<qint64> autoOffsetUs;
    std::optional<QString> autoSyncSource;
    std::optional<QString> videoGroupId;
    std::optional<int> videoChapterIndex;
    std::optional<qint64> sourceDurationUs; // full source length when the track uses part of it
    std::optional<qint64> recordingStartedAtMs; // by the recorder's own clock, UTC epoch ms
    std::optional<QString> chainId;
    std::optional<qint64> chainPositionUs;
};

// What a copy replaces; an unset member keeps the old value, so a copy never clears one.
struct SessionAudioTrackChanges {
    std::optional<QString> label;
    std::optional<qint64> durationUs;
    std::optional<bool> enabled;
    std::optional<double> gainDb;
    std::optional<double> leftGainDb;
    std::optional<double> rightGainDb;
    std::optional<bool> blendChannels;
    std::optional<bool> channelLevelsAuto;
    std::optional<bool> leftRumbleCut;
    std::optional<bool> rightRumbleCut;
    std::optional<AudioTimeMapping> mapping;
    std::optional<QString> syncSource;
    std::optional<qint64> autoOffsetUs;
    std::optional<QString> autoSyncSource;
    std::optional<qint64> sourceDurationUs;
    std::optional<qint64> recordingStartedAtMs;
    std::optional<QString> chainId;
    std::optional<qint64> chainPositionUs;
};

// One audio track of a session: which file stream it is (by fingerprint, never by path),
// where it sits on the session timeline and how it sounds. Immutable; tracks have no value
// equality, two tracks are the same only when they are the same object.
class SessionAudioTrack {
public:
    // Throws SessionAudioFormatError("audio-track") when a field is out of range.
    explicit SessionAudioTrack(SessionAudioTrackFields fields);

    const QString &id() const { return m_f.id; }
    const QString &label() const { return m_f.label; }
    const QString &fingerprint() const { return m_f.fingerprint; }
    qint64 durationUs() const { return m_f.durationUs; }
    SessionAudioKind kind() const { return m_f.kind; }
    int streamIndex() const { return m_f.streamIndex; }
    int channels() const { return m_f.channels; }
    bool enabled() const { return m_f.enabled; }
    double gainDb() const { return m_f.gainDb; }
    double leftGainDb() const { return m_f.leftGainDb; }
    double rightGainDb() const { return m_f.rightGainDb; }
    bool blendChannels() const { return m_f.blendChannels; }
    bool channelLevelsAuto() const { return m_f.channelLevelsAuto; }
    bool leftRumbleCut() const { return m_f.leftRumbleCut; }
    bool rightRumbleCut() const { return m_f.rightRumbleCut; }
    const AudioTimeMapping &mapping() const { return m_f.mapping; }
    const std::optional<QString> &syncSource() const { return m_f.syncSource; }
    std::optional<qint64> autoOffsetUs() const { return m_f.autoOffsetUs; }
    const std::optional<QString> &autoSyncSource() const { return m_f.autoSyncSource; }
    const std::optional<QString> &videoGroupId() const { return m_f.videoGroupId; }
    std::optional<int> videoChapterIndex() const { return m_f.videoChapterIndex; }
    std::optional<qint64> sourceDurationUs() const { return m_f.sourceDurationUs; }
    std::optional<qint64> recordingStartedAtMs() const { return m_f.recordingStartedAtMs; }
    const std::optional<QString> &chainId() const { return m_f.chainId; }
    std::optional<qint64> chainPositionUs() const { return m_f.chainPositionUs; }
    const SessionAudioTrackFields &fields() const { return m_f; }

    SessionAudioTrack copyWith(const SessionAudioTrackChanges &changes) const;

    // gainDb is never part of it; consumers apply it as a separate overall gain.
    SessionAudioChannelMix channelMix(bool unityCeiling = false) const;

    Json toJson() const;
    // Throws SessionAudioTypeError, SessionAudioFormatError or std::invalid_argument.
    static SessionAudioTrack fromJson(const Json &json);

private:
    SessionAudioTrackFields m_f;
};

} // namespace quintrel
