/*
 * Serves folders picked by the user as import volumes and copies clips out of them, with file
 * system calls pushed to workers and results handled back on the caller's loop. A grant is stored
 * in the preferences as the current folder and as a search root; later calls resolve that folder,
 * walk it, read heads and clip headers, then copy. Short probes run under a time limit, while
 * walks, header checks and copies do not. A copy shares one state object between successive worker
 * jobs, each awaited before the next starts, so no lock is needed. The same stored roots feed the
 * search for linked clips that moved, which is why a new grant also resets that search.
 */
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"

#include "quintrel_core/features/folder_media/data/regular_file_access.h"
#include "quintrel_core/features/media_import/data/linked_footage_classifier.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/video_container_check.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"
#include "quintrel_core/platform/path_tag.h"
#include "quintrel_core/platform/preferences_store.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/time_limit.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace quintrel {

namespace {

// Holds only the latest grant, while the roots key holds a list with the newest first. Both are
// read back from stored preferences, so changing either text would orphan the grants already
// saved.
const QString kFolderPathKey = QStringLiteral("desktop_import_folder_path");
const QString kFolderRootsKey = QStringLiteral("desktop_import_folder_roots");

AppLogger &folderLog() { return AppLog::of(QStringLiteral("desktop.import.folder")); }

// Zero gives an empty string rather than the system's text for success, so a caller can tell that
// no error code was known.
QString errnoText(int error) { return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error)); }

// One copy under way: both descriptors stay open between the slices a worker copies.
struct CopyState {
    FileDescriptor source;
    FileDescriptor destination;
    // Allocated once per copy and reused by the read and write fallback; its content is undefined
    // until a read fills it.
    QByteArray block = QByteArray(DesktopFolderVolumeStorage::kCopyBlockBytes, Qt::Uninitialized);
    // Goes from true to false at most once per copy, so an unsupported file system pair is not
    // retried on each chunk.
    bool kernelCopy = true;
    // The file offset where the next writeback range starts, not the progress figure: it moves
    // only in startWriteback.
    qint64 written = 0;
};

// Starts the disk write of what a chunk put in the page cache without waiting for it, so that
// the flush at the end finds most of the file on disk already.
void startWriteback(CopyState &state, qint64 bytes)
{
    // A length of 0 would mean "to the end of the file" to sync_file_range, hence the guard. The
    // call's result is ignored because this is only a head start; the flush at the end is what
    // decides success.
    if (bytes > 0)
        ::sync_file_range(state.destination.get(), state.written, bytes, SYNC_FILE_RANGE_WRITE);
    state.written += bytes;
}

// Result of a chunk or of several added up. Bytes already copied are reported even when an error
// or the end of the file comes with them, so a caller adds them before looking at the other
// fields.
struct CopySlice {
    qint64 bytes = 0;
    bool ended = false;
    int readError = 0;
    int writeError = 0;
};

// Blocks per chunk; each chunk's disk write is started as soon as it is in the page cache.
constexpr int kBlocksPerChunk = 64;
// A worker hop copies chunks for about this long: progress and cancellation are looked at
// between hops, a few times a second, while a hop per chunk would cost a round trip through a
// busy loop every 4 MiB.
constexpr qint64 kSliceNs = 50'000'000;

