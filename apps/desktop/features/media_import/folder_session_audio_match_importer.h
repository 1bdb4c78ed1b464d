#pragma once

// Imports the audio recordings chosen from a granted folder into a session's audio: the files
// are staged through the folder service (used in place where they have a local path) and each
// is imported into the session's recording tracks, copied unless the user chose to use it in
// place. The recordings are not aligned to the video here.

#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

class SessionAudioRuntime;

class FolderSessionAudioMatchImporter {
public:
    // runtime: the process's session audio; null on a host that keeps none.
    FolderSessionAudioMatchImporter(FolderMediaImportService &folder, SessionAudioRuntime *runtime);

    // Throws SessionAudioException unavailable without a runtime, and the staging failures of
    // the folder service.
    QCoro::Task<> importAudioMatch(bool useInPlace, std::function<bool()> isCancelled, AudioImportMatchPtr match,
        ImportProgressSink onProgress, SessionRecordingSummary session);

private:
    FolderMediaImportService &m_folder;
    SessionAudioRuntime *m_runtime;
};

} // namespace quintrel
