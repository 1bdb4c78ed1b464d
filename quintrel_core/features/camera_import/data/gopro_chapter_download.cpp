// The chapter download of the camera service: one card file into its partial file, resumed
// across dropped transfers, written in large blocks on a worker, renamed over the target
// once complete, and removed on every failure.

#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"

#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>

namespace quintrel {

namespace {

AppLogger &goProDownloadLog() { return AppLog::of("gopro_video_import"); }

// An attempt that leaves the partial file less than 8 MiB longer than it found it counts as
// fruitless. Only an unbroken run of such attempts uses up the fruitless limit, because one good
// attempt sets the count back to zero.
constexpr qint64 kGoProFruitlessAdvanceBytes = 8LL * 1024 * 1024;
constexpr qint64 kGoProSampleIntervalMs = 5'000;

// A download status or resume position the camera got wrong.
class GoProDownloadStatusException : public GoProHttpException {
public:
    using GoProHttpException::GoProHttpException;
};

// Raised before any request is made, when no card path can be built from the folder and name.
class GoProUnsafeNameError : public std::runtime_error {
public:
    explicit GoProUnsafeNameError(const QString &file)
        : std::runtime_error((QStringLiteral("GoPro file name cannot be fetched safely: ") + file).toStdString())
    {
    }
};

// The partial file, written through its descriptor so a full disk arrives as its errno.
class GoProPartialFile {
public:
    // With append, O_APPEND puts every write at the current end, so the file must already be as
    // long as the offset asked of the camera. Without it, O_TRUNC drops whatever an earlier
    // attempt left. A throw here leaves no descriptor behind to close.
    explicit GoProPartialFile(const QString &path, bool append)
    {
        const QByteArray native = QFile::encodeName(path);
        m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
        if (m_fd < 0)
            throw std::system_error(errno, std::generic_category(), "open partial download");
    }
    // Closes silently, since a destructor must not throw. Code that needs to know whether the
    // close worked calls close() first.
    ~GoProPartialFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    GoProPartialFile(const GoProPartialFile &) = delete;
    GoProPartialFile &operator=(const GoProPartialFile &) = delete;

    // write() may take fewer bytes than offered, so the loop moves on by what was accepted: of
    // 4,000 bytes with 1,500 taken, the next call offers the remaining 2,500. It blocks the
    // calling thread.
    void writeAll(const char *data, qint64 left)
    {
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(left));
            if (n < 0) {
                // A signal arrived before anything was written, so the same range is offered
                // again.
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), "write partial download");
            }
            data += n;
            left -= n;
        }
    }
    void close()
    {
        // The member is cleared before the descriptor is closed, so neither a second call nor the
        // destructor can close a number the system may have handed out again. isOpen() is
        // therefore false even after a failed close.
        const int fd = std::exchange(m_fd, -1);
        if (fd >= 0 && ::close(fd) != 0)
            throw std::system_error(errno, std::generic_category(), "close partial download");
    }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Gives the length on disk, which decides where the next attempt resumes. A file that cannot be
// examined, for instance because it was never created, counts as 0, and that leads to a plain
// request without a Range header.
qint64 goProPartialLength(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return static_cast<qint64>(info.st_size);
}

// The interval fields cover the time since the previous sample; the others run from the start of
// the download, across all its attempts.
struct GoProThroughputSample {
    qint64 elapsedMs = 0;
    qint64 transferredBytes = 0;
    qint64 intervalBytes = 0;
    qint64 intervalMs = 0;
    qint64 longestStallMs = 0;
    qint64 chunkCount = 0;
};

