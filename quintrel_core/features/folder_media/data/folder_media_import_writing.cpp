/*
 * Writes folder footage into a session's clip list, either by copying the files into managed
 * storage or by linking them where they lie. Both ways take the session's mutation lease, load the
 * stored list, make sure of a volume, turn each file into a clip with buildLinkedSegment, merge
 * with manifestWithAdded and save under the lease's token. Copying goes through a partial file
 * that is renamed when complete, and saves after each clip. The lease has to be given back on
 * failure too, so failures are held as exception pointers and raised again after the clean-up.
 */
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"

#include "quintrel_core/features/folder_media/data/folder_media_import_support.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"
#include "quintrel_core/features/session_video/domain/session_video_clip_append.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quintrel {

namespace {

// How a failure of the copy import turns into what its caller sees.
enum class CopyFailureKind { unchanged, volumeLost, noGrant, fileSystem };

// Rethrows the stored failure to get at its type. Only the two USB volume kinds write detail;
// otherwise it keeps what the caller put there.
CopyFailureKind copyFailureKind(const std::exception_ptr &failure, QString &detail)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VideoImportCancelled &) {
        // A cancel has to reach the caller as a cancel, so it is neither checked for a full disk
        // nor turned into a disconnect.
        return CopyFailureKind::unchanged;
    } catch (const UsbVolumeDisconnectedException &lost) {
        detail = lost.detail();
        return CopyFailureKind::volumeLost;
    } catch (const UsbVolumeUnavailableException &unavailable) {
        detail = failureDetail(unavailable);
        return CopyFailureKind::noGrant;
    } catch (const std::system_error &) {
        // Also covers the errors downloadMatch raises itself when it cannot prepare the folder or
        // rename the copy, so a full disk is recognised there as well.
        return CopyFailureKind::fileSystem;
    } catch (...) {
        return CopyFailureKind::unchanged;
    }
}

struct ReclaimedPartials {
    int files = 0;
    qint64 bytes = 0;
};

// Best effort: a partial file that is missing or cannot be removed is passed over and not counted,
// and the import goes on.
ReclaimedPartials reclaimPartials(const QList<SessionVideoDownloadDestination> &destinations)
{
    ReclaimedPartials reclaimed;
    for (const SessionVideoDownloadDestination &destination : destinations) {
        const QByteArray encoded = QFile::encodeName(destination.partialFile);
        struct stat status {};
        // lstat looks at the path itself, so a symbolic link does not count as a regular file here
        // and stays, as a folder does.
        if (::lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (::unlink(encoded.constData()) != 0)
            continue;
        ++reclaimed.files;
        // The size comes from the status read before the removal; afterwards there is nothing left
        // to measure.
        reclaimed.bytes += qint64(status.st_size);
    }
    return reclaimed;
}

// preflight is true from ensureRoomFor, before any copying, and false from throwIfOutOfSpace,
// after a copy has failed; copyBytes is then what was still to be copied.
void logOutOfSpace(const InsufficientVideoImportStorageError &shortfall, const VideoImportSegmentBytes &bytes,
    bool preflight, const QString &route, const QString &sessionId)
{
    folderImportLog().warning(QStringLiteral("Folder video copy stopped: not enough free space."),
        Json {{"sessionId", sessionId}, {"route", route}, {"preflight", preflight}, {"copyBytes", bytes.totalBytes},
            {"sizesComplete", bytes.everySizeKnown}, {"requiredFreeBytes", jsonOr(shortfall.requiredFreeBytes())},
            {"availableBytes", jsonOr(shortfall.availableBytes())}});
}

} // namespace

// A file of unknown size goes in as an empty value and not as zero, which keeps an incomplete sum
// distinguishable through everySizeKnown.
VideoImportSegmentBytes FolderMediaImportService::bytesOf(const QList<VideoImportSegment> &segments)
{
    QList<std::optional<qint64>> sizes;
    sizes.reserve(segments.size());
    for (const VideoImportSegment &segment : segments)
        sizes.append(segment.file.sizeBytes);
    return videoImportSegmentBytes(sizes);
}

