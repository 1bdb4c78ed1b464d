#pragma once

// Imports the audio recordings chosen from a granted folder into a session's audio: the files
// are staged through the folder service (used in place where they have a local path) and each
// is imported into the session's recording tracks, copied unless the user chose to use it in
// place. Each recording is then lined up by its recorder's clock, its sound or, against the
// session's activity, its loudness.

#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/session_audio/domain/recording_session_locator.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

class SessionAudioRuntime;

// What the car did over a session (engine revs, road speed, GPS speed), none when unknown.
using SessionActivityLoader = std::function<QCoro::Task<std::vector<SessionActivitySignal>>(SessionRecordingSummary)>;

// Lines up a session's freshly imported recordings (by the recorder's clock, else their sound,
// else their loudness against what the car did) and offers them to the day's other sessions.
// The session's activity is read once, when the first recording is placed.
class ImportedRecordingPlacer {
public:
    ImportedRecordingPlacer(SessionAudioRuntime &runtime, SessionRecordingSummary session, SessionActivityLoader activity);

    QCoro::Task<> place(QList<SessionAudioTrack> tracks, std::function<bool()> isCancelled);

private:
    SessionAudioRuntime &m_runtime;
    SessionRecordingSummary m_session;
    SessionActivityLoader m_loader;
    std::optional<std::vector<SessionActivitySignal>> m_activity;
};

class FolderSessionAudioMatchImporter {
public:
    using ActivityLoader = SessionActivityLoader;

    // runtime: the process's session audio; null on a host that keeps none. activity: empty
    // where no session telemetry can be read, and then no recording is placed by loudness.
    FolderSessionAudioMatchImporter(FolderMediaImportService &folder, SessionAudioRuntime *runtime,
                                    ActivityLoader activity = {});

    // Throws SessionAudioException unavailable without a runtime, and the staging failures of
    // the folder service.
    QCoro::Task<> importAudioMatch(bool useInPlace, std::function<bool()> isCancelled, AudioImportMatchPtr match,
        ImportProgressSink onProgress, SessionRecordingSummary session);

private:
    FolderMediaImportService &m_folder;
    SessionAudioRuntime *m_runtime;
    ActivityLoader m_activity;
};

} // namespace quintrel