// Timing figures for the log, kept over the whole download rather than per attempt. The clock is
// held by reference and must outlive the tracker.
class GoProThroughputTracker {
public:
    explicit GoProThroughputTracker(const Clock &clock)
        : m_clock(clock)
        , m_startedMs(clock.monotonicMs())
    {
    }
    qint64 now() const { return m_clock.monotonicMs() - m_startedMs; }
    qint64 averageBytesPerSecond() const
    {
        // Elapsed time includes retry delays and waits for the disk: 3,000,000 bytes after 1,500
        // ms give 2,000,000 bytes per second. The guard avoids dividing by zero in the first
        // millisecond.
        const qint64 elapsed = now();
        return elapsed < 1 ? 0 : transferredBytes * 1000 / elapsed;
    }
    // Counts one chunk and returns a sample only when at least 5,000 ms have passed since the last
    // one. If chunks arrive at 4,900 and 5,200 ms, the second yields a sample with an interval of
    // 5,200 ms, and the next is due from 10,200 ms.
    std::optional<GoProThroughputSample> recordChunk(qint64 bytes)
    {
        const qint64 at = now();
        // The wait for the first chunk of an attempt is not compared with the longest stall, so
        // connection set-up does not pass for a gap in the transfer.
        if (awaitingFirstChunk)
            awaitingFirstChunk = false;
        else if (at - lastChunkAtMs > longestStallMs)
            longestStallMs = at - lastChunkAtMs;
        lastChunkAtMs = at;
        ++chunkCount;
        // Counts bytes received, including any that had to be sent again after a drop, so it can
        // exceed the size of the finished file.
        transferredBytes += bytes;
        if (at - m_lastSampleAtMs < kGoProSampleIntervalMs)
            return std::nullopt;
        GoProThroughputSample sample {at, transferredBytes, transferredBytes - m_lastSampleBytes, at - m_lastSampleAtMs,
            longestStallMs, chunkCount};
        m_lastSampleAtMs = at;
        m_lastSampleBytes = transferredBytes;
        return sample;
    }
    // Waits for a block write and books the time as disk wait. The future is taken by value so
    // that the coroutine frame keeps its own copy while suspended.
    QCoro::Task<> awaitFlush(SharedFuture<> write)
    {
        const qint64 from = now();
        std::exception_ptr failure;
        try {
            co_await write;
        } catch (...) {
            // The failure is held back so that the wait is recorded on both outcomes, then it is
            // thrown on to the caller.
            failure = std::current_exception();
        }
        flushWaitMs += now() - from;
        // Restarting the gap here keeps the time spent on the disk from being reported as a stall
        // of the camera.
        lastChunkAtMs = now();
        if (failure)
            std::rethrow_exception(failure);
    }

    qint64 transferredBytes = 0;
    qint64 chunkCount = 0;
    qint64 lastChunkAtMs = 0;
    bool awaitingFirstChunk = true;
    qint64 longestStallMs = 0;
    qint64 flushWaitMs = 0;

private:
    const Clock &m_clock;
    qint64 m_startedMs;
    qint64 m_lastSampleBytes = 0;
    qint64 m_lastSampleAtMs = 0;
};

// One block of the body: the reads fill it in place and a worker writes it whole. Two of them
// take turns, so a long download allocates (and faults in) its memory once, not per chunk.
struct GoProDownloadBlock {
    // The memory is left uninitialised, so only the first size bytes have a meaning. Setting size
    // to 0 is all it takes to reuse the block.
    explicit GoProDownloadBlock(qint64 capacity)
        : bytes(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(capacity)))
        , capacity(capacity)
    {
    }
    char *end() { return bytes.get() + size; }
    qint64 room() const { return capacity - size; }

    std::unique_ptr<char[]> bytes;
    qint64 capacity;
    qint64 size = 0;
};

// The caller leaves the block alone until the write has completed.
SharedFuture<> goProStartBlockWrite(
    QThreadPool *pool, std::shared_ptr<GoProPartialFile> file, std::shared_ptr<GoProDownloadBlock> block)
{
    // The job shares ownership of the file and the block, so both stay alive until the write ends
    // even if the download lets go of them first.
    auto job = [file = std::move(file), block = std::move(block)] { file->writeAll(block->bytes.get(), block->size); };
    auto task = runOnWorker(std::move(job), pool);
    return SharedFuture<>::fromTask(std::move(task));
}

QString goProOptionalBytes(const std::optional<qint64> &bytes)
{
    return bytes ? QString::number(*bytes) + QStringLiteral(" byte(s)") : QStringLiteral("unknown");
}