// Copies up to 64 blocks of 65,536 bytes, 4,194,304 in all, from the current position of both
// descriptors. It leaves those positions at the end of what was copied, so calling it again
// continues the file.
CopySlice copyChunk(CopyState &state)
{
    CopySlice slice;
    // In-kernel copy where the file systems allow it; read and write otherwise.
    if (state.kernelCopy) {
        // Null offsets make the kernel use and advance the descriptors' own positions. The
        // fallback below relies on this: if the kernel copy stops being possible, read and write
        // carry on from the same place.
        const ssize_t copied = ::copy_file_range(state.source.get(), nullptr, state.destination.get(), nullptr,
            size_t(DesktopFolderVolumeStorage::kCopyBlockBytes) * kBlocksPerChunk, 0);
        // A short count is normal and is no sign of the end; only a return of 0 ends the file.
        if (copied > 0) {
            slice.bytes = copied;
            startWriteback(state, copied);
            return slice;
        }
        if (copied == 0) {
            slice.ended = true;
            return slice;
        }
        // These codes mean the kernel copy is not available for this pair of files, for example
        // EXDEV across file systems. They lead to the fallback, while another code, such as ENOSPC
        // on a full disk, fails the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) {
            slice.writeError = errno;
            return slice;
        }
        state.kernelCopy = false;
    }
    for (int i = 0; i < kBlocksPerChunk; ++i) {
        const ssize_t got = ::read(state.source.get(), state.block.data(), size_t(state.block.size()));
        if (got < 0) {
            // An interrupted read moved no data, so it is repeated. It uses up one of the 64
            // rounds, which only makes this chunk a block shorter.
            if (errno == EINTR)
                continue;
            slice.readError = errno;
            return slice;
        }
        if (got == 0) {
            // A file of 150,000 bytes is read as 65,536, 65,536 and 18,928, then 0, so the slice
            // carries 150,000 bytes together with the end mark. This tail gets no early writeback;
            // the final flush covers it.
            slice.ended = true;
            return slice;
        }
        qint64 written = 0;
        // A write may take only part of the block, so the rest is offered again until the block is
        // out. Without the loop a short write would leave a gap in the copy.
        while (written < got) {
            const ssize_t put = ::write(state.destination.get(), state.block.constData() + written, size_t(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                slice.writeError = errno;
                return slice;
            }
            written += put;
        }
        // Counted only once the whole block is written, so after a write error the total leaves
        // out the part of the failing block that did get through.
        slice.bytes += got;
    }
    startWriteback(state, slice.bytes);
    return slice;
}

// One chunk only when asked (the first hop, so that the first progress comes soon), else chunks
// until the slice's time is up, the file ends or a call fails.
CopySlice copySlice(CopyState &state, bool oneChunk)
{
    QElapsedTimer running;
    running.start();
    CopySlice slice;
    for (;;) {
        const CopySlice chunk = copyChunk(state);
        // Bytes add up over the chunks, while the end mark and the errors come from the last chunk
        // alone. That is enough because the loop stops at the first chunk that sets one of them.
        slice.bytes += chunk.bytes;
        slice.ended = chunk.ended;
        slice.readError = chunk.readError;
        slice.writeError = chunk.writeError;
        const bool failed = chunk.readError != 0 || chunk.writeError != 0;
        // The time is checked after a chunk, so a hop copies at least one and may run past the 50
        // ms by the length of the last.
        if (oneChunk || chunk.ended || failed || running.nsecsElapsed() >= kSliceNs)
            return slice;
    }
}

} // namespace

DesktopFolderVolumeStorage::DesktopFolderVolumeStorage(
    PreferencesStore &preferences, TimerService &timers, FolderPicker picker, Mp4DisplayFrameProbe probe)
    : m_preferences(preferences)
    , m_timers(timers)
    , m_picker(std::move(picker))
    , m_probe(std::move(probe))
{
    // Builds the search with default limits, so m_footageSearch is set from construction on and
    // the other methods use it without a null check. A steady clock keeps the age of the index
    // independent of changes to the system time.
    configureFootageSearch(LinkedFootageRelocator::Settings {}, [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    });
}

// Replaces the whole search, so whatever the former one had indexed is gone. The roots are passed
// as a callback rather than a list, so folders granted later are seen without configuring again.
void DesktopFolderVolumeStorage::configureFootageSearch(
    LinkedFootageRelocator::Settings settings, std::function<qint64()> monotonicMs)
{
    auto relocator = std::make_shared<const LinkedFootageRelocator>(m_timers, std::move(settings));
    m_footageSearch = std::make_unique<LinkedFootageSearch>(
        relocator, [this] { return readableSearchRoots(); }, std::move(monotonicMs));
}

void DesktopFolderVolumeStorage::forgetFootageSearch() { m_footageSearch->forget(); }

