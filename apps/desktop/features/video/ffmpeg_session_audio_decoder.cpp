/*
 * Turns audio files into short windows of interleaved stereo float samples, and encodes a finished
 * WAV to AAC. A probe parses the text ffmpeg prints about its input, and the stream ordinals it
 * returns are what decode later puts into ffmpeg's -map option. decode first tries to read a
 * matching WAV itself on a worker and otherwise falls back to ffmpeg. The ffmpeg calls go through
 * run, which applies a time limit and leaves the exit code to its caller.
 */
#include "apps/desktop/features/video/ffmpeg_session_audio_decoder.h"

#include "quintrel_core/features/session_audio/data/wav_file_info.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/time_limit.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quintrel {

namespace {

// Needs us to be zero or more, since the remainder would carry its own minus sign. The zero
// padding matters: 12'000'045 splits into 12 and 45 and must read 12.000045, not 12.45.
QString sessionAudioFfmpegSeconds(qint64 us)
{
    // Six decimals from the integer, so no float rounding creeps in.
    const qint64 whole = us / 1'000'000;
    const qint64 frac = us % 1'000'000;
    return QStringLiteral("%1.%2").arg(whole).arg(frac, 6, 10, QLatin1Char('0'));
}

// A PCM WAV at the asked rate needs no resampling: its samples are read directly, as ffmpeg
// would deliver them, without starting a process per window.
bool servesWavWindowDirectly(const WavFileInfo &info, int sampleRate)
{
    // Eight-bit files go to ffmpeg, as the reader below has no branch for them. The blockAlign
    // test demands tightly packed samples: 24-bit stereo must have 2 * 24 / 8 = 6 bytes per frame,
    // so samples in wider slots go to ffmpeg too.
    return info.isDecodable() && info.sampleRate == sampleRate && (info.channels == 1 || info.channels == 2)
        && info.bitsPerSample != 8 && info.blockAlign == info.channels * info.bitsPerSample / 8;
}

std::vector<float> readWavWindowSamples(const QString &path, const WavFileInfo &info, qint64 startUs, qint64 durationUs)
{
    const qint64 rate = info.sampleRate;
    const qint64 totalFrames = info.dataBytes / info.blockAlign;
    // Times round to the nearest frame: 20'833 us at 48'000 Hz is 999.984 frames and becomes 1000,
    // where plain division would give 999. A start past the end is cut to totalFrames, which
    // leaves zero frames and an empty result.
    const qint64 first = std::min(totalFrames, (startUs * rate + 500'000) / 1'000'000);
    const qint64 wanted = (durationUs * rate + 500'000) / 1'000'000;
    const qint64 frames = std::max<qint64>(0, std::min(wanted, totalFrames - first));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(info.dataOffset + first * info.blockAlign))
        throw SessionAudioException(SessionAudioFailure::invalidFile);
    const QByteArray bytes = file.read(frames * info.blockAlign);
    const qint64 got = bytes.size() / info.blockAlign;
    std::vector<float> out(size_t(got * 2));
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const int width = info.bitsPerSample / 8;
    const bool isFloat = info.encoding == WavSampleEncoding::ieeeFloat;
    for (qint64 k = 0; k < got; ++k) {
        for (int c = 0; c < info.channels; ++c) {
            const uchar *q = p + k * info.blockAlign + c * width;
            float v = 0;
            // Integers are divided by half their range, so full negative scale is exactly -1. A
            // 24-bit sample is put into the top of a 32-bit word and shifted down again to spread
            // its sign: FF FF FF becomes 0xFFFFFF00, then -1.
            if (isFloat && width == 4)
                v = qFromLittleEndian<float>(q);
            else if (isFloat)
                v = float(qFromLittleEndian<double>(q));
            else if (width == 2)
                v = float(qFromLittleEndian<qint16>(q)) / 32768.0f;
            else if (width == 3)
                v = float(qint32(quint32(q[0]) << 8 | quint32(q[1]) << 16 | quint32(q[2]) << 24) >> 8) / 8388608.0f;
            else
                v = float(double(qFromLittleEndian<qint32>(q)) / 2147483648.0);
            if (info.channels == 1) {
                // ffmpeg spreads one channel over two at -3 dB each.
                v = float(double(v) * M_SQRT1_2);
                // With one channel c is 0, so the shared store below fills the left sample and
                // this one the right.
                out[size_t(2 * k + 1)] = v;
            }
            out[size_t(2 * k + c)] = v;
        }
    }
    return out;
}

} // namespace

std::vector<float> decodeLittleEndianFloat32(const QByteArray &bytes)
{
    const qsizetype count = bytes.size() / 4;
    std::vector<float> values(static_cast<size_t>(count));
    if (count == 0)
        return values;
    static_assert(sizeof(float) == 4);
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        std::memcpy(values.data(), bytes.constData(), static_cast<size_t>(count) * 4);
    } else {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        for (qsizetype i = 0; i < count; ++i) {
            const quint32 bits = quint32(p[4 * i]) | quint32(p[4 * i + 1]) << 8 | quint32(p[4 * i + 2]) << 16
                | quint32(p[4 * i + 3]) << 24;
            std::memcpy(&values[static_cast<size_t>(i)], &bits, 4);
        }
    }
    return values;
}

QList<AudioStreamInfo> parseFfmpegSessionAudioProbe(const QString &report)
{
    // ffmpeg describes output streams in the same form as input streams, so the report is cut here
    // first; otherwise the output's audio would count as one more input stream.
    static const QRegularExpression outputStart(QStringLiteral("\n(?:Stream mapping:|Output #)"));
    static const QRegularExpression duration(QStringLiteral("Duration: (\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    static const QRegularExpression audioStream(QStringLiteral("Stream #0:\\d+[^\\n]*Audio:[^\\n]*"));
    static const QRegularExpression layout(
        QStringLiteral("(\\d+) Hz, (mono|stereo|1 channels?|2 channels?)(?:,|\\s)"));

    const QRegularExpressionMatch cut = outputStart.match(report);
    const QString input = cut.hasMatch() ? report.left(cut.capturedStart()) : report;
    const QRegularExpressionMatch d = duration.match(input);
    if (!d.hasMatch())
        throw SessionAudioException(SessionAudioFailure::invalidFile);
    // For 00:01:02.50 this gives 0 + 60 + 2.5 = 62.5 seconds, so 62'500'000 us.
    const double seconds = d.captured(1).toLongLong() * 3600.0 + d.captured(2).toLongLong() * 60.0
        + d.captured(3).toDouble();
    const qint64 durationUs = std::llround(seconds * 1'000'000.0);

    QList<AudioStreamInfo> streams;
    int ordinal = 0;
    // ordinal counts audio streams only, as 0:a:N in ffmpeg's -map does: with video at #0:0 and
    // audio at #0:1, the audio gets 0.
    for (auto it = audioStream.globalMatch(input); it.hasNext(); ++ordinal) {
        const QString line = it.next().captured(0);
        const QRegularExpressionMatch l = layout.match(line);
        if (!l.hasMatch())
            continue; // a 5.1 stream keeps its ordinal
        const QString text = l.captured(2);
        const int channels = (text == QLatin1String("mono") || text.startsWith(QLatin1String("1 "))) ? 1 : 2;
        streams.append(AudioStreamInfo{ordinal, durationUs, channels});
    }
    return streams;
}

QStringList ffmpegSessionAudioDecodeArguments(const QString &path, int streamIndex, qint64 startUs,
                                              qint64 durationUs, int sampleRate)
{
    // -ss stands before -i, so it seeks in the input, while -t after it limits the output.
    // first_pts=0 pads or trims the start, so a stream that begins late stays aligned with the
    // window. -ac 2 with f32le fixes eight bytes per frame, which decode checks.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-nostdin"), QStringLiteral("-ss"), sessionAudioFfmpegSeconds(startUs),
            QStringLiteral("-i"), path, QStringLiteral("-t"), sessionAudioFfmpegSeconds(durationUs),
            QStringLiteral("-map"), QStringLiteral("0:a:%1").arg(streamIndex), QStringLiteral("-vn"),
            QStringLiteral("-af"), QStringLiteral("aresample=%1:async=1:first_pts=0").arg(sampleRate),
            QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"), QString::number(sampleRate),
            QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("pipe:1")};
}

FfmpegSessionAudioDecoder::FfmpegSessionAudioDecoder(QString ffmpegPath, TimerService *timers)
    : m_ffmpegPath(std::move(ffmpegPath)), m_timers(timers)
{
}

// Throws on a timeout but hands back a non-zero exit code: probe goes by the report alone, while
// decode and encodeMix treat the code as failure.
QCoro::Task<FfmpegSessionAudioDecoder::Run> FfmpegSessionAudioDecoder::run(QStringList arguments, qint64 timeLimitMs)
{
    FfmpegRunResult result = co_await runFfmpegToEnd(m_ffmpegPath, std::move(arguments), timeLimitMs, m_timers);
    if (result.exit.timedOut)
        throw TimeoutError(timeLimitMs);
    // Names and tags need not be UTF-8; a strict decode would fail good files.
    Run r;
    r.exitCode = result.exit.exitCode;
    r.output = std::move(result.standardOutput);
    r.errorText = QString::fromUtf8(result.standardError);
    co_return r;
}

QCoro::Task<QList<AudioStreamInfo>> FfmpegSessionAudioDecoder::probe(QString path)
{
    // Sets no -loglevel error, unlike the other calls, because the report on standard error is the
    // result here. Zero seconds sent to the null format keep the run short.
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), path,
                     QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("null"),
                     QStringLiteral("-")};
    const Run r = co_await run(std::move(args));
    co_return parseFfmpegSessionAudioProbe(r.errorText);
}

