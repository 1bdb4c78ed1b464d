#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio/domain/recording_session_locator.h"
#include "quintrel_core/features/session_audio/domain/session_audio_decoder.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/data/clip_sound_match_detector.h"
#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

class SessionAudioRuntime;

// What lining a recording up found, for the caller's status.
enum class SessionRecordingPlacement { recordingClock, soundMatch, loudness, unplaced };

// One synced clip's sound as a witness for the sound match: its file (the clip's first sound
// stream), where its own time lies (own position = session time + offsetMs) and its length.
struct SessionSyncedClipSound {
    QString label;
    QString path;
    qint64 offsetMs = 0;
    qint64 durationMs = 0;
    bool operator==(const SessionSyncedClipSound &) const = default;
};

// The chapters of clips synced by a measurement or by hand that have a file here, each placed as
// its clip sound plays; estimated clips are no witness.
QList<SessionSyncedClipSound> sessionSyncedClipSounds(const QList<SessionVideoSegment> &clips,
                                                      const SessionVideoAlignment &alignment);

// A file's own sound from a start (ms, its own time) for a length (ms), as the sound match reads
// it: 8 kHz mono (the two channels averaged), zero where nothing was decoded, read in 10 s
// pieces; none once cancelled or when a piece cannot be decoded.
ClipSoundLoader sessionAudioSoundMatchLoader(std::shared_ptr<SessionAudioDecoder> decoder, QString path,
                                             int streamIndex, std::function<bool()> isCancelled);

// What a recording's own clock says of this session.
struct SessionRecordingClockStart {
    bool hasClock = false; // the file carries a recorder clock at all
    std::optional<qint64> startMs; // UTC ms of its start, when that clock falls on this session
    bool precise = false;
    bool operator==(const SessionRecordingClockStart &) const = default;
};

// Where the recording's loudness puts the session, against the car's activity.
struct SessionRecordingLoudnessPlaces {
    std::optional<VideoAutoSyncUnavailableReason> unavailable; // noSpeedOrRevs or shortRecording
    std::optional<qint64> placedMs; // only when confident
    std::vector<qint64> seedsMs; // the best places, confident or not
    bool operator==(const SessionRecordingLoudnessPlaces &) const = default;
};

// What the sound the recording shares with the session's placed recordings and synced clips says.
struct SessionRecordingSoundMatch {
    qsizetype references = 0; // none: nothing lined up to compare with
    std::optional<qint64> offsetMs;
    ClipSoundMatchConfidence confidence = ClipSoundMatchConfidence::none;
    bool operator==(const SessionRecordingSoundMatch &) const = default;
};

// A session's recordings once they are in its audio document: lined up by the recorder's own
// clock when its WAV header carries one that falls on this session, else by its sound against
// the session's recordings already lined up and its synced clips, else by loudness against the car's activity
// (whose best places also seed the sound match), and entered in the owner's recording library so that other sessions of
// the day are offered them. Runs on the UI loop; header reads and the locator run on workers.
class SessionRecordingIntake {
public:
    // The session's activity signals (engine rpm, road speed, GPS speed, in that order).
    using ActivitySignals = std::function<std::vector<SessionActivitySignal>()>;
    // The session's synced clips as they stand, for the sound match; none offers no clip.
    using SyncedClips = std::function<QList<SessionSyncedClipSound>(const SessionRecordingSummary &)>;

    explicit SessionRecordingIntake(SessionAudioRuntime &runtime, SyncedClips syncedClips = {});

    // The recording's WAV clock placed on the session's day; no start for a file without a
    // clock, or one whose clock never overlaps the session (both logged).
    static QCoro::Task<SessionRecordingClockStart> readClockStart(QString path, qint64 durationUs,
                                                                  SessionRecordingSummary session);

    // Lines up one freshly imported recording track, turns it on once placed (an unplaced one
    // stays off) and notes it in the library.
    // Tracks of other kinds, and recordings already lined up, are only noted. Failures of the library are logged, not thrown.
    QCoro::Task<SessionRecordingPlacement> place(SessionRecordingSummary session, SessionAudioTrack track,
                                                 ActivitySignals activity, std::function<bool()> isCancelled);

    // Enters a recording track of the session (after an import or an alignment) in the library.
    QCoro::Task<> note(SessionRecordingSummary session, SessionAudioTrack track);

    // The locator over the recording's loudness envelope (built and kept when missing). Only a
    // recording that runs longer than its session is placed this way.
    QCoro::Task<SessionRecordingLoudnessPlaces> loudnessPlaces(SessionRecordingSummary session, SessionAudioTrack track,
                                                               QString path, ActivitySignals activity,
                                                               std::function<bool()> isCancelled);

    // The sound match around the seeds, or over the whole recording.
    QCoro::Task<SessionRecordingSoundMatch> soundMatch(SessionRecordingSummary session, SessionAudioTrack track,
                                                       QString path, std::vector<qint64> seeds, bool searchWholeFile,
                                                       std::function<bool()> isCancelled);

private:
    SessionAudioRuntime &m_runtime;
    SyncedClips m_syncedClips;
};

// The key of a track's loudness envelope in the runtime's store, shared with the waveform.
QString sessionRecordingEnvelopeKey(const SessionAudioTrack &track);

} // namespace quintrel
