/*
 * Measures and vets the picked paths, then copies the accepted ones one after another to partial
 * files, renames each into place, probes the copy and hands the sorted clips to the importer for
 * placement. Free space is checked for the whole batch before the lease is taken, and again for
 * each file just before its copy. Paths and measurements are matched by index through the whole
 * run. A failure while copying, probing or placing goes through rollBack, then the lease release,
 * then the rethrow, in that order.
 */
#include "quintrel_core/features/folder_media/data/manual_video_import_service.h"

#include "quintrel_core/features/folder_media/data/regular_file_access.h"
#include "quintrel_core/features/folder_media/domain/usb_volume_storage.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_container_check.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unistd.h>

namespace quintrel {

namespace {

AppLogger &manualLog() { return AppLog::of(QStringLiteral("manual_video_import")); }

// A set fault always comes with a length, so a caller can tell a refused file (length and fault)
// from one that is gone (no length).
struct PickedFile {
    // none when the path is not a regular file now
    std::optional<qint64> length;
    VideoContainerFault fault = VideoContainerFault::none;
};

// Each path's length and container check, opened without blocking, so a FIFO or device among
// the picks is never waited on.
QList<PickedFile> pickedFilesAt(const QStringList &paths)
{
    // One entry is appended per path, even for a path that can't be opened, so callers may index
    // this list and the path list with the same number.
    QList<PickedFile> picked;
    picked.reserve(paths.size());
    for (const QString &path : paths) {
        RegularFileOpen open = openRegularFileForReading(path);
        PickedFile file;
        if (open.fd.isOpen()) {
            file.length = open.sizeBytes;
            QFile device;
            // The descriptor belongs to open.fd; without DontCloseHandle the QFile would close it
            // as well. A descriptor QFile can't wrap is filed as notVideo, so the pick is refused
            // instead of being copied unchecked.
            if (device.open(open.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
                file.fault = videoContainerFaultOf(device, open.sizeBytes);
            else
                file.fault = VideoContainerFault::notVideo;
        }
        picked.append(file);
    }
    return picked;
}

const char *faultName(VideoContainerFault fault)
{
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when a fault is added.
    switch (fault) {
    case VideoContainerFault::none:
        break;
    case VideoContainerFault::empty:
        return "empty";
    case VideoContainerFault::notVideo:
        return "notVideo";
    case VideoContainerFault::truncated:
        return "truncated";
    }
    return "none";
}

QString pickedFileName(const QString &path)
{
    // Both separators count, and the later one wins: "a/b\c.mp4" gives "c.mp4". With no separator
    // both searches return -1, so mid(0) keeps the whole string.
    return path.mid(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1);
}

struct RolledBackFiles {
    int finals = 0;
    int partials = 0;
    int failures = 0;
};

// Removes a path when it is there; a failure is counted, never raised.
void removeRolledBack(const QString &path, int &removed, int &failures)
{
    // ENOENT counts as neither removed nor failed, because a planned file may not have been
    // created yet when the run stops.
    const QByteArray encoded = QFile::encodeName(path);
    if (::unlink(encoded.constData()) == 0)
        ++removed;
    else if (errno != ENOENT)
        ++failures;
}

} // namespace

// The link store, file access and storage usage are held by reference and must outlive this
// service. The coroutines reach them through this after each suspension, so the service itself
// must stay alive until its tasks finish.
ManualVideoImportService::ManualVideoImportService(FileSessionVideoLinkStore &linkStore,
    std::shared_ptr<const Mp4VideoMetadataProbe> probe, ManualVideoImporter importer, UsbVolumeStorage &files,
    PhoneStorageUsageProvider &storageUsage)
    : m_linkStore(linkStore)
    , m_probe(std::move(probe))
    , m_importer(importer)
    , m_files(files)
    , m_storageUsage(storageUsage)
{
}

// Arguments are taken by value so that they live in the coroutine frame; references could dangle
// once the caller moves on at the first suspension.
QCoro::Task<ManualVideoImportResult> ManualVideoImportService::prepareImports(QSet<QString> usedNames,
    SessionRecordingSummary session, QStringList paths, std::function<void(VideoImportProgress)> onProgress)
{
    const QString key = session.storageKey();
    const QString folder = QString::fromLatin1(kFolder);
    auto measure = [paths] { return pickedFilesAt(paths); };
    const QList<PickedFile> picked = co_await runOnWorker(std::move(measure));
    // A file that is no video is refused before anything is copied: it takes no room and
    // never joins the session's clips.
    QStringList unreadable;
    // Sums the accepted picks only. It is both the space asked for up front and the fixed progress
    // total, so refused or vanished picks don't inflate either.
    qint64 existingBytes = 0;
    for (qsizetype i = 0; i < picked.size(); ++i) {
        if (!picked[i].length)
            continue;
        if (picked[i].fault != VideoContainerFault::none) {
            unreadable.append(pickedFileName(paths[i]));
            manualLog().warning(QStringLiteral("Picked file is not a readable video; refused"),
                Json {{"sessionId", session.id}, {"fault", faultName(picked[i].fault)}, {"sizeBytes", *picked[i].length}});
            continue;
        }
        existingBytes += *picked[i].length;
    }
    VideoImportStorageGuard guard(m_storageUsage);
    // Runs before the lease is taken and before anything is planned, so a shortage here leaves
    // nothing to undo.
    co_await guard.ensureAvailable(existingBytes);

    const SessionVideoMutationLease lease = co_await m_linkStore.beginMutationLease(key);
    const VideoImportStorage storage(m_linkStore.rootFolder());
    // Holds path identities rather than names, so names already used by the session's clips are
    // compared as the store would place them in this folder.
    QSet<QString> taken;
    for (const QString &name : usedNames)
        taken.insert(m_linkStore.managedPathIdentity(storage.managedFileFor(name, folder, key)));

    QList<SessionVideoDownloadDestination> planned;
    // A coroutine can't co_await inside a catch handler. The exception is therefore stored here,
    // and the awaited cleanup runs after the try block has ended.
    std::exception_ptr failure;
    QString failureType;
    ManualVideoImportResult result;
    try {
        QList<std::pair<ImportedClipInput, int>> inputs;
        qint64 bytesBefore = 0;
        const int fileCount = int(paths.size());
        for (int i = 0; i < fileCount; ++i) {
            if (!picked[i].length) {
                manualLog().warning(QStringLiteral("Picked video file no longer exists"), Json {{"sessionId", session.id}});
                continue;
            }
            if (picked[i].fault != VideoContainerFault::none)
                continue;
            // Looked at again at its turn: a pick may go while the ones before it copy.
            auto measureNow = [path = paths[i]] { return pickedFilesAt({path}).front().length; };
            const std::optional<qint64> current = co_await runOnWorker(std::move(measureNow));
            if (!current) {
                manualLog().warning(QStringLiteral("Picked video file no longer exists"), Json {{"sessionId", session.id}});
                continue;
            }
            const qint64 length = *current;
            manualLog().debug(
                QStringLiteral("Copying imported video into session"), Json {{"sessionId", session.id}, {"sizeBytes", length}});
            const UniqueSessionVideoDestination chosen
                = m_linkStore.uniqueDestinationFor(lease, pickedFileName(paths[i]), folder, key, taken);
            // Planned before the copy starts, so that rollBack also covers a file that fails
            // halfway.
            planned.append(chosen.destination);
            std::function<void(qint64)> onCopied;
            if (onProgress) {
                // bytesBefore is captured by value and holds the lengths of the files already
                // finished. With picks of 100 and 50 bytes, 20 bytes into the second reports 120
                // of 150. fileIndex counts from 1 over all picks, so skipped ones leave gaps in
                // the numbering.
                onCopied = [onProgress, i, fileCount, bytesBefore, existingBytes](qint64 copied) {
                    VideoImportProgress progress;
                    progress.stage = VideoImportStage::downloading;
                    progress.fileIndex = i + 1;
                    progress.fileCount = fileCount;
                    progress.bytesDone = bytesBefore + copied;
                    if (existingBytes > 0)
                        progress.totalBytes = existingBytes;
                    onProgress(progress);
                };
            }
            co_await placeInto(paths[i], chosen.destination, length, std::move(onCopied));
            bytesBefore += length;
            manualLog().debug(QStringLiteral("Stored imported video; probing metadata"), Json {{"sessionId", session.id}});
            // Probes the stored copy, not the source, so a source that disappears after the copy
            // does no harm.
            const VideoFileMetadata metadata = co_await m_probe->probe(chosen.destination.file);
            manualLog().debug(QStringLiteral("Imported video file into session"),
                Json {{"sessionId", session.id}, {"hasCreationTime", metadata.creationTimeMs.has_value()},
                    {"durationMs", metadata.durationUs ? Json(*metadata.durationUs / 1000) : Json(nullptr)}});
            inputs.append(std::make_pair(ImportedClipInput {chosen.destination.file, chosen.fileName, metadata}, i));
        }
        // Thrown inside the try on purpose: even with nothing planned, the lease has to be
        // released on the way out.
        if (inputs.isEmpty())
            throw ManualVideoImportException(QStringLiteral("None of the selected videos could be imported."), unreadable);
        // Clips with a creation time come first, oldest first; the rest follow by name, path and
        // pick order. Times of none, 500 and 200 end up as 200, 500, none. The importer anchors
        // its timeline on the first group it builds from this list, so the order affects placement
        // as well as display.
        std::stable_sort(inputs.begin(), inputs.end(), [](const auto &a, const auto &b) {
            const auto &ca = a.first.metadata.creationTimeMs;
            const auto &cb = b.first.metadata.creationTimeMs;
            if (ca.has_value() != cb.has_value())
                return ca.has_value();
            if (ca && *ca != *cb)
                return *ca < *cb;
            if (a.first.fileName != b.first.fileName)
                return a.first.fileName < b.first.fileName;
            if (a.first.path != b.first.path)
                return a.first.path < b.first.path;
            return a.second < b.second;
        });
        QList<ImportedClipInput> ordered;
        for (const auto &entry : inputs)
            ordered.append(entry.first);
        result = m_importer.placeImportedClips(ordered, session);
        manualLog().debug(QStringLiteral("Prepared imported video placement"),
            Json {{"sessionId", session.id}, {"clipCount", result.segments.size()},
                {"initialSyncOffsetMs", result.initialSyncOffsetMs}});
    } catch (...) {
        failure = std::current_exception();
        // Has to be read inside the handler, while the exception is still the current one.
        failureType = ErrorInfo::current().typeName;
    }
    if (failure) {
        // Files are removed while the lease is still held; releasing it first would let another
        // change to the session's videos begin while these files are still being deleted.
        co_await rollBack(planned, failureType);
        co_await m_linkStore.releaseMutationLease(lease);
        std::rethrow_exception(failure);
    }
    result.lease = lease;
    result.unreadableFiles = unreadable;
    co_return result;
}

QCoro::Task<> ManualVideoImportService::placeInto(
    QString source, SessionVideoDownloadDestination destination, qint64 length, std::function<void(qint64)> onCopied)
{
    // Leftovers of an earlier partial file go before the storage check, so the space they held can
    // count as free.
    auto prepare = [destination] {
        QDir().mkpath(QFileInfo(destination.file).absolutePath());
        ::unlink(QFile::encodeName(destination.partialFile).constData());
    };
    co_await runOnWorker(std::move(prepare));
    VideoImportStorageGuard guard(m_storageUsage);
    // Checked again per file because earlier copies, or other apps, may have used space since the
    // batch check. It stands outside the try: nothing has been written yet, so there is no partial
    // file to discard.
    co_await guard.ensureAvailable(length);

    std::exception_ptr failure;
    try {
        auto copying = m_files.copyLocalFile(source, destination.partialFile, [] { return false; },
            [onCopied](UsbCopyProgress progress) {
                if (onCopied)
                    onCopied(progress.bytesCopied);
            });
        co_await std::move(copying);
        // Renamed over the final file in one step: the saved list never names a missing file.
        auto publish = [destination]() -> int {
            // errno belongs to the thread that made the call, so it is read here on the worker and
            // returned as a value; read after the co_await it could be another thread's.
            const int renamed = std::rename(QFile::encodeName(destination.partialFile).constData(),
                QFile::encodeName(destination.file).constData());
            return renamed == 0 ? 0 : errno;
        };
        const int renameError = co_await runOnWorker(std::move(publish));
        if (renameError != 0)
            throw std::system_error(renameError, std::generic_category(), "Could not move the imported video into place");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Only the partial file is dropped here. The final path is left to rollBack, which has it in
    // its planned list.
    auto discard = [partial = destination.partialFile] { ::unlink(QFile::encodeName(partial).constData()); };
    co_await runOnWorker(std::move(discard));
    // Starts as the original failure, so that one is still reported if the mapping call returns
    // without throwing.
    std::exception_ptr mapped = failure;
    try {
        co_await guard.rethrowMappedFailure(failure, length);
    } catch (...) {
        mapped = std::current_exception();
    }
    // Rethrown locally just to find its type: a storage shortage gets a log entry with its
    // numbers, anything else is swallowed here, and both leave through the rethrow at the end.
    try {
        std::rethrow_exception(mapped);
    } catch (const InsufficientVideoImportStorageError &storageError) {
        manualLog().warning(QStringLiteral("Imported video copy ran out of phone storage"),
            Json {{"requiredBytes", storageError.requiredFreeBytes() ? Json(*storageError.requiredFreeBytes()) : Json(nullptr)},
                {"availableBytes", storageError.availableBytes() ? Json(*storageError.availableBytes()) : Json(nullptr)},
                {"shortfallBytes", storageError.shortfallBytes() ? Json(*storageError.shortfallBytes()) : Json(nullptr)}});
    } catch (...) {
    }
    std::rethrow_exception(mapped);
}

QCoro::Task<> ManualVideoImportService::rollBack(QList<SessionVideoDownloadDestination> planned, QString errorType)
{
    // Called before the empty check, so the store is told even when no destination was planned.
    m_linkStore.abandonDestinations(planned);
    if (planned.isEmpty())
        co_return;
    auto remove = [planned] {
        RolledBackFiles removed;
        // Both paths are tried for each destination, since a file may have stopped on either side
        // of the rename. If the third of three copies fails midway, two finals are counted and no
        // partials, because placeInto has already discarded the third's.
        for (const SessionVideoDownloadDestination &destination : planned) {
            removeRolledBack(destination.file, removed.finals, removed.failures);
            removeRolledBack(destination.partialFile, removed.partials, removed.failures);
        }
        return removed;
    };
    const RolledBackFiles removed = co_await runOnWorker(std::move(remove));
    manualLog().warning(QStringLiteral("Rolled back prepared video files after import preparation failed"),
        Json {{"errorType", errorType}, {"placedCount", planned.size()}, {"deletedFinalCount", removed.finals},
            {"deletedPartCount", removed.partials}, {"cleanupFailureCount", removed.failures}});
}

} // namespace quintrel