// Candidates are tried in order: folders granted this run, newest first, then the remembered
// roots, then the current folder. The list is a local copy, so a grant made while a folder is
// being checked cannot disturb the loop.
QCoro::Task<QStringList> DesktopFolderVolumeStorage::readableSearchRoots()
{
    QStringList candidates = m_grantedFolders;
    candidates += m_preferences.getStringList(kFolderRootsKey).value_or(QStringList());
    if (const std::optional<QString> current = m_preferences.getString(kFolderPathKey))
        candidates.append(*current);
    QStringList roots;
    for (const QString &root : std::as_const(candidates)) {
        // An accepted root is not checked or listed twice, which matters because the current
        // folder is normally among the remembered roots too.
        if (root.isEmpty() || roots.contains(root))
            continue;
        if (co_await m_footageSearch->relocator().listable(root))
            roots.append(root);
    }
    co_return roots;
}

// Works on the text alone, without touching the disk. "/mnt/card/" gives the label "card", "/"
// gives "/", and an empty path gives an empty label.
UsbVolume DesktopFolderVolumeStorage::volumeFor(const QString &path)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    UsbVolume volume;
    volume.rootPath = path;
    volume.label = parts.isEmpty() ? (path.startsWith(u'/') ? QStringLiteral("/") : QString()) : parts.last();
    return volume;
}

QString DesktopFolderVolumeStorage::relativeTo(const QString &rootPath, const QString &path)
{
    // The trailing slash keeps a sibling from matching: with root "/mnt/card", "/mnt/card/a/b.mp4"
    // gives "a/b.mp4", but "/mnt/card2/b.mp4" is outside and gives just "b.mp4".
    const QString prefix = rootPath.endsWith(u'/') ? rootPath : rootPath + u'/';
    if (path.startsWith(prefix))
        return path.mid(prefix.size());
    return QFileInfo(path).fileName();
}

