#pragma once

// Ways back to footage that was linked where it lay: copying it into the session's managed
// storage (so it plays without the drive), and relinking clips whose files moved into a folder
// the user granted. Both hold the session's mutation lease from the first read to the last write
// and leave the stored clip list untouched unless the save succeeds.

#include "quintrel_core/features/media_import/domain/video_import_progress.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class FileSessionVideoLinkStore;
class FolderMediaImportService;
class PhoneStorageUsageProvider;
class UsbVolumeStorage;

using LinkedFilePathResolver = std::function<QCoro::Task<std::optional<QString>>(QString storedPath)>;

class FolderFootageRecovery {
public:
    FolderFootageRecovery(FileSessionVideoLinkStore &linkStore, UsbVolumeStorage &volumes,
        PhoneStorageUsageProvider &storageUsage);

    // Copies the external clips of the groups (all external clips when absent) into managed
    // storage and points them at the copies; answers the saved clip list (the loaded one when
    // nothing was selected).
    QCoro::Task<QList<SessionVideoSegment>> makeExternalVideoAvailableOffline(
        std::optional<QSet<QString>> groupIds, std::function<bool()> isCancelled,
        std::function<void(VideoImportProgress)> onProgress, LinkedFilePathResolver resolvePath,
        SessionRecordingSummary session);

    // Finds each unavailable clip's file in the granted folder by name, folder and size and
    // points the clip at it. Throws FolderLinkedVideoNotFoundException when nothing was relinked.
    QCoro::Task<QList<SessionVideoSegment>> relinkExternalVideo(
        SessionRecordingSummary session, QSet<QString> unavailablePaths);

    // Inside the support folder's sessions/ tree: another session's managed copies, which go
    // when that session is deleted, so no link of this session may point there.
    static bool isInsideSessionsTree(const QString &supportFolder, const QString &path);

private:
    // A fresh folder service over the same storage, for its listing, reclaim and space checks.
    std::shared_ptr<FolderMediaImportService> folderService() const;

    FileSessionVideoLinkStore &m_linkStore;
    UsbVolumeStorage &m_volumes;
    PhoneStorageUsageProvider &m_storageUsage;
};

} // namespace quintrel
