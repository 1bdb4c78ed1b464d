#include "apps/desktop/features/media_import/folder_session_audio_match_importer.h"

#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_audio_runtime/data/session_recording_intake.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QFileInfo>

namespace quintrel {

FolderSessionAudioMatchImporter::FolderSessionAudioMatchImporter(FolderMediaImportService &folder, SessionAudioRuntime *runtime)
    : m_folder(folder)
    , m_runtime(runtime)
{
}

QCoro::Task<> FolderSessionAudioMatchImporter::importAudioMatch(bool useInPlace, std::function<bool()> isCancelled,
    AudioImportMatchPtr match, ImportProgressSink onProgress, SessionRecordingSummary session)
{
    if (!m_runtime) {
        AppLog::of(QStringLiteral("desktop.import"))
            .warning(QStringLiteral("Folder audio skipped: this host keeps no session audio."), Json {{"sessionId", session.id}});
        throw SessionAudioException(SessionAudioFailure::unavailable);
    }
    SessionAudioRuntime *runtime = m_runtime;
    auto staging = m_folder.stageAudioMatch(match, isCancelled, onProgress);
    const QList<StagedAudioFile> staged = co_await std::move(staging);
    std::exception_ptr failure;
    try {
        if (onProgress) {
            VideoImportProgress syncing;
            syncing.stage = VideoImportStage::syncing;
            onProgress(syncing);
        }
        SessionAudioRepository &repository = runtime->repository(session);
        co_await repository.load();
        for (const StagedAudioFile &file : staged) {
            // A staged copy is a private temporary file: it is always copied in (and then deleted).
            const bool copy = !useInPlace || file.isTemporaryCopy;
            auto importing = repository.importFile(file.path, copy, isCancelled, QFileInfo(file.path).completeBaseName());
            const QList<SessionAudioTrack> tracks = co_await std::move(importing);
            // Lined up by the recorder's own clock and offered to the day's other sessions.
            SessionRecordingIntake intake(*runtime);
            for (const SessionAudioTrack &track : tracks) {
                auto placing = intake.place(session, track, {}, isCancelled);
                co_await std::move(placing);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await FolderMediaImportService::discardStagedAudio(staged);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quintrel
