#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// A separately recorded audio file, or the sound of a linked video clip.
enum class SessionAudioKind { recording, video };

// Session audio position t plays the source file at t + offsetUs.
struct AudioTimeMapping {
    qint64 offsetUs = 0;
};

// One audio track of a session, as far as media import reads it. Tracks have no value
// equality: two tracks are the same only when they are the same object.
struct SessionAudioTrack {
    QString label; // the source file name for recordings
    qint64 durationUs = 0;
    SessionAudioKind kind = SessionAudioKind::recording;
    AudioTimeMapping mapping;
    std::optional<QString> syncSource; // set once the track is synced to the session
    std::optional<qint64> sourceDurationUs; // full source length when the track uses part of it
    std::optional<qint64> recordingStartedAtMs; // by the recorder's own clock, UTC epoch ms
};

} // namespace quintrel
