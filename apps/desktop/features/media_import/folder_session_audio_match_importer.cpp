/*
 * Brings staged folder recordings into a session's audio and then lines each one up. The importer
 * stages the match through the folder service, imports the staged files one by one into the
 * session's repository and hands the resulting tracks to a placer made for that run. The placer
 * keeps the session's activity between calls, so several files share one read of it. Staged files
 * are discarded on success and on failure alike, before an error goes on to the caller.
 */
#include "apps/desktop/features/media_import/folder_session_audio_match_importer.h"

#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_audio_runtime/data/session_recording_intake.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QFileInfo>

namespace quintrel {

ImportedRecordingPlacer::ImportedRecordingPlacer(SessionAudioRuntime &runtime, SessionRecordingSummary session,
                                                 SessionActivityLoader activity)
    : m_runtime(runtime)
    , m_session(std::move(session))
    , m_loader(std::move(activity))
{
}

QCoro::Task<> ImportedRecordingPlacer::place(QList<SessionAudioTrack> tracks, std::function<bool()> isCancelled)
{
    SessionRecordingIntake intake(m_runtime);
    for (const SessionAudioTrack &track : tracks) {
        // An engaged optional means the read was tried, even if it gave nothing, so later tracks
        // and later calls skip it. Without a loader the optional stays unset.
        if (m_loader && !m_activity) {
            try {
                auto loading = m_loader(m_session);
                m_activity = co_await std::move(loading);
            } catch (const std::exception &e) {
                // An empty list marks the failed read as done: the next track does not repeat it,
                // and placing goes on without activity.
                m_activity.emplace();
                AppLog::of(QStringLiteral("desktop.import"))
                    .warning(QStringLiteral("Session activity not read; recordings are not placed by loudness."),
                        Json {{"sessionId", m_session.id}, {"error", e.what()}});
            }
        }
        // Stays an empty function when there is no activity to compare with.
        SessionRecordingIntake::ActivitySignals signalsOf;
        if (m_activity && !m_activity->empty())
            signalsOf = [traces = *m_activity] { return traces; };
        auto placing = intake.place(m_session, track, signalsOf, isCancelled);
        co_await std::move(placing);
    }
}

FolderSessionAudioMatchImporter::FolderSessionAudioMatchImporter(FolderMediaImportService &folder, SessionAudioRuntime *runtime,
                                                                 ActivityLoader activity)
    : m_folder(folder)
    , m_runtime(runtime)
    , m_activity(std::move(activity))
{
}

QCoro::Task<> FolderSessionAudioMatchImporter::importAudioMatch(bool useInPlace, std::function<bool()> isCancelled,
    AudioImportMatchPtr match, ImportProgressSink onProgress, SessionRecordingSummary session)
{
    // Checked before staging, so this throw leaves no staged files behind.
    if (!m_runtime) {
        AppLog::of(QStringLiteral("desktop.import"))
            .warning(QStringLiteral("Folder audio skipped: this host keeps no session audio."), Json {{"sessionId", session.id}});
        throw SessionAudioException(SessionAudioFailure::unavailable);
    }
    // Both members are copied before the first suspension; nothing after it reads this object.
    SessionAudioRuntime *runtime = m_runtime;
    const ActivityLoader activityLoader = m_activity;
    auto staging = m_folder.stageAudioMatch(match, isCancelled, onProgress);
    const QList<StagedAudioFile> staged = co_await std::move(staging);
    // A catch block cannot co_await, so the exception is kept here until the staged files are
    // discarded, then rethrown.
    std::exception_ptr failure;
    try {
        if (onProgress) {
            VideoImportProgress syncing;
            syncing.stage = VideoImportStage::syncing;
            onProgress(syncing);
        }
        SessionAudioRepository &repository = runtime->repository(session);
        co_await repository.load();
        ImportedRecordingPlacer placer(*runtime, session, activityLoader);
        for (const StagedAudioFile &file : staged) {
            // A staged copy is a private temporary file: it is always copied in (and then deleted).
            const bool copy = !useInPlace || file.isTemporaryCopy;
            auto importing = repository.importFile(file.path, copy, isCancelled, QFileInfo(file.path).completeBaseName());
            const QList<SessionAudioTrack> tracks = co_await std::move(importing);
            auto placing = placer.place(tracks, isCancelled);
            co_await std::move(placing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await FolderMediaImportService::discardStagedAudio(staged);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quintrel
