/*
 * Makes the recordings of one audio match available as local files, and removes the temporary
 * copies again. stageAudioMatch takes the chunks in order, uses a file in place where the storage
 * gives a local path, and otherwise copies it into a staging folder. On success the caller
 * receives the list and can later hand it to discardStagedAudio; on failure stageAudioMatch calls
 * that itself before it rethrows. Both rely on isTemporaryCopy, which keeps a file used in place
 * from being deleted.
 */
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"

#include "quintrel_core/features/folder_media/data/folder_media_import_support.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <unistd.h>
#include <utility>

namespace quintrel {

namespace {

// The failures staging hands on as a lost connection.
std::exception_ptr stagingFailureRaised(const std::exception_ptr &failure)
{
    // Rethrowing inside a try block lets the handlers choose by exception type. A failure that
    // matches neither volume type comes back as the same pointer.
    try {
        std::rethrow_exception(failure);
    } catch (const UsbVolumeDisconnectedException &lost) {
        return std::make_exception_ptr(UsbCameraDisconnectedException(lost.detail()));
    } catch (const UsbVolumeUnavailableException &unavailable) {
        return std::make_exception_ptr(UsbCameraDisconnectedException(failureDetail(unavailable)));
    } catch (...) {
        return failure;
    }
}

} // namespace

QCoro::Task<QList<StagedAudioFile>> FolderMediaImportService::stageAudioMatch(
    AudioImportMatchPtr match, ImportIsCancelled isCancelled, ImportProgressSink onProgress)
{
    const QList<AudioImportChunk> chunks = match->chunks;
    const int fileCount = int(chunks.size());
    folderImportLog().info(QStringLiteral("Staging %1 audio file(s) from the folder.").arg(fileCount),
        Json {{"useLocalPaths", true}, {"chained", fileCount > 1}});
    const qint64 total = match->totalSizeBytes();
    // A total below 1 becomes nullopt, so progress is reported without a total instead of against
    // zero.
    const std::optional<qint64> totalBytes = total >= 1 ? std::optional<qint64>(total) : std::nullopt;
    QList<StagedAudioFile> staged;
    std::optional<QString> stagingFolder;
    // Path of a copy that has begun but is not in staged yet. It is declared outside the try block
    // because the cleanup after it needs the value.
    std::optional<QString> copyUnderWay;
    // Carries the exception out of the handler: C++ allows no co_await inside a catch block, and
    // the cleanup has to await worker calls.
    std::exception_ptr failure;
    try {
        auto ensuring = ensureVolume(false);
        co_await std::move(ensuring);
        qint64 bytesDone = 0;
        for (int i = 0; i < fileCount; ++i) {
            const int n = i + 1;
            throwIfVideoImportCancelled(isCancelled);
            auto finding = entryForFile(chunks[i].file);
            const UsbDocumentEntry entry = co_await std::move(finding);
            // A file with a local path is used where it lies; the false flag makes
            // discardStagedAudio pass over it.
            if (const std::optional<QString> local = m_storage.localPathForEntry(entry)) {
                staged.append(StagedAudioFile {*local, chunks[i].startedAt, false});
                continue;
            }
            // The folder is requested at the first file that needs copying, so a match made up of
            // local files creates none.
            if (!stagingFolder)
                stagingFolder = m_stagingFolders();
            const QString destination = QDir(*stagingFolder).filePath(entry.name);
            copyUnderWay = destination;
            // Fixed per file, because the copy reports bytes of the current file alone. With 1000
            // bytes staged before and 200 copied now, progress shows 1200.
            const qint64 before = bytesDone;
            auto onCopied = [onProgress, n, fileCount, before, totalBytes](UsbCopyProgress copied) {
                reportImportProgress(onProgress, VideoImportStage::downloading, n, fileCount, before + copied.bytesCopied, totalBytes);
            };
            ImportIsCancelled copyCancelled = isCancelled ? isCancelled : ImportIsCancelled([] { return false; });
            auto copyBody = [this, entry, destination, copyCancelled, onCopied] {
                return m_storage.copyEntry(entry, destination, copyCancelled, onCopied);
            };
            auto copying = PerformanceMonitor::trace(QStringLiteral("folder_import_audio_stage"), std::move(copyBody), {},
                {{QStringLiteral("sizeBytes"), entry.sizeBytes}});
            co_await std::move(copying);
            // A cancellation noticed here still finds copyUnderWay set, so the file just copied is
            // removed with the others.
            throwIfVideoImportCancelled(isCancelled);
            const QDateTime modifiedAt = entry.modifiedAt;
            auto finish = [destination, modifiedAt]() -> std::pair<bool, qint64> {
                QFile copy(destination);
                bool kept = true;
                // QFile needs an open file to set its time, and ReadWrite opens it without
                // truncating the copied data.
                if (modifiedAt.isValid() && copy.open(QIODevice::ReadWrite))
                    kept = copy.setFileTime(modifiedAt, QFileDevice::FileModificationTime);
                return {kept, QFileInfo(destination).size()};
            };
            const auto [timeKept, length] = co_await runOnWorker(std::move(finish));
            if (!timeKept)
                folderImportLog().debug(QStringLiteral("Could not keep a staged recording's modified time."));
            bytesDone += length;
            // From here staged accounts for the file, so copyUnderWay is cleared next; otherwise a
            // later failure would list the same path twice.
            staged.append(StagedAudioFile {destination, chunks[i].startedAt, true});
            copyUnderWay.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return staged;
    // Whatever a broken copy left in the private folder goes with the finished copies.
    if (copyUnderWay)
        staged.append(StagedAudioFile {*copyUnderWay, std::nullopt, true});
    auto discarding = discardStagedAudio(staged);
    co_await std::move(discarding);
    // The folder is removed by its own path once its files are gone. If discardStagedAudio has
    // already removed it, this rmdir fails without effect.
    if (stagingFolder) {
        auto removeFolder = [folder = *stagingFolder] { ::rmdir(QFile::encodeName(folder).constData()); };
        co_await runOnWorker(std::move(removeFolder));
    }
    std::rethrow_exception(stagingFailureRaised(failure));
}

// Takes the list by value and copies it into the worker's closure, so the work does not depend on
// the caller's list. Entries that are not temporary copies are skipped, which makes a mixed list
// from stageAudioMatch valid input.
QCoro::Task<> FolderMediaImportService::discardStagedAudio(QList<StagedAudioFile> staged)
{
    auto discard = [staged] {
        // Collects the parent folders without duplicates, so rmdir runs once per folder and after
        // the files in it were unlinked.
        QSet<QString> folders;
        for (const StagedAudioFile &file : staged) {
            if (!file.isTemporaryCopy)
                continue;
            unlinkIfThere(file.path);
            folders.insert(QFileInfo(file.path).absolutePath());
        }
        // Only an emptied staging folder goes; rmdir refuses one that still holds anything.
        for (const QString &folder : folders) {
            // The prefix check keeps a parent folder that is not a staging folder in place even
            // when it is empty.
            if (QFileInfo(folder).fileName().startsWith(QLatin1String(kStagingFolderPrefix)))
                ::rmdir(QFile::encodeName(folder).constData());
        }
    };
    co_await runOnWorker(std::move(discard));
}

} // namespace quintrel
