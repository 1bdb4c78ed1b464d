#pragma once

#include "quintrel_core/features/folder_media/data/manual_video_importer.h"
#include "quintrel_core/features/media_import/domain/video_import_progress.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace quintrel {

class FileSessionVideoLinkStore;
class Mp4VideoMetadataProbe;
class PhoneStorageUsageProvider;
class UsbVolumeStorage;
struct SessionVideoDownloadDestination;

// Copies video files the user picked into the session's managed storage ("imported"), probes
// the copies and places them. The session's mutation lease is taken here and handed to the
// caller with the placed clips; any failure first removes every file this run made.
class ManualVideoImportService {
public:
    static constexpr auto kFolder = "imported";

    // files: copies with progress and the regular-file check; storageUsage: the free space of
    // the support folder.
    ManualVideoImportService(FileSessionVideoLinkStore &linkStore, std::shared_ptr<const Mp4VideoMetadataProbe> probe,
        ManualVideoImporter importer, UsbVolumeStorage &files, PhoneStorageUsageProvider &storageUsage);

    // usedNames: the source file names of the session's current clips. Progress is optional;
    // its bytes count over all picked files. Throws InsufficientVideoImportStorageError,
    // ManualVideoImportException, SessionVideoDeletionPendingError or the copy's failure.
    QCoro::Task<ManualVideoImportResult> prepareImports(QSet<QString> usedNames, SessionRecordingSummary session,
        QStringList paths, std::function<void(VideoImportProgress)> onProgress = {});

private:
    QCoro::Task<> placeInto(QString source, SessionVideoDownloadDestination destination, qint64 length,
        std::function<void(qint64)> onCopied);
    QCoro::Task<> rollBack(QList<SessionVideoDownloadDestination> planned, QString errorType);

    FileSessionVideoLinkStore &m_linkStore;
    std::shared_ptr<const Mp4VideoMetadataProbe> m_probe;
    ManualVideoImporter m_importer;
    UsbVolumeStorage &m_files;
    PhoneStorageUsageProvider &m_storageUsage;
};

} // namespace quintrel
