/*
 * Reads GPS fixes, or just the GPS time of the media start, out of the gpmd track of an MP4. Each
 * public method of Mp4GoProGpsExtractor hands a plain function to a worker; that function opens
 * the clip, gets the moov, finds the track, reads payloads where it needs them, and packs the
 * outcome into a result struct. Exceptions derived from std::exception end in those structs, and
 * logging is done from them after the co_await. The reads share no open file: each has its own
 * GoProClipFile.
 */
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace quintrel {
namespace {

AppLogger &goProGpsLog() { return AppLog::of("gopro_gps"); }

struct GoProFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The open clip on a worker: its length and random-access reads.
class GoProClipFile {
public:
    explicit GoProClipFile(const QString &path) : m_file(path)
    {
        // Only regular files: a pipe or device could block the worker or never end.
        if (!QFileInfo(path).isFile())
            throw GoProFileError("not a regular file");
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw GoProFileError(m_file.errorString().toStdString());
        m_length = m_file.size();
    }

    qint64 length() const { return m_length; }

    // Null when no moov could be read. oversized may be null; otherwise it receives the byte count
    // that the oversize callback reports.
    std::shared_ptr<const Mp4BufferedAtom> readMoov(std::optional<qint64> *oversized)
    {
        auto onOversized = [oversized](qint64 bytes) {
            if (oversized)
                *oversized = bytes;
        };
        auto moov = readTopLevelMp4Atom(m_file, m_length, kMp4GpsMoovLimitBytes, onOversized);
        if (!moov)
            return {};
        return std::make_shared<const Mp4BufferedAtom>(std::move(*moov));
    }

    // Returns exactly the asked number of bytes or throws; a caller that accepts a cut-off sample
    // must clamp the size itself.
    QByteArray read(qint64 offset, qint64 size)
    {
        if (!m_file.seek(offset))
            throw GoProFileError("seek failed");
        QByteArray bytes = m_file.read(size);
        if (bytes.size() != size)
            throw GoProFileError("short read");
        return bytes;
    }

private:
    QFile m_file;
    qint64 m_length = 0;
};

// Accepts a sample that merely starts inside the file; whether it may run past the end is left to
// the caller. The size cap bounds the memory one payload can take.
bool goProSampleReadable(const Mp4Sample &sample, qint64 fileLength)
{
    return sample.size >= 1 && sample.size <= kGoProGpsPayloadLimitBytes && sample.offset >= 0
        && sample.offset < fileLength;
}

// The 128-bit product keeps ticks * 1000 from overflowing. At a timescale of 90000, 45000 ticks
// give 500 ms. timescale must not be 0, which mp4FindGpmdTrack rules out.
double goProTicksToMs(qint64 ticks, quint32 timescale)
{
    return static_cast<double>(static_cast<__int128>(ticks) * 1000) / timescale;
}

// Error texts can contain the clip's path, so absolute paths are redacted before the text reaches
// a log.
QString goProErrorText(const std::exception &error)
{
    return redactAbsolutePaths(QString::fromStdString(error.what()));
}

QString goProUtcSourceOf(const std::vector<GoProGpsSample> &fixes)
{
    for (const GoProGpsSample &fix : fixes) {
        if (fix.utcSource)
            return goProGpsUtcSourceName(*fix.utcSource);
    }
    return QStringLiteral("none");
}

struct GoProHasGpsRead {
    bool has = false;
    std::optional<qint64> oversizedMoovBytes;
    std::optional<QString> error;
};

// kind starts as failed, so a result counts as a success only once the read has set another kind.
struct GoProExtractRead {
    enum class Kind { noIndex, noTrack, noSamples, extracted, failed };
    Kind kind = Kind::failed;
    std::vector<GoProGpsSample> fixes;
    int unlockedGpsuStreams = 0;
    std::optional<qint64> oversizedMoovBytes;
    QString error;
};

struct GoProStartRead {
    std::optional<qint64> utcMicros;
    int lockedPayloads = 0;
    qint64 spreadMs = 0;
    std::optional<QString> errorType;
};

GoProHasGpsRead goProReadHasGps(const QString &path)
{
    GoProHasGpsRead result;
    try {
        GoProClipFile file(path);
        const auto moov = file.readMoov(&result.oversizedMoovBytes);
        result.has = moov && mp4HasGpmdTrack(*moov);
    } catch (const std::exception &error) {
        result.error = goProErrorText(error);
    }
    return result;
}

GoProExtractRead goProReadFixes(const QString &path)
{
    GoProExtractRead result;
    try {
        GoProClipFile file(path);
        const auto moov = file.readMoov(&result.oversizedMoovBytes);
        if (!moov) {
            result.kind = GoProExtractRead::Kind::noIndex;
            return result;
        }
        const std::optional<GpmdTrack> track = mp4FindGpmdTrack(*moov);
        if (!track) {
            result.kind = GoProExtractRead::Kind::noTrack;
            return result;
        }
        const std::vector<Mp4Sample> samples = track->samples();
        if (samples.empty()) {
            result.kind = GoProExtractRead::Kind::noSamples;
            return result;
        }
        std::vector<GoProGpsSample> gps5;
        std::vector<GoProGpsSample> gps9;
        for (const Mp4Sample &sample : samples) {
            if (!goProSampleReadable(sample, file.length()))
                continue;
            // A sample that runs over the end of the file is parsed as far as it goes: in a file
            // of 1000 bytes, offset 900 and size 200 read 100 bytes.
            const QByteArray payload = file.read(sample.offset, std::min(sample.size, file.length() - sample.offset));
            GpmfGpsParser parser(payload, goProTicksToMs(sample.decodeTime, track->timescale),
                                 goProTicksToMs(sample.duration, track->timescale));
            gps5.clear();
            gps9.clear();
            parser.walk(gps5, gps9);
            // The choice is made per payload: if gps9 has a fix, the payload's gps5 fixes are
            // dropped, so the two lists are never mixed within one payload. Both vectors are
            // reused and must be cleared first.
            const auto &kept = gps9.empty() ? gps5 : gps9;
            result.fixes.insert(result.fixes.end(), kept.begin(), kept.end());
            result.unlockedGpsuStreams += parser.unlockedGpsuStreams();
        }
        // Fix times come from the parser, so their order is not taken for granted; fixes with
        // equal times keep their reading order.
        std::stable_sort(result.fixes.begin(), result.fixes.end(),
                         [](const GoProGpsSample &a, const GoProGpsSample &b) { return a.videoTimeMs < b.videoTimeMs; });
        result.kind = GoProExtractRead::Kind::extracted;
    } catch (const std::exception &error) {
        result.kind = GoProExtractRead::Kind::failed;
        // Fixes read before the failure are dropped, so a failed result never carries a partial
        // list.
        result.fixes.clear();
        result.error = goProErrorText(error);
    }
    return result;
}

// Estimates the UTC of media time 0 from several payloads: each locked payload's UTC minus its own
// decode time gives one estimate, and the median is returned. Estimates of 100, 102 and 900 s give
// 102 s with a spread of 800,000 ms. A missing moov, track or locked payload gives an empty result
// without an errorType.
GoProStartRead goProReadStart(const QString &path, std::shared_ptr<const Mp4BufferedAtom> moov)
{
    GoProStartRead result;
    try {
        GoProClipFile file(path);
        if (!moov)
            moov = file.readMoov(nullptr);
        if (!moov)
            return result;
        const std::optional<GpmdTrack> track = mp4FindGpmdTrack(*moov);
        if (!track)
            return result;
        const std::vector<Mp4Sample> samples = track->samples();
        std::vector<qint64> starts;
        // Stops after five estimates or the first 120 samples, whichever comes first, so a long
        // clip without a lock is not read to the end.
        const size_t limit = std::min<size_t>(samples.size(), 120);
        for (size_t i = 0; i < limit && starts.size() < 5; ++i) {
            const Mp4Sample &sample = samples[i];
            // Unlike in goProReadFixes, a sample cut off by the end of the file is skipped here.
            if (!goProSampleReadable(sample, file.length()) || sample.size > file.length() - sample.offset)
                continue;
            const QByteArray payload = file.read(sample.offset, sample.size);
            const std::optional<qint64> utc = GpmfGpsParser(payload, 0, 0).fixedUtcIn();
            if (!utc)
                continue;
            const auto intoMedia = static_cast<qint64>(static_cast<__int128>(sample.decodeTime) * 1'000'000
                                                       / track->timescale);
            starts.push_back(*utc - intoMedia);
        }
        if (starts.empty())
            return result;
        std::sort(starts.begin(), starts.end());
        result.lockedPayloads = int(starts.size());
        result.spreadMs = (starts.back() - starts.front()) / 1000;
        // With an even count the later of the two middle values is taken: index 1 of 2, index 2 of
        // 4.
        result.utcMicros = starts[starts.size() / 2];
    } catch (const GoProFileError &) {
        // GoProFileError has to be caught before std::exception, its base, or this label would
        // never be used. Only a short label is kept, not the message.
        result.errorType = QStringLiteral("FileSystemException");
    } catch (const Mp4ReadError &) {
        result.errorType = QStringLiteral("Mp4ReadError");
    } catch (const std::exception &) {
        result.errorType = QStringLiteral("Exception");
    }
    return result;
}

void goProLogOversized(const std::optional<qint64> &bytes)
{
    if (bytes)
        goProGpsLog().warning("Embedded GoPro GPS extraction skipped an oversized MP4 index",
                              Json{{"moovBytes", *bytes}});
}

// Takes extractor, path and moov by value, so the coroutine frame keeps the extractor alive until
// the read is done.
QCoro::Task<std::optional<qint64>> goProFirstFixMs(std::shared_ptr<const Mp4GoProGpsExtractor> extractor,
                                                   QString path, std::shared_ptr<const Mp4BufferedAtom> moov)
{
    auto reading = extractor->firstFixUtcAtStart(std::move(path), std::move(moov));
    const std::optional<qint64> micros = co_await reading;
    if (!micros)
        co_return std::nullopt;
    // Floor to ms: the header clock compares whole milliseconds.
    co_return *micros >= 0 ? *micros / 1000 : -((-*micros + 999) / 1000);
}

} // namespace

// An error and a clip without the track both give false; only the log tells them apart.
QCoro::Task<bool> Mp4GoProGpsExtractor::hasEmbeddedGps(QString path) const
{
    auto job = [path] { return goProReadHasGps(path); };
    const GoProHasGpsRead read = co_await runOnWorker(std::move(job));
    goProLogOversized(read.oversizedMoovBytes);
    if (read.error) {
        goProGpsLog().debug("Embedded GoPro GPS probe failed; treating the clip as GPS-less",
                            Json{{"error", read.error->toStdString()}});
        co_return false;
    }
    co_return read.has;
}

// Every outcome other than extracted ends in an empty list, as the base class promises; fixes
// without a UTC time are still returned.
QCoro::Task<std::vector<GoProGpsSample>> Mp4GoProGpsExtractor::extract(QString path) const
{
    auto job = [path] { return goProReadFixes(path); };
    GoProExtractRead read = co_await runOnWorker(std::move(job));
    goProLogOversized(read.oversizedMoovBytes);
    auto &log = goProGpsLog();
    switch (read.kind) {
    case GoProExtractRead::Kind::noIndex:
        log.debug("GoPro GPS unavailable: MP4 has no moov atom");
        co_return std::vector<GoProGpsSample>{};
    case GoProExtractRead::Kind::noTrack:
        log.debug("GoPro GPS unavailable: MP4 has no gpmd track");
        co_return std::vector<GoProGpsSample>{};
    case GoProExtractRead::Kind::noSamples:
        co_return std::vector<GoProGpsSample>{};
    case GoProExtractRead::Kind::failed:
        log.warning("Embedded GoPro GPS extraction failed", Json{{"error", read.error.toStdString()}});
        co_return std::vector<GoProGpsSample>{};
    case GoProExtractRead::Kind::extracted:
        break;
    }
    const auto withUtc = std::count_if(read.fixes.begin(), read.fixes.end(),
                                       [](const GoProGpsSample &fix) { return fix.utcMicros.has_value(); });
    log.info("Extracted embedded GoPro GPS", Json{{"sampleCount", read.fixes.size()},
                                                  {"utcSampleCount", withUtc},
                                                  {"utcSource", goProUtcSourceOf(read.fixes).toStdString()},
                                                  {"unlockedGpsuStreams", read.unlockedGpsuStreams}});
    co_return std::move(read.fixes);
}

QCoro::Task<std::optional<qint64>> Mp4GoProGpsExtractor::firstFixUtcAtStart(
    QString path, std::shared_ptr<const Mp4BufferedAtom> moov) const
{
    // The lambda copies path and moov, so the job shares ownership of the index whatever the
    // caller does with its own pointer.
    auto job = [path, moov] { return goProReadStart(path, moov); };
    const GoProStartRead read = co_await runOnWorker(std::move(job));
    auto &log = goProGpsLog();
    if (read.errorType) {
        log.trace("Could not read a GoPro GPS time; the header stays unconverted",
                  Json{{"error", read.errorType->toStdString()}});
        co_return std::nullopt;
    }
    if (read.utcMicros)
        log.trace("Read the GPS time at the start of the file",
                  Json{{"lockedPayloads", read.lockedPayloads}, {"spreadMs", read.spreadMs}});
    co_return read.utcMicros;
}

Mp4FirstGpsFixReader goProFirstGpsFixReader(std::shared_ptr<const Mp4GoProGpsExtractor> extractor)
{
    // Not a coroutine lambda: its captures would die with the std::function holding it.
    return [extractor](QString path, std::shared_ptr<const Mp4BufferedAtom> moov) {
        return goProFirstFixMs(extractor, std::move(path), std::move(moov));
    };
}

} // namespace quintrel
