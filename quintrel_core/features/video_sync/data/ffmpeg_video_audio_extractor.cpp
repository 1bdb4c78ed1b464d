/*
 * Decodes one stretch of a clip's first audio stream to mono float samples by running ffmpeg and
 * reading its standard output. Extract checks the request, builds the arguments, awaits the
 * injected runner and converts the bytes into a shared, read-only sample vector. Bad requests,
 * failed runs and empty output all come back as none, and apart from out-of-range numbers each
 * leaves a log entry. The scopes argument is ignored, so each accepted request starts its own run.
 */
#include "quintrel_core/features/video_sync/data/ffmpeg_video_audio_extractor.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace quintrel {

namespace {

AppLogger &videoAudioLog() { return AppLog::of(QStringLiteral("desktop.video_audio")); }

std::vector<float> littleEndianFloatSamples(const QByteArray &bytes)
{
    // Integer division drops an incomplete last sample, so 10 bytes give 2 samples.
    const qsizetype count = bytes.size() / 4;
    std::vector<float> samples(static_cast<size_t>(count));
    const char *data = bytes.constData();
    for (qsizetype i = 0; i < count; ++i) {
        // The bits are read as a little-endian integer and then copied into the float, which keeps
        // the result right on any host byte order and avoids an unaligned float read.
        const quint32 bits = qFromLittleEndian<quint32>(data + i * 4);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        samples[size_t(i)] = value;
    }
    return samples;
}

// Only an absolute local path reaches ffmpeg: a name such as "-i" or "http:..." could
// otherwise be read as an option or a protocol.
bool isAbsoluteLocalClipPath(const QString &path)
{
    // A null character is refused because it would end the path early once it becomes a C string.
    return path.startsWith(QLatin1Char('/')) && !path.contains(QChar(u'\0'));
}

} // namespace

QStringList ffmpegAudioWindowArguments(const QString &path, qint64 startMs, qint64 durationMs, int sampleRate)
{
    const QString rate = QString::number(sampleRate);
    // Placing -ss before -i seeks in the input instead of decoding up to the start, and -t after
    // it limits the output. The question mark in the map makes the audio stream optional, and
    // first_pts=0 pads a late start with silence so that later samples keep their time.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-nostdin"), QStringLiteral("-ss"), ffmpegSeconds(startMs), QStringLiteral("-i"), path,
        QStringLiteral("-t"), ffmpegSeconds(durationMs), QStringLiteral("-map"), QStringLiteral("0:a:0?"),
        QStringLiteral("-vn"), QStringLiteral("-af"),
        QStringLiteral("aresample=") + rate + QStringLiteral(":async=1:first_pts=0"), QStringLiteral("-ac"),
        QStringLiteral("1"), QStringLiteral("-ar"), rate, QStringLiteral("-acodec"), QStringLiteral("pcm_f32le"),
        QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("pipe:1")};
}

FfmpegAudioWindowRunner FfmpegVideoAudioExtractor::runProcess(TimerService &timers)
{
    // The runner keeps only this pointer, so the timer service must outlive each copy of the
    // runner and the runs it starts.
    TimerService *served = &timers;
    return [served](QString program, QStringList arguments, qint64 timeLimitMs) {
        return runFfmpegToEnd(std::move(program), std::move(arguments), timeLimitMs, served);
    };
}

FfmpegVideoAudioExtractor::FfmpegVideoAudioExtractor(QString ffmpegPath, FfmpegAudioWindowRunner runner)
    : m_ffmpegPath(std::move(ffmpegPath))
    , m_runner(std::move(runner))
{
}

QCoro::Task<std::optional<VideoAudioWindow>> FfmpegVideoAudioExtractor::extract(
    VideoAudioRequest request, ClipAudioScopes) const
{
    if (request.durationMs < 1 || request.sampleRate < 1)
        co_return std::nullopt;
    // A negative start becomes 0 and the top is 2147483647 ms, about 24.8 days. The window reports
    // this adjusted start, so callers should place samples by window.startMs and not by what they
    // asked for.
    const qint64 startMs = std::clamp<qint64>(request.startMs, 0, std::numeric_limits<qint32>::max());
    if (!isAbsoluteLocalClipPath(request.path)) {
        videoAudioLog().warning(
            QStringLiteral("Bundled ffmpeg audio-window extraction refused a clip path that is not absolute."));
        co_return std::nullopt;
    }
    const qint64 timeLimitMs = timeLimitMsFor(request.durationMs);
    QStringList arguments = ffmpegAudioWindowArguments(request.path, startMs, request.durationMs, request.sampleRate);
    FfmpegRunResult result;
    try {
        auto running = m_runner(m_ffmpegPath, std::move(arguments), timeLimitMs);
        // The await sits inside the try, so an error thrown while the run is in progress is also
        // turned into none.
        result = co_await std::move(running);
    } catch (...) {
        const ErrorInfo error = ErrorInfo::current();
        videoAudioLog().warning(
            QStringLiteral("Bundled ffmpeg audio-window extraction could not start."), Json {{"type", error.typeName}});
        co_return std::nullopt;
    }
    // The timeout is tested before the exit code, so a killed run is logged as a timeout and not
    // as an ordinary failure.
    if (result.exit.timedOut) {
        videoAudioLog().warning(QStringLiteral("Bundled ffmpeg audio-window extraction timed out; the run was killed."),
            Json {{"timeLimitMs", timeLimitMs}});
        co_return std::nullopt;
    }
    if (result.exit.exitCode != 0) {
        videoAudioLog().warning(QStringLiteral("Bundled ffmpeg audio-window extraction failed."),
            Json {{"exitCode", result.exit.exitCode}});
        co_return std::nullopt;
    }
    // Fewer than 4 bytes cannot hold one float sample, so a returned window has at least one.
    if (result.standardOutput.size() < 4) {
        videoAudioLog().debug(QStringLiteral("Video clip has no decodable audio window."));
        co_return std::nullopt;
    }
    auto samples = std::make_shared<const std::vector<float>>(littleEndianFloatSamples(result.standardOutput));
    videoAudioLog().debug(QStringLiteral("Bundled ffmpeg audio window decoded."),
        Json {{"sampleRate", request.sampleRate}, {"sampleCount", qint64(samples->size())}, {"startMs", startMs}});
    VideoAudioWindow window;
    window.samples = std::move(samples);
    // The samples are passed on as they came, with no padding. Near the end of a clip there can be
    // fewer than the requested duration implies.
    window.sampleRate = request.sampleRate;
    window.startMs = startMs;
    co_return window;
}

} // namespace quintrel
