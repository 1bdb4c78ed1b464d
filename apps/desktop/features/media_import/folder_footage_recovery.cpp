/*
 * Repairs sessions whose footage lies outside managed storage, either by copying the linked files
 * in or by finding them again on a volume and changing their links. Both jobs take the session's
 * mutation lease, load the segments under its token, change only the local paths in a copy of that
 * list and save it under the same token. Errors inside the leased part are held until the lease is
 * released, then thrown on. The copy job also moves each file through a partial file, so that a
 * failure before the save can be undone.
 */
#include "apps/desktop/features/media_import/folder_footage_recovery.h"

#include "quintrel_core/features/video_sync/data/gopro_header_clock.h"
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/folder_media/domain/folder_media_listing.h"
#include "quintrel_core/features/folder_media/domain/usb_volume_storage.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <system_error>

namespace quintrel {

namespace {

AppLogger &folderImportLog() { return AppLog::of(QStringLiteral("folder_video_import")); }

bool regularFileAt(const QString &path)
{
    // stat follows links, so a link to a regular file counts as one; a folder or a missing path
    // does not.
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

qint64 fileLength(const QString &path)
{
    struct stat status {};
    // A file that cannot be read for its status counts as 0 bytes, so sums go on without it.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_size) : 0;
}

// Removes the file at path when there is one; throws what stopped it.
void removeIfThere(const QString &path)
{
    // A missing file is the wanted end state, so ENOENT is not an error.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "Could not remove " + path.toStdString());
}

// A clean-up step that must not stop the clean-up: its failure is logged under its own type.
void removeLoggingFailure(const QString &path, const QString &message)
{
    try {
        removeIfThere(path);
    } catch (const std::exception &failure) {
        folderImportLog().warning(message, Json {{"errorType", typeNameOf(typeid(failure))}});
    }
}

// One selected clip of an offline copy.
struct PlannedCopy {
    // Index into the loaded segment list; the new path is written back to the same index after the
    // copy.
    int position = 0;
    QString source;
    SessionVideoDownloadDestination destination;
    // The name and folder as wished for, before a unique destination was chosen; the clean-up of
    // leftover name variants works from these.
    SessionVideoCopiedName name;
};

} // namespace

FolderFootageRecovery::FolderFootageRecovery(
    FileSessionVideoLinkStore &linkStore, UsbVolumeStorage &volumes, PhoneStorageUsageProvider &storageUsage)
    : m_linkStore(linkStore)
    , m_volumes(volumes)
    , m_storageUsage(storageUsage)
{
}

std::shared_ptr<FolderMediaImportService> FolderFootageRecovery::folderService() const
{
    // Each call builds a new service, so a copy run and a relink run do not share one service
    // object; the link store, volumes and storage usage are the shared parts.
    auto probe = std::make_shared<const Mp4VideoMetadataProbe>(
        std::make_shared<const Mp4DisplayFrameProbe>(headerClockResolvingMp4Probe()));
    return std::make_shared<FolderMediaImportService>(std::move(probe), m_volumes, m_linkStore, m_storageUsage);
}

bool FolderFootageRecovery::isInsideSessionsTree(const QString &supportFolder, const QString &path)
{
    const QString tree = QDir::cleanPath(supportFolder + QStringLiteral("/sessions"));
    const QString clean = QDir::cleanPath(path);
    // The added slash keeps siblings out: with the tree /data/sessions, /data/sessions/a.mp4 is
    // inside and /data/sessions-old/a.mp4 is not.
    if (clean == tree || clean.startsWith(tree + u'/'))
        return true;
    // The same test with links in both resolved, for a support folder reached through one.
    const QString canonicalTree = QFileInfo(tree).canonicalFilePath();
    const QString canonicalPath = QFileInfo(clean).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, and two empty results must not
    // count as a match.
    return !canonicalTree.isEmpty() && !canonicalPath.isEmpty()
        && (canonicalPath == canonicalTree || canonicalPath.startsWith(canonicalTree + u'/'));
}

QCoro::Task<QList<SessionVideoSegment>> FolderFootageRecovery::makeExternalVideoAvailableOffline(
    std::optional<QSet<QString>> groupIds, std::function<bool()> isCancelled,
    std::function<void(VideoImportProgress)> onProgress, LinkedFilePathResolver resolvePath,
    SessionRecordingSummary session)
{
    folderImportLog().info(QStringLiteral("Copying externally linked footage into managed storage."),
        Json {{"sessionId", session.id}, {"groups", groupIds ? Json(groupIds->size()) : Json("all")}});
    const QString key = session.storageKey();
    // Taken before the segments are loaded and held past the save, so that the list read and the
    // list written belong to one lease.
    const SessionVideoMutationLease lease = co_await m_linkStore.beginMutationLease(key);
    QList<PlannedCopy> planned;
    QList<SessionVideoDownloadDestination> promoted;
    bool saved = false;
    QList<SessionVideoSegment> result;
    // co_await is not allowed inside a catch block, so the error is kept here while the clean-up
    // and the lease release run as ordinary code.
    std::exception_ptr failure;
    int recoveredOrphans = 0;
    int renamedDestinations = 0;
    int removedOrphanVariants = 0;
    try {
        const QList<SessionVideoSegment> loaded = co_await m_linkStore.loadManifestSegmentsWithToken(session, lease.token);
        result = loaded;
        QSet<QString> taken = m_linkStore.managedPathIdentities(key, loaded);
        QList<int> selected;
        std::optional<qint64> total;
        for (int i = 0; i < loaded.size(); ++i) {
            const SessionVideoSegment &clip = loaded[i];
            // Clips without a path have nothing to copy, and managed ones are already in place.
            if (clip.localPath.isEmpty() || m_linkStore.isManagedVideoPath(key, clip.localPath))
                continue;
            // No set means every group; a set that is present but empty selects nothing.
            if (groupIds && !groupIds->contains(clip.groupId))
                continue;
            selected.append(i);
            // Unknown and negative sizes add 0: clips of 500, unknown and -1 give a total of 500.
            total = total.value_or(0) + std::max<qint64>(clip.fileSizeBytes.value_or(0), 0);
        }
        // With nothing to copy, the loaded list is returned as it is, without a save or a progress
        // report.
        if (!selected.isEmpty()) {
            // A total of 0 means no clip had a recorded size; progress then carries no total
            // instead of a false zero.
            if (total && *total < 1)
                total.reset();
            for (int position : std::as_const(selected)) {
                const SessionVideoSegment &clip = loaded[position];
                std::optional<QString> resolved = co_await resolvePath(clip.localPath);
                // When the resolver has no answer, the stored path itself is tried.
                const QString source = resolved.value_or(clip.localPath);
                auto exists = [source] { return regularFileAt(source); };
                // Every source is tested during planning, so one missing file stops the run before
                // any byte is copied. The test goes to a worker because a status call on an
                // external volume can block.
                if (!(co_await runOnWorker(std::move(exists))))
                    throw UsbVolumeUnavailableException(QStringLiteral("linked source file is unavailable"));
                // Without a recorded name the last part of the path is used: /Volumes/CAM/GX01.MP4
                // gives GX01.MP4, and a path with no slash is used whole.
                const QString name = clip.sourceFileName && !clip.sourceFileName->isEmpty()
                    ? *clip.sourceFileName
                    : source.mid(source.lastIndexOf(u'/') + 1);
                const QString folder = clip.sourceFolder && !clip.sourceFolder->isEmpty() ? *clip.sourceFolder
                                                                                          : QStringLiteral("external");
                const UniqueSessionVideoDestination unique = m_linkStore.uniqueDestinationFor(lease, name, folder, key, taken);
                if (unique.fileName != name)
                    ++renamedDestinations;
                planned.append({position, source, unique.destination, {name, folder}});
            }
            // The room needed is summed from the files as they are now, since the recorded sizes
            // behind total may be missing.
            qint64 copySize = 0;
            for (const PlannedCopy &copy : std::as_const(planned)) {
                auto length = [source = copy.source] { return fileLength(source); };
                copySize += co_await runOnWorker(std::move(length));
            }
            // Partial files of an earlier interrupted run free their space first.
            QList<SessionVideoDownloadDestination> destinations;
            for (const PlannedCopy &copy : std::as_const(planned))
                destinations.append(copy.destination);
            const std::shared_ptr<FolderMediaImportService> folder = folderService();
            auto reclaiming = folder->reclaimPartialCopies(destinations);
            co_await std::move(reclaiming);
            const VideoImportSegmentBytes copyBytes {true, copySize};
            auto room = folder->ensureRoomFor(copyBytes, QStringLiteral("offline"), session.id);
            co_await std::move(room);

            const int count = int(planned.size());
            qint64 finished = 0;
            for (int i = 0; i < count; ++i) {
                // Tested before each copy, so a cancelled run does not start on the next file.
                throwIfVideoImportCancelled(isCancelled);
                const PlannedCopy &copy = planned[i];
                QDir().mkpath(QFileInfo(copy.destination.file).absolutePath());
                QFile::remove(copy.destination.partialFile);
                std::exception_ptr copyFailure;
                try {
                    // Bytes of the clips already done, fixed for this clip's reports: after a
                    // first file of 300 bytes, 50 bytes into the second is reported as 350.
                    const qint64 before = finished;
                    UsbCopyProgressSink report = [onProgress, before, i, count, total](UsbCopyProgress progress) {
                        if (onProgress)
                            onProgress({VideoImportStage::downloading, i + 1, count, before + progress.bytesCopied, total,
                                VideoImportTransport::usb});
                    };
                    auto copying = m_volumes.copyLocalFile(
                        copy.source, copy.destination.partialFile, isCancelled, std::move(report));
                    co_await std::move(copying);
                } catch (...) {
                    // Held for the same reason as the outer failure: the mapping below has to be
                    // awaited, which a catch block cannot do.
                    copyFailure = std::current_exception();
                }
                if (copyFailure) {
                    // A full disk raises the storage shortfall; anything else (a lost source too) passes unchanged.
                    auto mapping = folder->throwIfOutOfSpace(copyFailure, copyBytes, QStringLiteral("offline"), session.id);
                    co_await std::move(mapping);
                    std::rethrow_exception(copyFailure);
                }
                // Tested after the copy too, so a cancel during the last clip still stops the run
                // before any file is put in place.
                throwIfVideoImportCancelled(isCancelled);
                // Counts what was really written, not the recorded size.
                finished += fileLength(copy.destination.partialFile);
            }
            // Renaming starts only when every copy is complete, so a failed or cancelled copy
            // leaves no new file under a final name. The loaded list stays untouched beside this
            // one.
            QList<SessionVideoSegment> next = loaded;
            for (const PlannedCopy &copy : std::as_const(planned)) {
                // Never a file the loaded list names: planning took those names as used.
                if (QFileInfo::exists(copy.destination.file))
                    ++recoveredOrphans;
                // Renamed over the leftover in one step, so no moment lacks a file.
                if (std::rename(QFile::encodeName(copy.destination.partialFile).constData(),
                        QFile::encodeName(copy.destination.file).constData())
                    != 0) {
                    throw std::system_error(errno, std::generic_category(), "Could not move the offline copy into place");
                }
                // Noted right after the rename, so that a failure on a later clip or in the save
                // knows which files to take away again.
                promoted.append(copy.destination);
                next[copy.position].localPath = copy.destination.file;
            }
            if (onProgress)
                onProgress({VideoImportStage::saving, count, count, finished, total, VideoImportTransport::usb});
            co_await m_linkStore.saveSegmentsWithToken(session, next, lease.token);
            // From here the saved list names the promoted files, so they must stay. An error in
            // the steps below still reaches the caller, but no longer removes them.
            saved = true;
            result = next;
            QList<SessionVideoCopiedName> names;
            for (const PlannedCopy &copy : std::as_const(planned))
                names.append(copy.name);
            // Runs after the save because the variants to remove are those that the session no
            // longer refers to.
            removedOrphanVariants = co_await m_linkStore.removeUnreferencedNameVariants(names, key);
            if (onProgress)
                onProgress({VideoImportStage::complete, count, count, finished, total, VideoImportTransport::usb});
            folderImportLog().info(QStringLiteral("External footage copied into managed storage."),
                Json {{"sessionId", session.id}, {"segments", count}, {"bytes", finished},
                    {"recoveredOrphans", recoveredOrphans}, {"renamedDestinations", renamedDestinations},
                    {"removedOrphanVariants", removedOrphanVariants}});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    QList<SessionVideoDownloadDestination> destinations;
    // Runs on success as well; a partial file that was renamed is gone by then, which removal
    // accepts. Failures are only logged, so that the lease is still released.
    for (const PlannedCopy &copy : std::as_const(planned)) {
        destinations.append(copy.destination);
        removeLoggingFailure(
            copy.destination.partialFile, QStringLiteral("Could not clean up an incomplete managed-video conversion."));
    }
    // Without a save the session still links to the external files, so the promoted copies would
    // be left with no segment naming them.
    if (!saved) {
        for (const SessionVideoDownloadDestination &destination : std::as_const(promoted)) {
            removeLoggingFailure(
                destination.file, QStringLiteral("Could not remove a promoted file after manifest save failed."));
        }
    }
    // Done for every planned destination, on success too, and while the lease is still held.
    m_linkStore.abandonDestinations(destinations);
    co_await m_linkStore.releaseMutationLease(lease);
    // Thrown only now, so that no error from the copy leaves the lease held.
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<QList<SessionVideoSegment>> FolderFootageRecovery::relinkExternalVideo(
    SessionRecordingSummary session, QSet<QString> unavailablePaths)
{
    // With no path to look for, the answer is the same as for a search without a find, and neither
    // the volume nor the lease is touched.
    if (unavailablePaths.isEmpty())
        throw FolderLinkedVideoNotFoundException();
    // The listing an import of this session would see: DCIM first, a volume lost on the way
    // reported as a lost connection, and no prompt without a grant.
    const std::shared_ptr<FolderMediaImportService> folder = folderService();
    FolderMediaImportService::LoadRequest request;
    request.probeCaptureLengths = false;
    request.sessions = {session};
    auto listing = folder->loadMedia(std::move(request));
    co_await std::move(listing);
    auto granting = folder->ensureVolume(false);
    co_await std::move(granting);
    // Listed before the lease is taken, so a slow volume does not hold it. The candidates below
    // point into this list, so it must outlive them and stay unchanged.
    const QList<UsbDocumentEntry> entries = folder->listedEntries();

    const QString key = session.storageKey();
    const SessionVideoMutationLease lease = co_await m_linkStore.beginMutationLease(key);
    std::exception_ptr failure;
    QList<SessionVideoSegment> next;
    try {
        const QList<SessionVideoSegment> loaded = co_await m_linkStore.loadManifestSegmentsWithToken(session, lease.token);
        next = loaded;
        // Maps a listed file to the old path of the clip that took it. Clips that shared one old
        // path may share the new file; clips with different old paths may not.
        QHash<QString, QString> claimsByEntry;
        // Identities keep their case: two names that differ only in case are two files here.
        QHash<QString, QString> claimsByIdentity;
        int asked = 0;
        int relinked = 0;
        for (int i = 0; i < loaded.size(); ++i) {
            const SessionVideoSegment &clip = loaded[i];
            // Only external clips that the caller named as unavailable are searched for; other
            // links stay as they are.
            if (m_linkStore.isManagedVideoPath(key, clip.localPath) || !unavailablePaths.contains(clip.localPath))
                continue;
            // Counted before the name test, so clips without a recorded name show up as remaining
            // in the log.
            ++asked;
            if (!clip.sourceFileName || clip.sourceFileName->isEmpty())
                continue;
            const qint64 storedSize = clip.fileSizeBytes.value_or(0);
            QList<const UsbDocumentEntry *> candidates;
            for (const UsbDocumentEntry &entry : entries) {
                if (entry.name != *clip.sourceFileName)
                    continue;
                const qint64 entrySize = entry.sizeBytes;
                // Sizes decide only when both are known: a stored 500 rules out an entry of 400
                // but keeps one of 0.
                if (storedSize > 0 && entrySize > 0 && storedSize != entrySize)
                    continue;
                candidates.append(&entry);
            }
            QList<const UsbDocumentEntry *> inFolder;
            if (clip.sourceFolder && !clip.sourceFolder->isEmpty()) {
                for (const UsbDocumentEntry *entry : std::as_const(candidates)) {
                    if (folderMediaFolderOf(*entry) == *clip.sourceFolder)
                        inFolder.append(entry);
                }
            }
            const UsbDocumentEntry *picked = nullptr;
            // A single match in the recorded folder wins. Several there are ambiguous, and the
            // clip is left alone rather than linked to a guess.
            if (inFolder.size() == 1) {
                // The name and folder agree here, so an entry of unknown size is accepted as well.
                picked = inFolder.front();
            } else if (inFolder.isEmpty() && storedSize >= 1) {
                // With no match in the folder, the size must agree exactly and point to one file.
                // For a stored 500, entries of 500 and 0 in other folders leave the 500 one; two
                // entries of 500 leave none.
                QList<const UsbDocumentEntry *> sized;
                for (const UsbDocumentEntry *entry : std::as_const(candidates)) {
                    if (entry->sizeBytes == storedSize)
                        sized.append(entry);
                }
                if (sized.size() == 1)
                    picked = sized.front();
            }
            if (!picked)
                continue;
            if (claimsByEntry.contains(picked->path) && claimsByEntry.value(picked->path) != clip.localPath)
                continue;
            const std::optional<QString> local = m_volumes.localPathForEntry(*picked);
            if (!local)
                continue;
            auto exists = [path = *local] { return regularFileAt(path); };
            if (!(co_await runOnWorker(std::move(exists))))
                continue;
            // A file in the sessions tree lies in the app's own storage, so it is not taken as an
            // external link.
            if (isInsideSessionsTree(m_linkStore.rootFolder(), *local))
                continue;
            // Two listed entries can lead to one local file, so the claim is checked again on the
            // cleaned absolute path: /V/a/../b.MP4 and /V/b.MP4 are the same.
            const QString identity = QDir::cleanPath(QFileInfo(*local).absoluteFilePath());
            if (claimsByIdentity.contains(identity) && claimsByIdentity.value(identity) != clip.localPath)
                continue;
            // Claims are made only after all tests have passed, so a rejected match stays free for
            // a later clip.
            claimsByEntry.insert(picked->path, clip.localPath);
            claimsByIdentity.insert(identity, clip.localPath);
            next[i].localPath = *local;
            ++relinked;
        }
        // Nothing is saved when no clip was found. When only some were, those are saved and the
        // rest keep their old paths.
        if (relinked == 0)
            throw FolderLinkedVideoNotFoundException();
        co_await m_linkStore.saveSegmentsWithToken(session, next, lease.token);
        folderImportLog().info(QStringLiteral("Reconnected external session footage."),
            Json {{"sessionId", session.id}, {"segments", relinked}, {"remaining", asked - relinked}});
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike, since the catch above keeps the error instead of
    // letting it leave.
    co_await m_linkStore.releaseMutationLease(lease);
    if (failure)
        std::rethrow_exception(failure);
    co_return next;
}

} // namespace quintrel