// With nothing kept there is no recording to continue, so every added clip counts as new.
// Otherwise the kept clips come first, then the continuations, then the rest. With two kept and
// three added, of which one comes back as a continuation and two as remaining, the list to save
// has five clips and the first value holds two.
std::pair<QList<SessionVideoSegment>, QList<SessionVideoSegment>> FolderMediaImportService::manifestWithAdded(
    const QList<SessionVideoSegment> &kept, const QList<SessionVideoSegment> &added)
{
    if (kept.isEmpty())
        return {added, added};
    const SessionVideoRecordingContinuation joined = continueLinkedRecordings(kept, added);
    return {joined.remaining, kept + joined.continuations + joined.remaining};
}

// Values probed from the file itself win over those of the listing, which only fill the gaps.
QCoro::Task<SessionVideoSegment> FolderMediaImportService::buildLinkedSegment(
    qint64 sizeBytes, QString path, SessionRecordingSummary session, VideoImportSegment placed)
{
    auto probing = m_probe->probe(path);
    const VideoFileMetadata metadata = co_await std::move(probing);
    SessionVideoSegment clip;
    clip.localPath = path;
    clip.sourceFolder = placed.file.folder;
    clip.sourceFileName = placed.file.name;
    const QDateTime start = session.startedAtUtc();
    const qint64 sessionMs = start.msecsTo(session.stoppedAtUtc());
    // Built from the file name and the session's start; the path plays no part, so copying or
    // linking makes no difference to it.
    clip.sourceId = folderMediaSourceIdFor(placed.file.name, start);
    clip.groupId = placed.groupId;
    clip.chapterIndex = placed.chapterIndex;
    // The probe gives microseconds and the clip keeps whole milliseconds. 1,999 becomes 1, while
    // 999 would become 0 and counts as no probed length, so the listing's length is taken.
    if (metadata.durationUs && *metadata.durationUs / 1000 >= 1)
        clip.durationMs = *metadata.durationUs / 1000;
    else
        clip.durationMs = placed.file.durationMs;
    if (metadata.sizeBytes) {
        clip.fileSizeBytes = metadata.sizeBytes;
    } else if (sizeBytes > 0) {
        clip.fileSizeBytes = sizeBytes;
    } else {
        // Only when neither the probe nor the entry has a size is the file measured, on a worker
        // because stat can block. The lambda owns its copy of the path, and a failed stat leaves
        // the size that was passed in.
        auto measure = [path]() -> std::optional<qint64> {
            struct stat status {};
            if (::stat(QFile::encodeName(path).constData(), &status) != 0)
                return std::nullopt;
            return qint64(status.st_size);
        };
        const std::optional<qint64> length = co_await runOnWorker(std::move(measure));
        clip.fileSizeBytes = length.value_or(sizeBytes);
    }
    if (metadata.hasDisplaySize())
        clip.format = metadata.format();

    const std::optional<qint64> duration = clip.durationMs;
    // A clip whose name marks it as this session's phone-camera footage is placed by that name and
    // its length; any other keeps the placement the match gave it.
    const std::optional<PhoneCameraClipName> phone = phoneCameraClipOfSession(placed.file.name, start);
    qint64 endCandidate = 0;
    if (phone) {
        const ChapterRange span = phoneCameraClipSpanMs(*phone, duration, sessionMs, start);
        clip.sessionStartMs = span.startMs;
        // Moves the capture time by as much as the clip starts after the requested moment. With a
        // requested start of 1,000 ms and a span that starts at 1,250 ms, the capture start is
        // phone->startedAt plus 250 ms.
        const qint64 afterRequestMs = span.startMs - phone->requestedStartMsFor(start);
        clip.captureStartedAt = phone->startedAt.addMSecs(afterRequestMs);
        clip.captureEndedAt = duration ? clip.captureStartedAt->addMSecs(*duration) : placed.captureEndedAt;
        folderImportLog().trace(QStringLiteral("Placed an imported phone-camera clip at its first frame"),
            Json {{"sessionId", session.id}, {"afterRequestMs", afterRequestMs}});
        endCandidate = span.endMs;
    } else {
        clip.sessionStartMs = placed.sessionStartMs;
        clip.captureStartedAt = placed.captureStartedAt;
        clip.captureEndedAt = placed.captureEndedAt;
        // Without a known length the end the match worked out is the best there is.
        endCandidate = duration ? placed.sessionStartMs + *duration : placed.sessionEndMs;
    }
    // Keeps the end after the start, so no clip has an empty span: a start of 5,000 ms with a
    // length of 0 gives 5,000 as candidate and 5,001 as the stored end.
    clip.sessionEndMs = endCandidate > clip.sessionStartMs ? endCandidate : clip.sessionStartMs + 1;
    co_return clip;
}

