/*
 * Answers questions about a video file (display frame, durations, header clock) from its `moov`
 * box. Each probe has the file read on a worker, which returns a plain result record; the awaiting
 * coroutine then does the logging and hands the box to the parsing functions. A file that cannot
 * be read or has no usable `moov` ends as a null pointer, which the probes turn into an empty
 * answer instead of an exception. The clock probe also passes its resolver a loader for the first
 * GPS fix, so that work happens only on request.
 */
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {

namespace {

AppLogger &mp4ProbeLog() { return AppLog::of("mp4_probe"); }

// Carries everything the log lines need out of the worker, since the worker itself must not log.
struct Mp4ProbeMoovRead {
    enum class Kind { read, emptyFile, noMoov, fileError };
    Kind kind = Kind::fileError;
    std::shared_ptr<const Mp4BufferedAtom> moov;
    qint64 length = 0;
    // Set only together with noMoov, when the box was found but exceeded the limit.
    std::optional<qint64> oversizedBytes;
    // The errno value when a system call failed; empty when QFile or the box reader failed without
    // one.
    std::optional<int> errorCode;
};

Mp4ProbeMoovRead mp4ProbeFileError(std::optional<int> code)
{
    Mp4ProbeMoovRead result;
    result.kind = Mp4ProbeMoovRead::Kind::fileError;
    result.errorCode = code;
    return result;
}

// A limit that reads the headers of a `moov` of any size, without its sample tables.
constexpr qint64 kMp4ProbeHeadersOnly = -1;

// Runs on a worker: touches no logger, only the file.
Mp4ProbeMoovRead mp4ProbeReadMoovFile(const QString &path, qint64 limit)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return mp4ProbeFileError(errno);
    // Only regular files: a pipe or device could block the worker or never end.
    if (!S_ISREG(info.st_mode))
        return mp4ProbeFileError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    Mp4ProbeMoovRead result;
    // This length bounds the whole scan. If the file shrinks afterwards, the reader runs into the
    // early end and no box is returned.
    result.length = static_cast<qint64>(info.st_size);
    // Kept apart from noMoov so that an empty file is passed over without a log line.
    if (result.length == 0) {
        result.kind = Mp4ProbeMoovRead::Kind::emptyFile;
        return result;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return mp4ProbeFileError(errno);
    QFile file;
    // On success QFile owns the descriptor and closes it on every way out, exceptions included.
    // Unbuffered avoids reading ahead into media data that the scan seeks straight past.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return mp4ProbeFileError(std::nullopt);
    }
    try {
        // The callback writes into the local result by reference, which works because it runs
        // during the call and is not kept.
        auto moov = limit == kMp4ProbeHeadersOnly
            ? readTopLevelMp4Headers(file, result.length)
            : readTopLevelMp4Atom(file, result.length, limit,
                                  [&result](qint64 payload) { result.oversizedBytes = payload; });
        if (moov) {
            result.kind = Mp4ProbeMoovRead::Kind::read;
            result.moov = std::make_shared<const Mp4BufferedAtom>(std::move(*moov));
        } else {
            result.kind = Mp4ProbeMoovRead::Kind::noMoov;
        }
    } catch (const Mp4ReadError &) {
        return mp4ProbeFileError(std::nullopt);
    }
    return result;
}

Json mp4ProbeErrorField(const std::optional<int> &code)
{
    return Json{{"error", code ? Json(*code) : Json(nullptr)}};
}

// The parameters are taken by value so that the coroutine frame owns them across the suspension. A
// missing reader, one that throws when called and one that fails while awaited all give no fix, so
// a GPS problem cannot fail the clock probe.
QCoro::Task<std::optional<qint64>> mp4ProbeLoadFirstFix(Mp4FirstGpsFixReader reader, QString path,
                                                        std::shared_ptr<const Mp4BufferedAtom> moov)
{
    if (!reader)
        co_return std::nullopt;
    try {
        auto fix = reader(path, moov);
        co_return co_await fix;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

QString mp4FileNameOf(const QString &path)
{
    // Both separators count, whatever the platform: `a/b\c.mp4` gives `c.mp4`. A path ending in a
    // separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

Mp4DisplayFrameProbe::Mp4DisplayFrameProbe(qint64 maxMoovBytes, Mp4HeaderClockResolver resolver,
                                           Mp4FirstGpsFixReader gpsFixReader)
    : m_maxMoovBytes(maxMoovBytes), m_resolver(std::move(resolver)), m_gpsFixReader(std::move(gpsFixReader))
{
}

QCoro::Task<std::shared_ptr<const Mp4BufferedAtom>> Mp4DisplayFrameProbe::readMoov(QString path) const
{
    return readMoovWithin(std::move(path), m_maxMoovBytes);
}

// Every failure comes back as a null pointer; the reason survives only in the debug log.
QCoro::Task<std::shared_ptr<const Mp4BufferedAtom>> Mp4DisplayFrameProbe::readMoovWithin(QString path, qint64 limit)
{
    auto job = [path, limit] { return mp4ProbeReadMoovFile(path, limit); };
    const Mp4ProbeMoovRead read = co_await runOnWorker(std::move(job));
    auto &log = mp4ProbeLog();
    switch (read.kind) {
    case Mp4ProbeMoovRead::Kind::read:
        co_return read.moov;
    case Mp4ProbeMoovRead::Kind::emptyFile:
        co_return std::shared_ptr<const Mp4BufferedAtom>{};
    case Mp4ProbeMoovRead::Kind::noMoov:
        if (read.oversizedBytes)
            log.debug("Video header index too large to read; frame unknown", Json{{"moovBytes", *read.oversizedBytes}});
        log.debug("No moov box; frame unknown", Json{{"sizeBytes", read.length}});
        co_return std::shared_ptr<const Mp4BufferedAtom>{};
    case Mp4ProbeMoovRead::Kind::fileError:
        break;
    }
    log.debug("Could not read video header", mp4ProbeErrorField(read.errorCode));
    co_return std::shared_ptr<const Mp4BufferedAtom>{};
}

QCoro::Task<std::optional<Mp4DisplayFrame>> Mp4DisplayFrameProbe::probe(QString path) const
{
    // A `moov` above the configured limit also ends here as none, even though the file itself may
    // be fine.
    const auto moov = co_await readMoov(path);
    if (!moov)
        co_return std::nullopt;
    auto frame = mp4LargestTrackFrame(*moov);
    if (!frame)
        mp4ProbeLog().debug("No sized video track in moov");
    co_return frame;
}

QCoro::Task<std::optional<qint64>> Mp4DisplayFrameProbe::probeVideoDuration(QString path) const
{
    return videoDurationOf(readMoov(std::move(path)));
}

QCoro::Task<std::optional<qint64>> Mp4DisplayFrameProbe::probeVideoFrameDurationUs(QString path) const
{
    const auto moov = co_await readMoov(path);
    if (!moov)
        co_return std::nullopt;
    co_return mp4VideoFrameDurationUs(*moov);
}

// Ignores the configured limit and reads only the headers, so recordings whose sample tables
// outgrow that limit still get a duration.
QCoro::Task<std::optional<qint64>> Mp4DisplayFrameProbe::probeLongVideoDuration(QString path)
{
    return videoDurationOf(readMoovWithin(std::move(path), kMp4ProbeHeadersOnly));
}

// Takes the read as a task, so the limited and the headers-only probes share one evaluation and
// the same log lines.
QCoro::Task<std::optional<qint64>> Mp4DisplayFrameProbe::videoDurationOf(
    QCoro::Task<std::shared_ptr<const Mp4BufferedAtom>> reading)
{
    const auto moov = co_await std::move(reading);
    if (!moov)
        co_return std::nullopt;
    const Mp4VideoDuration duration = mp4VideoTrackDuration(*moov);
    switch (duration.outcome) {
    case Mp4VideoDurationOutcome::found:
    case Mp4VideoDurationOutcome::noMovieHeader:
        break;
    case Mp4VideoDurationOutcome::firstVideoTrackHasNoLength:
        mp4ProbeLog().debug("First video track states no length");
        break;
    case Mp4VideoDurationOutcome::noVideoTrack:
        mp4ProbeLog().debug("No video track in moov");
        break;
    }
    co_return duration.micros;
}

// The fallback without a resolver: it passes the header's creation time through unchanged and
// never calls the loader, so no GPS data is read.
QCoro::Task<Mp4HeaderClock> Mp4DisplayFrameProbe::utcHeaderClock(std::optional<qint64> headerCreatedAtMs, QString,
                                                                  std::optional<QString>, Mp4FirstGpsFixLoader)
{
    co_return Mp4HeaderClock{std::nullopt, headerCreatedAtMs, std::nullopt};
}

QCoro::Task<Mp4MediaClockProbe> Mp4DisplayFrameProbe::probeMediaResolvingClock(QString path) const
{
    const auto moov = co_await readMoov(path);
    Mp4MediaClockProbe result;
    // Without a box the result keeps its defaults, and the resolver is not asked at all.
    if (!moov)
        co_return result;
    const auto createdAt = mp4CreationTimeMs(*moov);
    const auto firmware = mp4FirmwareOf(*moov);
    // The loader captures copies of the reader, path and box, so it does not depend on this probe
    // object. The box already in memory is reused rather than read again.
    const Mp4FirstGpsFixReader reader = m_gpsFixReader;
    // Not a coroutine lambda: its captures would die with the std::function holding it.
    Mp4FirstGpsFixLoader loader = [reader, path, moov] { return mp4ProbeLoadFirstFix(reader, path, moov); };
    if (m_resolver) {
        auto resolving = m_resolver(createdAt, mp4FileNameOf(path), firmware, std::move(loader));
        result.time = co_await resolving;
    } else {
        auto resolving = utcHeaderClock(createdAt, mp4FileNameOf(path), firmware, std::move(loader));
        result.time = co_await resolving;
    }
    // Frame and duration come from the same box as the clock, so one file read serves all three.
    result.frame = mp4LargestTrackFrame(*moov);
    result.durationUs = mp4MovieDurationMicros(*moov);
    co_return result;
}

} // namespace quintrel