// An exception_ptr can only be read by throwing it again. The pointer must not be null.
QString goProTextOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

// Each pass of the loop opens one request, fills blocks from it and appends them to the partial
// file. A drop worth retrying goes round again from the length on disk; success renames the file.
// Every other failure lands in the variable failure and runs through the single block at the end,
// which maps it, removes the partial file, logs and throws. completedBytes and bytesAfter are the
// bytes before and after this file in the whole import, so progress spans all of it.
QCoro::Task<DownloadedGoProFile> GoProMediaImportService::downloadFile(qint64 completedBytes,
    SessionVideoDownloadDestination destination, int fileCount, int fileIndex, VideoImportCancelCheck isCancelled,
    VideoImportProgressSink onProgress, std::optional<qint64> bytesAfter, qint64 knownBytesAfter, VideoImportSegment segment)
{
    const GoProDownloadSettings &settings = m_collaborators.download;
    GoProThroughputTracker tracker(*m_collaborators.clock);
    VideoImportStorageGuard guard(*m_collaborators.storageUsage);
    const ImportMediaFile &card = segment.file;
    const QString shown = card.folder + u'/' + card.name;

    qint64 resumeOffset = 0;
    int attempt = 0;
    int resumes = 0;
    int fruitless = 0;
    bool cannotResume = false;
    bool sizeChecked = false;
    // A listed size of zero or less is treated as unknown.
    std::optional<qint64> expectedSize
        = card.sizeBytes && *card.sizeBytes > 0 ? card.sizeBytes : std::optional<qint64>();
    bool sizesComplete = expectedSize.has_value() && bytesAfter.has_value();
    std::optional<qint64> httpContentLength;
    std::optional<qint64> progressTotal;
    // Position in this file, counting bytes still in memory. After a failed attempt the length on
    // disk is used instead.
    qint64 written = 0;
    std::optional<qint64> measuredLength;
    std::exception_ptr failure;
    // The two blocks outlive an attempt. One is filled from the network while the other may be in
    // a worker's hands, and they swap roles when the first is full.
    std::shared_ptr<GoProDownloadBlock> filling;
    std::shared_ptr<GoProDownloadBlock> writing;
    // At least one byte, because a block without room could never receive data.
    const qint64 blockBytes = std::max<qint64>(1, settings.blockBytes);

    QDir().mkpath(QFileInfo(destination.file).absolutePath());
    // A leftover from an earlier call is not resumed; resuming happens only between attempts of
    // this call.
    if (QFile::exists(destination.partialFile))
        QFile::remove(destination.partialFile);
    goProDownloadLog().trace(QStringLiteral("Downloading GoPro media %1 to %2.").arg(shown, destination.file));
    const std::optional<QString> path = goProDcimPath(card.folder, card.name);
    const QUrl url = path ? buildGoProHttpUri(m_activeBaseUri, *path) : QUrl();
    // Setting failure skips the loop, so a rejected name still gets the shared clean-up and
    // logging.
    if (!path)
        failure = std::make_exception_ptr(GoProUnsafeNameError(shown));

    while (!failure) {
        // Checked before each attempt, which also catches a cancel that came in during the retry
        // delay.
        if (isCancelled && isCancelled()) {
            failure = std::make_exception_ptr(VideoImportCancelled());
            break;
        }
        ++attempt;
        std::unique_ptr<GoProHttpStream> stream;
        std::shared_ptr<GoProPartialFile> file;
        std::optional<SharedFuture<>> pending;
        // What an attempt left in them was written by its clean-up.
        if (filling)
            filling->size = 0;
        if (writing)
            writing->size = 0;
        std::exception_ptr attemptFailure;
        try {
            // A fresh connection per attempt: a dropped transfer must never be resent silently
            // on a connection the camera already closed.
            std::vector<std::pair<QByteArray, QByteArray>> headers {{"Connection", "close"}};
            // An open-ended range: with 5,000,000 bytes on disk the header reads "bytes=5000000-",
            // and the first byte wanted is the one after the last one stored.
            if (resumeOffset >= 1)
                headers.emplace_back("Range", "bytes=" + QByteArray::number(resumeOffset) + '-');
            stream = co_await m_http.open(url, headers, settings.openMs, settings.headMs);
            const int status = stream->statusCode();
            bool appending = false;
            if (resumeOffset >= 1 && status == 206) {
                const QList<QByteArray> ranges = stream->headerValues("content-range");
                if (ranges.size() > 1)
                    throw GoProHttpException(QStringLiteral("GoPro sent more than one content-range for ") + card.name, url);
                std::optional<qint64> start;
                if (!ranges.isEmpty()) {
                    static const QRegularExpression pattern(QStringLiteral("bytes\\s+(\\d+)\\s*-"));
                    const QRegularExpressionMatch found = pattern.match(QString::fromLatin1(ranges.first()));
                    bool ok = false;
                    const qint64 parsed = found.hasMatch() ? found.captured(1).toLongLong(&ok) : 0;
                    if (ok)
                        start = parsed;
                }
                // An empty start also differs from the offset, so a missing or unreadable
                // content-range is refused too. Appending from any other position would leave a
                // gap or a repeated stretch in the file.
                if (start != resumeOffset) {
                    stream->cancel();
                    throw GoProDownloadStatusException(QStringLiteral("GoPro resumed %1 at %2 rather than %3.")
                                                           .arg(card.name,
                                                               start ? QString::number(*start) : QStringLiteral("an unknown offset"))
                                                           .arg(resumeOffset),
                        url);
                }
                appending = true;
            } else if (status != 200) {
                stream->cancel();
                throw GoProDownloadStatusException(
                    QStringLiteral("GoPro returned HTTP %1 while downloading %2.").arg(status).arg(card.name), url);
            } else if (resumeOffset >= 1) {
                goProDownloadLog().warning(QStringLiteral("GoPro ignored the resume request for %1 and restarted the body; discarding "
                                                     "the %2 byte(s) already written. This camera cannot resume, so this is the "
                                                     "last attempt.")
                                          .arg(shown)
                                          .arg(resumeOffset));
                // A 200 carries the whole body, so the file is truncated below and counting starts
                // again at 0. This flag then rules out a further attempt.
                cannotResume = true;
            }
            written = appending ? resumeOffset : 0;

            // Done once, on the first accepted response, which normally carries the whole body.
            // The length of a later 206 covers only the rest of the file and would give totals
            // that are too small.
            if (!sizeChecked) {
                httpContentLength = stream->contentLength();
                if (httpContentLength)
                    expectedSize = httpContentLength;
                sizesComplete = expectedSize.has_value() && bytesAfter.has_value();
                try {
                    // Asks for room for this file plus the known bytes after it: 400 MB here and
                    // 600 MB to follow make 1,000 MB. The flag tells the guard whether that sum is
                    // complete or some sizes are still unknown.
                    co_await guard.ensureAvailable(knownBytesAfter + expectedSize.value_or(0), sizesComplete);
                } catch (...) {
                    stream->cancel();
                    throw;
                }
                const std::optional<qint64> size = httpContentLength ? httpContentLength : expectedSize;
                // Without both sizes the total stays empty and progress is reported without one.
                if (size && *size >= 1 && bytesAfter)
                    progressTotal = *size + completedBytes + *bytesAfter;
                goProDownloadLog().debug(QStringLiteral("GoPro media size for %1: metadata=%2, httpContentLength=%3, progressTotal=%4.")
                                        .arg(shown, goProOptionalBytes(card.sizeBytes), goProOptionalBytes(httpContentLength),
                                            goProOptionalBytes(progressTotal)));
                sizeChecked = true;
            }

            file = std::make_shared<GoProPartialFile>(destination.partialFile, appending);
            // A new attempt starts a new gap measurement, so the pause between attempts is not
            // taken for a stall.
            tracker.awaitingFirstChunk = true;
            tracker.lastChunkAtMs = tracker.now();
            const QString stallMessage = QStringLiteral("No GoPro media data received for %1 while downloading %2.")
                                             .arg(formatGoProDurationForLog(settings.dataMs), shown);
            for (;;) {
                // Allocated on demand: the first block here, the second after the first swap has
                // left this pointer empty. Later swaps only exchange the two.
                if (!filling)
                    filling = std::make_shared<GoProDownloadBlock>(blockBytes);
                auto read = stream->readChunkInto(filling->end(), filling->room(), settings.dataMs, stallMessage);
                const qint64 size = co_await read;
                // Zero marks the end of the body. The block has room at every read because a full
                // one is swapped out below before the loop comes round.
                if (size == 0)
                    break;
                // Counted before the cancel check so that the block's size matches what was read
                // into it, even when the check throws.
                filling->size += size;
                throwIfVideoImportCancelled(isCancelled);
                if (const auto sample = tracker.recordChunk(size)) {
                    goProDownloadLog().trace(QStringLiteral("GoPro media download progress for %1: transferred=%2 byte(s) in %3s, "
                                                       "intervalBytesPerSecond=%4, averageBytesPerSecond=%5, longestStallMs=%6, "
                                                       "flushWaitMs=%7, chunks=%8.")
                                            .arg(shown)
                                            .arg(sample->transferredBytes)
                                            .arg(sample->elapsedMs / 1000)
                                            .arg(sample->intervalMs < 1 ? 0 : sample->intervalBytes * 1000 / sample->intervalMs)
                                            .arg(tracker.averageBytesPerSecond())
                                            .arg(sample->longestStallMs)
                                            .arg(tracker.flushWaitMs)
                                            .arg(sample->chunkCount));
                }
                written += size;
                // More data than announced proves the size wrong. It is dropped for good, since
                // the size check does not run again, and the remaining amount is then reported as
                // unknown.
                if (expectedSize && written > *expectedSize) {
                    expectedSize.reset();
                    sizesComplete = false;
                }
                // Example: 300 MB from earlier files and 50 MB of this one are reported as 350 MB.
                const qint64 done = written + completedBytes;
                if (progressTotal && done > *progressTotal) {
                    goProDownloadLog().warning(QStringLiteral("GoPro media download exceeded expected progress total for %1: received "
                                                         "%2 byte(s), expected %3 byte(s). Progress is indeterminate for the "
                                                         "rest of this file.")
                                              .arg(shown)
                                              .arg(done)
                                              .arg(*progressTotal));
                    progressTotal.reset();
                }
                if (filling->size >= blockBytes) {
                    // The earlier write must finish before the swap, because its block is the next
                    // one to be filled. It also means one write at a time, which keeps the blocks
                    // in order in the file.
                    if (pending) {
                        auto previous = *std::exchange(pending, std::nullopt);
                        co_await tracker.awaitFlush(previous);
                    }
                    // A camera that sends more than it declared must not fill the disk: the
                    // margin is checked again before every block.
                    co_await guard.ensureAvailable(filling->size, true);
                    std::swap(filling, writing);
                    pending = goProStartBlockWrite(m_blockWriter.get(), file, writing);
                    if (filling)
                        filling->size = 0;
                }
                if (onProgress)
                    onProgress(VideoImportProgress {VideoImportStage::downloading, fileIndex, fileCount, done, progressTotal, m_transport});
            }
            if (pending) {
                // Cleared before the wait, so that if the write failed the clean-up does not wait
                // for the same future again.
                auto previous = *std::exchange(pending, std::nullopt);
                co_await tracker.awaitFlush(previous);
            }
            // The tail that never filled a block. It may go out only after the pending write, or
            // it would land ahead of older data.
            if (filling && filling->size > 0) {
                co_await guard.ensureAvailable(filling->size, true);
                auto last = goProStartBlockWrite(m_blockWriter.get(), file, filling);
                co_await tracker.awaitFlush(last);
                filling->size = 0;
            }
            // Closed explicitly so that an error reported at close fails the attempt instead of
            // vanishing in the destructor, and before the rename.
            file->close();
        } catch (...) {
            // co_await is not allowed inside a catch handler, so the failure is stored and the
            // clean-up, which has to wait, runs after it.
            attemptFailure = std::current_exception();
        }
        if (!attemptFailure)
            break;

        // Clean-up of the attempt; each step's own failure is ignored.
        if (stream)
            stream->cancel();
        // The worker may still be using the descriptor, and its block comes before the one written
        // below, so it has to finish first.
        if (pending) {
            try {
                co_await *pending;
            } catch (...) {
            }
        }
        if (file && file->isOpen()) {
            try {
                // Keeps bytes that were received but not yet written, so the next attempt need not
                // fetch them again.
                if (filling && filling->size > 0)
                    file->writeAll(filling->bytes.get(), filling->size);
            } catch (...) {
            }
            try {
                file->close();
            } catch (...) {
            }
        }
        // The silence that ended the attempt was not closed by a chunk, so recordChunk() never saw
        // it; it is added here.
        if (tracker.chunkCount > 0 && tracker.now() - tracker.lastChunkAtMs > tracker.longestStallMs)
            tracker.longestStallMs = tracker.now() - tracker.lastChunkAtMs;
        const qint64 length = goProPartialLength(destination.partialFile);
        measuredLength = length;
        const qint64 advanced = length - resumeOffset;
        // With a limit of 3, three fruitless attempts in a row are still followed by another, and
        // the fourth ends the download. An advance of 8 MiB or more starts the count again.
        fruitless = advanced < kGoProFruitlessAdvanceBytes ? fruitless + 1 : 0;
        // All conditions must hold; maxAttempts caps the total even when every attempt makes
        // progress. A full disk or a refused status is retried only if isGoProTransportFailure()
        // accepts it.
        const bool retry = fruitless <= settings.fruitlessLimit && attempt < settings.maxAttempts && !cannotResume
            && isGoProTransportFailure(attemptFailure) && !(isCancelled && isCancelled());
        if (!retry) {
            failure = attemptFailure;
            break;
        }
        const std::exception_ptr mapped = (co_await mapUsbTransportError(attemptFailure)).failure;
        // Pointers are compared by identity: a different exception means the mapping found a more
        // specific cause, and that ends the download instead of another attempt.
        if (mapped != attemptFailure) {
            failure = mapped;
            break;
        }
        ++resumes;
        const qint64 delay = goProRetryDelayMs(settings.retryDelaysMs, fruitless);
        const std::optional<qint64> free = co_await freeStorageBytes();
        goProDownloadLog().debug(QStringLiteral("GoPro media download for %1 dropped after %2 byte(s); resuming in %3 (attempt %4, "
                                           "advanced=%5 byte(s), fruitless=%6/%7). elapsed=%8s, averageBytesPerSecond=%9, "
                                           "longestStallMs=%10, flushWaitMs=%11, freeStorage=%12: %13")
                                .arg(shown)
                                .arg(length)
                                .arg(formatGoProDurationForLog(delay))
                                .arg(attempt + 1)
                                .arg(advanced)
                                .arg(fruitless)
                                .arg(settings.fruitlessLimit)
                                .arg(tracker.now() / 1000)
                                .arg(tracker.averageBytesPerSecond())
                                .arg(tracker.longestStallMs)
                                .arg(tracker.flushWaitMs)
                                .arg(goProOptionalBytes(free), goProTextOf(attemptFailure)));
        if (delay > 0)
            co_await m_collaborators.timers->delay(delay);
        // Read from disk rather than from written, which also counts bytes that may not have
        // reached the file.
        resumeOffset = goProPartialLength(destination.partialFile);
    }

    if (!failure) {
        try {
            if (onProgress)
                onProgress(VideoImportProgress {VideoImportStage::saving, fileIndex, fileCount, written + completedBytes, progressTotal, m_transport});
            // rename() replaces the target in one step: there is never a moment without either
            // the old file or the complete new one.
            if (::rename(QFile::encodeName(destination.partialFile).constData(), QFile::encodeName(destination.file).constData()) != 0)
                throw std::system_error(errno, std::generic_category(), "rename finished download");
            goProDownloadLog().info(QStringLiteral("Completed GoPro media download for %1: metadata=%2, httpContentLength=%3, "
                                              "written=%4 byte(s), resumes=%5, elapsed=%6s, averageBytesPerSecond=%7, "
                                              "longestStallMs=%8, flushWaitMs=%9, chunks=%10.")
                                   .arg(shown, goProOptionalBytes(card.sizeBytes), goProOptionalBytes(httpContentLength))
                                   .arg(written)
                                   .arg(resumes)
                                   .arg(tracker.now() / 1000)
                                   .arg(tracker.averageBytesPerSecond())
                                   .arg(tracker.longestStallMs)
                                   .arg(tracker.flushWaitMs)
                                   .arg(tracker.chunkCount));
            co_return DownloadedGoProFile {written, progressTotal};
        } catch (...) {
            // Reached when the rename or the progress callback throws; the partial file is then
            // removed like after any other failure.
            failure = std::current_exception();
        }
    }

    // Final failure.
    const qint64 writtenBytes = measuredLength.value_or(written);
    // What the import still had to fetch: with 100 MB expected, 40 MB written and 50 MB after this
    // file, 60 + 50 = 110 MB. The lower bound of 0 covers a file already longer than expected.
    // Empty when any size is unknown, which the guard receives as -1.
    const std::optional<qint64> remaining = sizesComplete && expectedSize
        ? std::optional<qint64>(std::max<qint64>(0, *expectedSize - writtenBytes) + bytesAfter.value_or(0))
        : std::nullopt;
    // Stays the original failure unless the guard throws something in its place.
    std::exception_ptr mapped = failure;
    try {
        co_await guard.rethrowMappedFailure(failure, remaining.value_or(-1));
    } catch (...) {
        mapped = std::current_exception();
    }
    if (QFile::exists(destination.partialFile) && !QFile::remove(destination.partialFile)) {
        goProDownloadLog().warning(QStringLiteral("Could not clean up an incomplete GoPro video download"),
            Json {{"fileIndex", fileIndex}, {"fileCount", fileCount}, {"cleanupErrorType", "FileSystemException"}});
    }
    bool shortfallLogged = false;
    try {
        // Thrown only to find out its type. The handlers just log, and the exception goes to the
        // caller at the very end.
        std::rethrow_exception(mapped);
    } catch (const InsufficientVideoImportStorageError &shortfall) {
        goProDownloadLog().warning(QStringLiteral("GoPro media write failed because phone storage is insufficient"),
            Json {{"fileIndex", fileIndex}, {"fileCount", fileCount}, {"writtenBytes", writtenBytes},
                {"remainingDownloadBytes", remaining ? Json(*remaining) : Json()}, {"sizesComplete", sizesComplete},
                {"requiredFreeBytes", shortfall.requiredFreeBytes() ? Json(*shortfall.requiredFreeBytes()) : Json()},
                {"availableBytes", shortfall.availableBytes() ? Json(*shortfall.availableBytes()) : Json()},
                {"shortfallBytes", shortfall.shortfallBytes() ? Json(*shortfall.shortfallBytes()) : Json()}});
        shortfallLogged = true;
    } catch (...) {
    }
    if (!shortfallLogged) {
        // This wait is the reason for the flag: it could not be done inside the handler above. The
        // message carries the original failure, while the caller gets the mapped one.
        const std::optional<qint64> free = co_await freeStorageBytes();
        goProDownloadLog().warning(QStringLiteral("GoPro media download failed for %1 after %2. elapsed=%3s, transferred=%4 byte(s), "
                                             "averageBytesPerSecond=%5, longestStallMs=%6, flushWaitMs=%7, chunks=%8, "
                                             "freeStorage=%9: %10")
                                  .arg(shown, goProOptionalBytes(writtenBytes))
                                  .arg(tracker.now() / 1000)
                                  .arg(tracker.transferredBytes)
                                  .arg(tracker.averageBytesPerSecond())
                                  .arg(tracker.longestStallMs)
                                  .arg(tracker.flushWaitMs)
                                  .arg(tracker.chunkCount)
                                  .arg(goProOptionalBytes(free), goProTextOf(failure)));
    }
    std::rethrow_exception(mapped);
}

} // namespace quintrel