QCoro::Task<> FolderMediaImportService::reclaimPartialCopies(QList<SessionVideoDownloadDestination> destinations)
{
    // The list is captured by value because the lambda runs on a worker thread.
    auto reclaim = [destinations] { return reclaimPartials(destinations); };
    const ReclaimedPartials reclaimed = co_await runOnWorker(std::move(reclaim));
    if (reclaimed.files > 0) {
        folderImportLog().info(QStringLiteral("Reclaimed partial copies an interrupted import left."),
            Json {{"files", reclaimed.files}, {"bytes", reclaimed.bytes}});
    }
}

QCoro::Task<> FolderMediaImportService::ensureRoomFor(VideoImportSegmentBytes bytes, QString route, QString sessionId)
{
    VideoImportStorageGuard guard(m_storageUsage);
    try {
        auto checking = guard.ensureAvailable(bytes.totalBytes, bytes.everySizeKnown);
        co_await std::move(checking);
    } catch (const InsufficientVideoImportStorageError &shortfall) {
        logOutOfSpace(shortfall, bytes, true, route, sessionId);
        throw;
    }
}

QCoro::Task<> FolderMediaImportService::throwIfOutOfSpace(
    std::exception_ptr failure, VideoImportSegmentBytes remaining, QString route, QString sessionId)
{
    // A normal return tells the caller that space was not the problem, and downloadMatch then goes
    // on with its own failure.
    if (!isInsufficientVideoImportStorageFailure(failure))
        co_return;
    VideoImportStorageGuard guard(m_storageUsage);
    std::exception_ptr mapped;
    try {
        // The sum is passed on only when every size is known, else -1: a sum that lacks some files
        // would understate the need.
        auto mapping = guard.rethrowMappedFailure(failure, remaining.everySizeKnown ? remaining.totalBytes : -1);
        co_await std::move(mapping);
    } catch (...) {
        mapped = std::current_exception();
    }
    // Only a shortfall leaves this block. Any other exception the mapping raised is dropped here,
    // since the caller still holds the original failure.
    try {
        std::rethrow_exception(mapped);
    } catch (const InsufficientVideoImportStorageError &shortfall) {
        logOutOfSpace(shortfall, remaining, false, route, sessionId);
        throw;
    } catch (...) {
    }
}