// Turns a timeout, an error and a missing path alike into false. A path that is merely absent,
// unreadable with error 0, is not logged; the other two are.
QCoro::Task<bool> DesktopFolderVolumeStorage::isReadable(QString path, bool folder)
{
    // Captures copies and not the object, so the job on the worker depends on nothing owned by the
    // waiting coroutine once the time limit has passed.
    auto probe = [path, folder] { return probeReadable(path, folder); };
    ReadabilityProbe answer;
    bool timedOut = false;
    try {
        auto bounded = withTimeLimit(runOnWorker(std::move(probe)), kProbeTimeLimitMs, m_timers);
        answer = co_await bounded;
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    if (timedOut || (!answer.readable && answer.error != 0)) {
        folderLog().info(QStringLiteral("Remembered external path is no longer readable; re-grant needed."),
            Json {{"folder", pathTag(path)},
                {"error", timedOut ? QStringLiteral("timed out") : errnoText(answer.error)}});
        co_return false;
    }
    co_return answer.readable;
}

// Looks only at the current folder and does not fall back to older roots. An unreadable folder
// stays in the preferences, so a drive that comes back is found again by a later call.
QCoro::Task<std::optional<UsbVolume>> DesktopFolderVolumeStorage::resolveGrantedVolume()
{
    const std::optional<QString> path = m_preferences.getString(kFolderPathKey);
    if (!path || path->isEmpty())
        co_return std::nullopt;
    const bool readable = co_await isReadable(*path, true);
    if (!readable)
        co_return std::nullopt;
    co_return volumeFor(*path);
}

QCoro::Task<std::optional<UsbVolume>> DesktopFolderVolumeStorage::requestVolumeAccess()
{
    const QString title = m_pickerTitle.value_or(QString());
    // The picker opens where the last grant left off, the folder the next footage is likeliest in.
    const QString startFolder = m_preferences.getString(kFolderPathKey).value_or(QString());
    // The picker and its arguments are copied into the panel's closure, which therefore does not
    // reach back into this object while the panel is open.
    FolderPicker picker = m_picker;
    std::function<QCoro::Task<std::optional<QString>>()> panel = [picker, title, startFolder] {
        return picker(title, startFolder);
    };
    const std::optional<QString> chosen = co_await openNativeFilePanel<std::optional<QString>>(std::move(panel));
    // Cancelling leaves the former grant, the stored roots and the revision as they were.
    if (!chosen || chosen->isEmpty()) {
        folderLog().info(QStringLiteral("Folder grant cancelled."));
        co_return std::nullopt;
    }
    const QString path = *chosen;
    m_preferences.setString(kFolderPathKey, path);
    rememberSearchRoot(path);
    // Granting a folder again moves it to the front instead of listing it twice.
    m_grantedFolders.removeAll(path);
    m_grantedFolders.prepend(path);
    folderLog().info(QStringLiteral("Folder granted."), Json {{"folder", pathTag(path)}});
    // The index is dropped before the revision rises, and the revision rises last, so a listener
    // that reloads at once finds the new folder stored and does not search an index built without
    // it.
    forgetFootageSearch();
    m_grantRevision.set(m_grantRevision.value() + 1);
    co_return volumeFor(path);
}

// Puts the path first and drops its older entry. With 16 other roots stored, a new one makes 17
// and the oldest falls off; granting one of the 16 again only changes the order.
void DesktopFolderVolumeStorage::rememberSearchRoot(const QString &path)
{
    QStringList roots {path};
    for (const QString &root : m_preferences.getStringList(kFolderRootsKey).value_or(QStringList())) {
        if (root != path)
            roots.append(root);
    }
    m_preferences.setStringList(kFolderRootsKey, roots.mid(0, kMaxSearchRoots));
}

// A folder grant holds nothing open here, so there is nothing to give back; the stored folder and
// roots stay and still resolve afterwards.
QCoro::Task<> DesktopFolderVolumeStorage::releaseVolumeAccess() { co_return; }

// Tells a lost volume from an empty place: a missing root throws, while a missing subfolder below
// an existing root gives an empty list.
QCoro::Task<QList<UsbDocumentEntry>> DesktopFolderVolumeStorage::listEntries(UsbVolume volume, QString relativePath)
{
    const QString root = volume.rootPath;
    const QString listed = relativePath.isEmpty() ? root : QDir(root).filePath(relativePath);
    // Both probes run in one job, so a single time limit covers the two of them.
    auto exists = [root, listed] { return std::make_pair(probeReadable(root, true), probeReadable(listed, true)); };
    std::pair<ReadabilityProbe, ReadabilityProbe> there;
    try {
        auto bounded = withTimeLimit(runOnWorker(std::move(exists)), kProbeTimeLimitMs, m_timers);
        there = co_await bounded;
    } catch (const TimeoutError &) {
        throw UsbVolumeDisconnectedException(QStringLiteral("Import folder did not answer: ") + root);
    }
    // Only "not readable without an error code" counts as missing. A probe that failed with a code
    // goes on to the walk, which reports the failure in its own terms.
    const auto rootMissing = [](const ReadabilityProbe &probe) { return !probe.readable && probe.error == 0; };
    if (rootMissing(there.first))
        throw UsbVolumeDisconnectedException(QStringLiteral("Import folder no longer exists: ") + root);
    if (rootMissing(there.second)) {
        folderLog().info(QStringLiteral("Import subfolder is absent; reporting it as empty."),
            Json {{"relativePath", relativePath}});
        co_return QList<UsbDocumentEntry> {};
    }
    auto walkJob = [root, listed] { return walkFolder(root, listed); };
    const FolderWalk walk = co_await runOnWorker(std::move(walkJob));
    if (walk.failure) {
        const QString error = errnoText(walk.failure->second);
        folderLog().warning(
            QStringLiteral("Folder listing failed part-way."), Json {{"folder", pathTag(listed)}, {"error", error}});
        // Whether the volume is still there could not be told: a file-system failure, not a lost volume.
        if (walk.rootCheckFailed)
            throw std::system_error(walk.failure->second, std::generic_category(),
                (QStringLiteral("Exists failed ") + root).toStdString());
        throw UsbVolumeDisconnectedException(error.isEmpty() ? QStringLiteral("Folder listing failed") : error);
    }
    // A folder that cannot be read does not fail the listing. Each is traced singly, then one
    // warning gives the count, so a tree with many of them does not flood the log at warning
    // level.
    for (const auto &[folder, error] : walk.unreadableFolders) {
        folderLog().trace(QStringLiteral("Import folder listing skipped a folder it cannot read."),
            Json {{"folder", pathTag(folder)}, {"error", errnoText(error)}});
    }
    if (!walk.unreadableFolders.isEmpty()) {
        folderLog().warning(QStringLiteral("Import folder listing skipped folders it cannot read."),
            Json {{"folders", walk.unreadableFolders.size()}, {"root", pathTag(root)}});
    }
    QList<UsbDocumentEntry> entries;
    entries.reserve(walk.files.size());
    for (const FolderWalkEntry &file : walk.files) {
        entries.append(UsbDocumentEntry {file.path, QFileInfo(file.path).fileName(), relativeTo(root, file.path),
            file.sizeBytes, QDateTime::fromMSecsSinceEpoch(file.modifiedAtMs, QTimeZone::utc())});
    }
    folderLog().info(QStringLiteral("Listed import folder."),
        Json {{"files", entries.size()}, {"hiddenFoldersSkipped", walk.hiddenFoldersSkipped}, {"root", pathTag(root)}});
    co_return entries;
}

// Returns up to byteCount bytes from the start, fewer when the file is shorter. System errors and
// timeouts are logged and become none, so one bad file does not stop a pass over many.
QCoro::Task<std::optional<QByteArray>> DesktopFolderVolumeStorage::readEntryHead(UsbDocumentEntry entry, qint64 byteCount)
{
    const QString path = entry.path;
    // Opening and reading fail as system errors; nothing to read (or no regular file) is absent.
    auto read = [path, byteCount]() -> std::optional<QByteArray> {
        RegularFileOpen open = openRegularFileForReading(path);
        if (!open.fd.isOpen()) {
            if (open.error)
                throw std::system_error(open.error, std::generic_category(), "open");
            return std::nullopt;
        }
        if (byteCount <= 0)
            return std::nullopt;
        QByteArray head(qsizetype(byteCount), Qt::Uninitialized);
        const ssize_t got = ::read(open.fd.get(), head.data(), size_t(byteCount));
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "read");
        if (got == 0)
            return std::nullopt;
        // Cuts off the part of the buffer the read did not fill, whose content is undefined.
        head.truncate(qsizetype(got));
        return head;
    };
    try {
        auto bounded = withTimeLimit(runOnWorker(std::move(read)), kProbeTimeLimitMs, m_timers);
        co_return co_await bounded;
    } catch (const std::system_error &failure) {
        folderLog().trace(QStringLiteral("Could not read a file head; its clock stays unknown."),
            Json {{"error", typeNameOf(typeid(failure))}});
    } catch (const TimeoutError &failure) {
        folderLog().trace(QStringLiteral("Could not read a file head; its clock stays unknown."),
            Json {{"error", typeNameOf(typeid(failure))}});
    }
    co_return std::nullopt;
}