QCoro::Task<AudioPcmWindow> FfmpegSessionAudioDecoder::decode(QString path, int streamIndex, qint64 startUs,
                                                              qint64 durationUs, int sampleRate)
{
    // The ten-second cap bounds the memory of a window: at 48'000 Hz it is 480'000 frames, or
    // 3'840'000 bytes.
    if (startUs < 0 || durationUs <= 0 || durationUs > 10'000'000 || sampleRate < 8000 || sampleRate > 48'000
        || streamIndex < 0)
        throw SessionAudioException(SessionAudioFailure::invalidFile);
    // The direct read takes no stream index, so it may serve stream 0 only.
    if (streamIndex == 0 && looksLikeWavPath(path)) {
        auto reading = [path, startUs, durationUs, sampleRate]() -> std::optional<std::vector<float>> {
            const std::optional<WavFileInfo> info = readWavFileInfo(path);
            if (!info || !servesWavWindowDirectly(*info, sampleRate))
                return std::nullopt;
            return readWavWindowSamples(path, *info, startUs, durationUs);
        };
        auto readingTask = runOnWorker(std::move(reading));
        std::optional<std::vector<float>> direct = co_await readingTask;
        if (direct) {
            AudioPcmWindow window;
            window.samples = std::move(*direct);
            window.startUs = startUs;
            window.sampleRate = sampleRate;
            co_return window;
        }
    }
    QStringList args = ffmpegSessionAudioDecodeArguments(path, streamIndex, startUs, durationUs, sampleRate);
    const Run r = co_await run(std::move(args));
    // One frame is two 4-byte floats, so a remainder means the output broke off inside a frame.
    // Empty output passes and gives a window without samples.
    if (r.exitCode != 0 || r.output.size() % 8 != 0)
        throw SessionAudioException(SessionAudioFailure::invalidFile);
    AudioPcmWindow window;
    window.samples = decodeLittleEndianFloat32(r.output);
    window.startUs = startUs;
    window.sampleRate = sampleRate;
    co_return window;
}

QCoro::Task<> FfmpegSessionAudioDecoder::encodeMix(QString wavPath, QString outputPath)
{
    // -y lets ffmpeg replace an existing outputPath, which it could not ask about with -nostdin.
    // -f ipod sets the container, whatever the path's extension.
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"), wavPath,
                     QStringLiteral("-vn"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                     QStringLiteral("192k"), QStringLiteral("-f"), QStringLiteral("ipod"), outputPath};
    const Run r = co_await run(std::move(args), kEncodeTimeLimitMs);
    if (r.exitCode != 0)
        throw SessionAudioException(SessionAudioFailure::invalidFile);
}

} // namespace quintrel