QCoro::Task<SessionVideoImportResult> FolderMediaImportService::downloadMatch(bool append, CameraDevice,
    VideoImportCancelCheck isCancelled, bool, bool, VideoImportMatchPtr match, VideoImportProgressSink onProgress,
    VideoImportTransport, SessionRecordingSummary session)
{
    const QList<VideoImportSegment> segments = match->segments;
    const int fileCount = int(segments.size());
    folderImportLog().info(QStringLiteral("Downloading %1 folder segment(s) (%2 bytes) for session %3%4.")
                               .arg(fileCount)
                               .arg(match->totalBytes)
                               .arg(session.id, append ? QStringLiteral(" (append)") : QString()));
    const QString key = session.storageKey();
    // Taken before the list is read and held until the last save, so reading, planning and saving
    // all happen under one lease. Every way out below has to release it.
    auto leasing = m_linkStore.beginMutationLease(key);
    const SessionVideoMutationLease lease = co_await std::move(leasing);
    QList<SessionVideoSegment> loaded;
    // co_await is not allowed inside a catch handler, so the failure is stored and the lease is
    // released after the handler.
    std::exception_ptr loadFailure;
    try {
        // Loaded even when the import replaces the list, so a list that cannot be read stops the
        // import before any file is written.
        auto loading = m_linkStore.loadManifestSegmentsWithToken(session, lease.token);
        loaded = co_await std::move(loading);
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loadFailure) {
        auto releasing = m_linkStore.releaseMutationLease(lease);
        co_await std::move(releasing);
        std::rethrow_exception(loadFailure);
    }

    // Without append the merge starts from nothing, so the first save replaces the stored list; a
    // failure before that save leaves the stored list as it was.
    const QList<SessionVideoSegment> kept = append ? loaded : QList<SessionVideoSegment> {};
    QSet<QString> taken = append ? m_linkStore.managedPathIdentities(key, loaded) : QSet<QString> {};
    QList<SessionVideoDownloadDestination> planned;
    QList<SessionVideoSegment> lastMerged = manifestWithAdded(kept, {}).second;
    qint64 bytesDone = 0;
    // A match total below 1 means unknown, and progress is then reported without a total.
    std::optional<qint64> totalBytes = match->totalBytes >= 1 ? std::optional<qint64>(match->totalBytes) : std::nullopt;
    int failingIndex = 0;
    std::exception_ptr failure;
    try {
        // All destinations are chosen before the first copy, one per segment in the same order:
        // planned[i] belongs to segments[i], and the clean-up after a failure relies on that.
        for (const VideoImportSegment &segment : segments)
            planned.append(m_linkStore.uniqueDestinationFor(lease, segment.file.name, segment.file.folder, key, taken).destination);
        // Leftovers go before the space check, so the bytes they held can count as free.
        auto reclaiming = reclaimPartialCopies(planned);
        co_await std::move(reclaiming);
        auto room = ensureRoomFor(bytesOf(segments), QStringLiteral("card"), session.id);
        co_await std::move(room);
        auto ensuring = ensureVolume(false);
        co_await std::move(ensuring);

        QList<SessionVideoSegment> written;
        for (int i = 0; i < fileCount; ++i) {
            failingIndex = i;
            const int n = i + 1;
            const VideoImportSegment &segment = segments[i];
            const SessionVideoDownloadDestination destination = planned[i];
            throwIfVideoImportCancelled(isCancelled);
            auto finding = entryForFile(segment.file);
            const UsbDocumentEntry entry = co_await std::move(finding);
            // mkpath returns only a bool, so the reason is read from errno; EACCES stands in when
            // that is 0, because 0 means success to the caller. Unlike the earlier reclaim, a
            // partial file that cannot be removed here ends the import.
            auto prepare = [destination]() -> int {
                if (!QDir().mkpath(QFileInfo(destination.file).absolutePath()))
                    return errno != 0 ? errno : EACCES;
                return unlinkIfThere(destination.partialFile);
            };
            const int prepareError = co_await runOnWorker(std::move(prepare));
            if (prepareError != 0)
                throw std::system_error(prepareError, std::generic_category(), "Could not prepare the video folder");

            // Fixes where this file starts in the overall count: with 300 bytes done before it and
            // 50 copied of it, the sink gets 350.
            const qint64 before = bytesDone;
            auto onCopied = [onProgress, n, fileCount, before, totalBytes](UsbCopyProgress copied) {
                reportImportProgress(onProgress, VideoImportStage::downloading, n, fileCount, before + copied.bytesCopied, totalBytes);
            };
            // An empty std::function throws when called, so the storage gets one that answers
            // false instead.
            ImportIsCancelled copyCancelled = isCancelled ? isCancelled : ImportIsCancelled([] { return false; });
            auto copyBody = [this, entry, destination, copyCancelled, onCopied] {
                return m_storage.copyEntry(entry, destination.partialFile, copyCancelled, onCopied);
            };
            auto copying = PerformanceMonitor::trace(
                QStringLiteral("folder_import_download"), std::move(copyBody), {}, {{QStringLiteral("sizeBytes"), entry.sizeBytes}});
            co_await std::move(copying);
            // Checked again after the copy, so a cancel that came during its last bytes does not
            // publish the file.
            throwIfVideoImportCancelled(isCancelled);
            // Renamed over any file of that name in one step: the clip list never names a missing file.
            auto publish = [destination]() -> int {
                return std::rename(QFile::encodeName(destination.partialFile).constData(),
                           QFile::encodeName(destination.file).constData())
                        == 0
                    ? 0
                    : errno;
            };
            const int renameError = co_await runOnWorker(std::move(publish));
            if (renameError != 0)
                throw std::system_error(renameError, std::generic_category(), "Could not move the copied video into place");

            // Runs after the rename because the clip stores the path it was probed at, which must
            // be the final one and not the partial one.
            auto building = buildLinkedSegment(entry.sizeBytes, destination.file, session, segment);
            const SessionVideoSegment clip = co_await std::move(building);
            written.append(clip);
            bytesDone += clip.fileSizeBytes.value_or(0);
            // The total is an estimate from the match. With 100 announced and clips of 60 and 50,
            // the count reaches 110, and the total is dropped for the remaining reports so that
            // progress does not pass it.
            if (totalBytes && bytesDone > *totalBytes)
                totalBytes.reset();
            reportImportProgress(onProgress, VideoImportStage::saving, n, fileCount, bytesDone, totalBytes);
            // Merged anew from the kept clips and everything written so far, so a chapter is
            // grouped with the others of this run and not judged alone.
            const QList<SessionVideoSegment> merged = manifestWithAdded(kept, written).second;
            // Saving per clip keeps finished work: a cancel during the third of five files leaves
            // the first two in the session's list.
            auto saving = m_linkStore.saveSegmentsWithToken(session, merged, lease.token);
            co_await std::move(saving);
            lastMerged = merged;
            folderImportLog().debug(
                QStringLiteral("Saved folder video segment %1/%2 for session %3.").arg(n).arg(fileCount).arg(session.id));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        QString detail;
        const CopyFailureKind kind = copyFailureKind(failure, detail);
        std::exception_ptr raised = failure;
        // Only these two kinds can hide a full disk: a copy that broke off with the volume, or a
        // failed file operation.
        if (kind == CopyFailureKind::volumeLost || kind == CopyFailureKind::fileSystem) {
            try {
                // Counts the failing file in full together with those after it: a failure at index
                // 1 of three segments gives the sizes of the second and the third.
                auto mapping = throwIfOutOfSpace(
                    failure, bytesOf(segments.mid(failingIndex)), QStringLiteral("card"), session.id);
                co_await std::move(mapping);
            } catch (...) {
                raised = std::current_exception();
            }
        }
        // Two exception pointers are equal when they refer to the same exception, so this holds
        // only when no shortfall took the failure's place; a shortfall tells the user more than a
        // disconnect.
        if (raised == failure && kind == CopyFailureKind::volumeLost)
            raised = std::make_exception_ptr(UsbCameraDisconnectedException(detail));
        if (kind == CopyFailureKind::noGrant)
            raised = std::make_exception_ptr(UsbCameraDisconnectedException(detail));
        // A partial file is never linked: none stays behind, whatever the storage left.
        if (failingIndex < planned.size()) {
            // Of this run's copies only the failing one can still be partial: earlier ones were
            // renamed and later ones not begun. The index test covers a failure in planning,
            // before that destination existed.
            auto discard = [partial = planned[failingIndex].partialFile] { unlinkIfThere(partial); };
            co_await runOnWorker(std::move(discard));
        }
        // The planned destinations are given up while the lease is still held, here and after a
        // success alike.
        m_linkStore.abandonDestinations(planned);
        auto releasing = m_linkStore.releaseMutationLease(lease);
        co_await std::move(releasing);
        std::rethrow_exception(raised);
    }
    m_linkStore.abandonDestinations(planned);
    auto releasing = m_linkStore.releaseMutationLease(lease);
    co_await std::move(releasing);
    reportImportProgress(onProgress, VideoImportStage::complete, fileCount, fileCount, bytesDone, totalBytes);
    co_return SessionVideoImportResult {lastMerged};
}

// Failures leave here as they were raised. Unlike in downloadMatch, a missing grant stays a
// UsbVolumeUnavailableException, and since nothing is copied there is no space check and no file
// to clean up.
QCoro::Task<SessionVideoImportResult> FolderMediaImportService::linkMatchInPlace(VideoImportMatchPtr match,
    SessionRecordingSummary session, bool append, ImportIsCancelled isCancelled, ImportProgressSink onProgress)
{
    const QList<VideoImportSegment> segments = match->segments;
    const int fileCount = int(segments.size());
    folderImportLog().info(QStringLiteral("Linking %1 folder segment(s) in place for session %2%3.")
                               .arg(fileCount)
                               .arg(session.id, append ? QStringLiteral(" (append)") : QString()));
    auto leasing = m_linkStore.beginMutationLease(session.storageKey());
    const SessionVideoMutationLease lease = co_await std::move(leasing);
    std::exception_ptr failure;
    QList<SessionVideoSegment> merged;
    try {
        auto loading = m_linkStore.loadManifestSegmentsWithToken(session, lease.token);
        // Used only when appending, but a list that cannot be read stops a replacing import too.
        const QList<SessionVideoSegment> loaded = co_await std::move(loading);
        auto ensuring = ensureVolume(false);
        co_await std::move(ensuring);
        QList<SessionVideoSegment> clips;
        for (int i = 0; i < fileCount; ++i) {
            throwIfVideoImportCancelled(isCancelled);
            auto finding = entryForFile(segments[i].file);
            const UsbDocumentEntry entry = co_await std::move(finding);
            const std::optional<QString> local = m_storage.localPathForEntry(entry);
            // Stays empty in three cases, all of which end the import: the entry has no local
            // path, the path is not absolute, or the storage does not resolve it.
            std::optional<QString> readable;
            if (local && FileSessionVideoLinkStore::isAbsolutePath(*local)) {
                auto resolving = m_storage.resolveLinkedFilePath(*local);
                readable = co_await std::move(resolving);
            }
            if (!readable)
                throw UsbVolumeUnavailableException(QStringLiteral("folder entry is not a directly-readable desktop file"));
            auto building = buildLinkedSegment(entry.sizeBytes, *readable, session, segments[i]);
            // Clips gather in memory only, so a cancel or a failure at any file leaves the stored
            // list untouched.
            clips.append(co_await std::move(building));
            reportImportProgress(onProgress, VideoImportStage::saving, i + 1, fileCount);
        }
        merged = manifestWithAdded(append ? loaded : QList<SessionVideoSegment> {}, clips).second;
        auto saving = m_linkStore.saveSegmentsWithToken(session, merged, lease.token);
        co_await std::move(saving);
        reportImportProgress(onProgress, VideoImportStage::complete, fileCount, fileCount);
        folderImportLog().info(
            QStringLiteral("Linked folder footage in place."), Json {{"sessionId", session.id}, {"segments", fileCount}});
    } catch (...) {
        failure = std::current_exception();
    }
    // The one release for both outcomes. It stands after the handler because co_await is not
    // allowed inside it.
    auto releasing = m_linkStore.releaseMutationLease(lease);
    co_await std::move(releasing);
    if (failure)
        std::rethrow_exception(failure);
    co_return SessionVideoImportResult {merged};
}

QCoro::Task<> FolderMediaImportService::releaseImportResources()
{
    // Forgotten before the await below, so anything that runs on the loop while the storage lets
    // go finds no volume; the next ensureVolume asks the storage again.
    m_volume.reset();
    forgetListing();
    m_listedEntries.clear();
    m_unreadableFiles.clear();
    m_unopenedFiles.clear();
    auto releasing = m_storage.releaseVolumeAccess();
    co_await std::move(releasing);
}

} // namespace quintrel