// Separates three outcomes: a file that would not open carries openError, one that is no usable
// video is marked unreadable, and a video gets whatever length and clock the probe found.
QCoro::Task<UsbEntryMedia> DesktopFolderVolumeStorage::readEntryMedia(UsbDocumentEntry entry)
{
    UsbEntryMedia media;
    auto checking = [path = entry.path]() -> std::pair<VideoContainerFault, int> {
        RegularFileOpen open = openRegularFileForReading(path);
        // A file that is there but refuses to open is not said to be no video.
        if (!open.fd.isOpen() && open.error != 0)
            return {VideoContainerFault::notVideo, open.error};
        QFile device;
        // The descriptor stays owned by the open result. DontCloseHandle stops QFile from closing
        // it too, which would be a second close of the same number.
        if (!open.fd.isOpen() || !device.open(open.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return {VideoContainerFault::notVideo, 0};
        return {videoContainerFaultOf(device, open.sizeBytes), 0};
    };
    const auto [fault, openError] = co_await runOnWorker(std::move(checking));
    if (openError != 0) {
        folderLog().debug(QStringLiteral("Could not open a listed file."),
            Json {{"file", pathTag(entry.path)}, {"error", errnoText(openError)}});
        media.openError = openError;
        co_return media;
    }
    if (fault != VideoContainerFault::none) {
        media.unreadable = true;
        co_return media;
    }
    try {
        const Mp4MediaClockProbe probed = co_await m_probe.probeMediaResolvingClock(entry.path);
        if (probed.time.goProCheck) {
            folderLog().trace(QStringLiteral("Checked a GoPro header clock against its GPS."),
                Json {{"family", probed.time.goProCheck->family},
                    {"cameraOffsetMinutes",
                        probed.time.goProCheck->offsetMinutes ? Json(*probed.time.goProCheck->offsetMinutes)
                                                              : Json(nullptr)}});
        }
        // Whole milliseconds, rounded down: 1,500 µs gives 1, while 999 µs leaves the length unset
        // instead of reporting 0.
        if (probed.durationUs && *probed.durationUs >= 1000)
            media.durationMs = *probed.durationUs / 1000;
        if (probed.time.createdAtMs)
            media.createdAt = QDateTime::fromMSecsSinceEpoch(*probed.time.createdAtMs, QTimeZone::utc());
        if (probed.time.cameraClockStartedAtMs)
            media.cameraClockStartedAt =
                QDateTime::fromMSecsSinceEpoch(*probed.time.cameraClockStartedAtMs, QTimeZone::utc());
        media.headerClockCheck = probed.time.goProCheck;
    } catch (const std::exception &failure) {
        folderLog().trace(QStringLiteral("Could not read a clip header; its length stays unknown."),
            Json {{"error", typeNameOf(typeid(failure))}});
        // Drops fields already filled before the exception, so a caller gets either the full probe
        // result or an empty one.
        media = UsbEntryMedia {};
    }
    co_return media;
}

QCoro::Task<> DesktopFolderVolumeStorage::copyEntry(
    UsbDocumentEntry entry, QString destination, ImportIsCancelled isCancelled, UsbCopyProgressSink onProgress)
{
    co_await copyLocalFile(entry.path, destination, std::move(isCancelled), std::move(onProgress));
}

// Opens both files, copies in worker hops with progress and cancellation handled between them,
// then flushes and closes. Success and cancellation both return normally, so a caller that needs
// to tell them apart must consult its own cancel state.
QCoro::Task<> DesktopFolderVolumeStorage::copyLocalFile(
    QString source, QString destination, ImportIsCancelled isCancelled, UsbCopyProgressSink onProgress)
{
    // Shared with each worker job, so the descriptors stay open between hops and live as long as
    // the last job that uses them.
    auto state = std::make_shared<CopyState>();
    auto open = [state, source, destination]() -> std::pair<RegularFileOpen, int> {
        // The source is opened first, so a vanished or unsuitable source fails before the
        // destination is created or truncated.
        RegularFileOpen opened = openRegularFileForReading(source);
        if (!opened.fd.isOpen())
            return {std::move(opened), 0};
        if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
            return {std::move(opened), errno != 0 ? errno : EACCES};
        const QByteArray encoded = QFile::encodeName(destination);
        FileDescriptor out(::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out.isOpen())
            return {std::move(opened), errno};
        // Both descriptors move into the state only once both are open. The result then carries
        // error 0 and no open descriptor, which the checks below take as success.
        state->destination = std::move(out);
        state->source = std::move(opened.fd);
        opened.fd = FileDescriptor();
        return {std::move(opened), 0};
    };
    std::pair<RegularFileOpen, int> openResult = co_await runOnWorker(std::move(open));
    const RegularFileOpen &opened = openResult.first;
    const int destinationError = openResult.second;
    // Source errors are tested before the destination error. Each kind gets its own exception:
    // vanished or failing source, not a regular file, or a destination that could not be created.
    if (opened.error == ENOENT || opened.error == ENOTDIR)
        throw UsbVolumeDisconnectedException(QStringLiteral("Source file vanished mid-import."));
    if (opened.notRegular)
        throw UsbVolumeUnavailableException(QStringLiteral("folder entry is not a directly-readable desktop file"));
    if (opened.error != 0)
        throw UsbVolumeDisconnectedException(errnoText(opened.error));
    if (destinationError != 0)
        throw std::system_error(destinationError, std::generic_category(), "Could not create the import copy");

    qint64 copied = 0;
    bool cancelled = false;
    CopySlice failure;
    for (bool first = true;; first = false) {
        auto sliceJob = [state, first] { return copySlice(*state, first); };
        const CopySlice slice = co_await runOnWorker(std::move(sliceJob));
        // Added before the error check, so the byte count in the failure log includes what the
        // last hop managed to copy.
        copied += slice.bytes;
        if (slice.readError != 0 || slice.writeError != 0) {
            failure = slice;
            break;
        }
        // Reports the running total and comes before the end check, so the last report holds the
        // full size. With full kernel chunks, a 10 MiB file reports 4,194,304 after the first hop
        // and, if the rest fits in one slice, 10,485,760 after the second.
        onProgress(UsbCopyProgress {copied});
        if (slice.ended)
            break;
        // Asked only when the file has not ended, so a cancel that arrives during the last hop no
        // longer discards a complete copy.
        if (isCancelled()) {
            cancelled = true;
            break;
        }
    }
    int closeError = 0;
    if (!cancelled && failure.readError == 0 && failure.writeError == 0) {
        auto finish = [state] {
            // The content and its length reach the disk before the copy counts as done, so a
            // clip linked to it never comes back empty after a crash; its times need not.
            const int syncError = ::fdatasync(state->destination.get()) == 0 ? 0 : errno;
            // Closing comes after the flush, which needs the descriptor. Its result counts as
            // well, but a flush error is the one reported when both fail.
            const int closed = state->destination.close();
            state->source.close();
            return syncError != 0 ? syncError : closed;
        };
        closeError = co_await runOnWorker(std::move(finish));
        if (closeError == 0)
            co_return;
        // Recorded as a write error, so a failed flush takes the same way out as a full disk and
        // is thrown with its errno.
        failure.writeError = closeError;
    }
    // Only a file this copy made goes: never a device or anything else found at the path.
    auto discard = [state, destination] {
        struct stat status {};
        // The type is read through the open descriptor, so this has to happen before the close
        // below. A destination such as /dev/null opens for writing but is not a regular file, so
        // it is left alone.
        const bool ownFile = state->destination.isOpen() && ::fstat(state->destination.get(), &status) == 0
            && S_ISREG(status.st_mode);
        state->destination.close();
        state->source.close();
        if (ownFile)
            ::unlink(QFile::encodeName(destination).constData());
    };
    co_await runOnWorker(std::move(discard));
    if (cancelled) {
        folderLog().info(QStringLiteral("Import copy cancelled; partial file removed."),
            Json {{"destination", pathTag(destination)}, {"bytes", copied}});
        co_return;
    }
    // One of the two is nonzero here. ENOSPC while writing is thrown as a system_error with that
    // code, while EIO from a read of the source becomes a disconnected volume.
    const int error = failure.writeError != 0 ? failure.writeError : failure.readError;
    folderLog().warning(QStringLiteral("Import copy failed."),
        Json {{"destination", pathTag(destination)}, {"bytes", copied}, {"error", errnoText(error)}});
    // A full or failing destination disk is not a lost volume: the queue reads its errno.
    if (failure.writeError != 0)
        throw std::system_error(failure.writeError, std::generic_category(), "Could not write the import copy");
    throw UsbVolumeDisconnectedException(errnoText(error));
}

// Judges the form of the path only: an absolute one is returned unchanged, with no check that the
// file exists.
std::optional<QString> DesktopFolderVolumeStorage::localPathForEntry(const UsbDocumentEntry &entry) const
{
    if (entry.path.startsWith(u'/'))
        return entry.path;
    return std::nullopt;
}

// Returns the same path or none, and does not look for the file elsewhere; finding moved files is
// left to relocateLinkedFiles.
QCoro::Task<std::optional<QString>> DesktopFolderVolumeStorage::resolveLinkedFilePath(QString path)
{
    const bool readable = co_await isReadable(path, false);
    if (!readable)
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<QMap<QString, LinkedFootageUnavailability>> DesktopFolderVolumeStorage::classifyUnavailableLinkedFiles(
    QStringList paths)
{
    // Goes straight to the relocator, whereas relocation goes through the search object that holds
    // the reusable index.
    co_return co_await m_footageSearch->relocator().classify(std::move(paths));
}

QCoro::Task<LinkedFootageRelocation> DesktopFolderVolumeStorage::relocateLinkedFiles(
    QList<LinkedFootageQuery> queries, QStringList excludePaths)
{
    co_return co_await m_footageSearch->relocate(std::move(queries), std::move(excludePaths));
}

} // namespace quintrel
