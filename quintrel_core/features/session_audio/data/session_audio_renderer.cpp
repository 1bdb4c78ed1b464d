/*
 * Mixes the audio sources of consecutive intervals into one stereo PCM file. The length is summed
 * first, because the header with its sizes is written before any sample. Then each block is
 * zeroed, every enabled source is decoded for just that stretch, filtered, scaled and added, and
 * the sum is clamped to 16 bits and appended. Everything goes to a partial file that is renamed to
 * the output path at the very end, and any exception after it is opened deletes it and is
 * rethrown.
 */
#include "quintrel_core/features/session_audio/data/session_audio_renderer.h"

#include "quintrel_core/features/session_audio/domain/session_audio_filters.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quintrel {

namespace {

AppLogger &rendererLog() { return AppLog::of("session_audio"); }

// Filter state for one source within one interval. made is separate from the two optionals because
// both stay empty when no cut is wanted.
struct RenderRumblePair {
    bool made = false;
    std::optional<SessionAudioRumbleCut> left;
    std::optional<SessionAudioRumbleCut> right;
};

// A short write counts as a failure too, since the header already promises the full length.
void writeRenderBytes(QIODevice &device, const char *data, qint64 size, const QString &path)
{
    if (device.write(data, size) != size)
        throw FileWriteError(path, device.errorString());
}

} // namespace

SessionAudioRenderer::SessionAudioRenderer(std::shared_ptr<SessionAudioDecoder> decoder, PartialOpener openPartial)
    : m_decoder(std::move(decoder)), m_openPartial(std::move(openPartial))
{
    if (!m_openPartial) {
        m_openPartial = [](const QString &path) -> std::unique_ptr<QIODevice> {
            auto file = std::make_unique<QFile>(path);
            if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw FileWriteError(path, file->errorString());
            return file;
        };
    }
}

// Rounding is per interval, and render must use this for both the total and the loop: two
// intervals of 11 µs give 0.528 frames each, so 1 + 1 = 2, while 22 µs at once would give 1.
qint64 SessionAudioRenderer::framesOf(qint64 durationUs)
{
    // Halves away from zero on the exact product.
    return std::llround(double(durationUs) * kSampleRate / 1'000'000.0);
}

QByteArray SessionAudioRenderer::wavHeader(qint64 frames)
{
    // Four bytes per frame, two channels of 16 bits. For 48,000 frames the data size is 192,000
    // and the RIFF size 192,036, which leaves out the first 8 of the file's 192,044 bytes.
    const quint32 dataSize = quint32(frames * 4);
    QByteArray h(44, Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(h.data());
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(dataSize + 36, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(2, p + 22);
    qToLittleEndian<quint32>(kSampleRate, p + 24);
    qToLittleEndian<quint32>(kSampleRate * 4, p + 28);
    qToLittleEndian<quint16>(4, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, p + 40);
    return h;
}

QCoro::Task<QString> SessionAudioRenderer::render(QList<AudioRenderInterval> intervals,
                                                  SessionAudioCancelCheck isCancelled, QString outputPath)
{
    qint64 total = 0;
    for (const AudioRenderInterval &interval : intervals) {
        if (interval.durationUs < 1)
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        total += framesOf(interval.durationUs);
    }
    // The limit is the largest 32-bit value less the 36 header bytes added in wavHeader, so
    // neither size field can wrap; that is about 6.2 hours. An empty list, or intervals that all
    // round to no frames, is refused as well.
    if (total <= 0 || 4 * total > 4'294'967'259LL)
        throw SessionAudioException(SessionAudioFailure::invalidFile);

    // Gathered for the log line only; the mix below asks each track again.
    QSet<QString> mixedTracks;
    for (const AudioRenderInterval &interval : intervals)
        for (const ResolvedAudioSource &source : interval.sources)
            if (source.track.enabled() && !(source.track.channelMix(false) == SessionAudioChannelMix::identity()))
                mixedTracks.insert(source.track.id());
    rendererLog().info(QStringLiteral("Audio mix render started"),
                       Json{{"intervals", intervals.size()}, {"channelMixed", mixedTracks.size()}});

    if (!QDir().mkpath(QFileInfo(outputPath).absolutePath()))
        throw FileWriteError(outputPath, QStringLiteral("cannot create the folder"));
    const QString partial =
        outputPath + QStringLiteral(".%1.partial").arg(QDateTime::currentMSecsSinceEpoch() * 1000);
    std::unique_ptr<QIODevice> device = m_openPartial(partial);

    qint64 written = 0;
    try {
        const QByteArray header = wavHeader(total);
        writeRenderBytes(*device, header.constData(), header.size(), partial);
        std::vector<float> mix(size_t(kBlockFrames * 2));
        std::vector<qint16> pcm(size_t(kBlockFrames * 2));

        for (const AudioRenderInterval &interval : intervals) {
            const qint64 frames = framesOf(interval.durationUs);
            // Made anew for each interval but kept across its blocks, so a filter runs on without
            // a jump at the 8 s borders.
            std::vector<RenderRumblePair> rumble(size_t(interval.sources.size()));
            for (qint64 o = 0; o < frames; o += kBlockFrames) {
                if (isCancelled && isCancelled())
                    throw SessionAudioException(SessionAudioFailure::cancelled);
                const qint64 n = std::min(frames - o, kBlockFrames);
                std::fill_n(mix.begin(), size_t(2 * n), 0.0f);
                const qint64 blockStartUs = std::llround(double(o) * 1'000'000.0 / kSampleRate);
                const double blockLengthUs = double(n) * 1'000'000.0 / kSampleRate;
                for (qsizetype si = 0; si < interval.sources.size(); ++si) {
                    const ResolvedAudioSource &source = interval.sources[si];
                    const SessionAudioTrack &track = source.track;
                    if (!track.enabled())
                        continue;
                    // p is where the block begins in the track's own time, and s to e is the part
                    // the track really has. With an offset of -2,000,000 µs the first block starts
                    // at p = -2,000,000 and decodes 0 to 6,000,000. The length is rounded up so
                    // that the last frame is covered.
                    const qint64 p = track.mapping().offsetUs + interval.startUs + blockStartUs;
                    const qint64 s = std::max<qint64>(p, 0);
                    const qint64 e = std::min<qint64>(track.durationUs(), p + qint64(std::ceil(blockLengthUs)));
                    if (s >= e)
                        continue;
                    const AudioPcmWindow window =
                        co_await m_decoder->decode(source.path, track.streamIndex(), s, e - s, kSampleRate);
                    if (window.sampleRate != kSampleRate || window.samples.size() % 2 != 0)
                        throw SessionAudioException(SessionAudioFailure::invalidFile);
                    // The window's index for the block's first frame. In the example above, a
                    // window starting at 0 gives w = -96,000: the first 96,000 frames are skipped
                    // and the track enters after 2 s.
                    const qint64 w = std::llround(double(p - window.startUs) * kSampleRate / 1'000'000.0);
                    const float g = float(dbToGain(track.gainDb()));
                    const SessionAudioChannelMix m = track.channelMix(false);
                    RenderRumblePair &cuts = rumble[size_t(si)];
                    if (!cuts.made) {
                        cuts.made = true;
                        if (m.leftRumbleCut)
                            cuts.left.emplace(kSampleRate);
                        if (m.rightRumbleCut)
                            cuts.right.emplace(kSampleRate);
                    }
                    const qint64 available = qint64(window.samples.size() / 2);
                    const float *in = window.samples.data();
                    float *out = mix.data();
                    for (qint64 i = 0; i < n; ++i) {
                        const qint64 j = w + i;
                        if (j < 0)
                            continue;
                        if (j >= available)
                            break;
                        double l = in[2 * j];
                        double r = in[2 * j + 1];
                        // A NaN would pass through the clamp and stay in the filter's state, so it
                        // stops the render.
                        if (!std::isfinite(l) || !std::isfinite(r))
                            throw SessionAudioException(SessionAudioFailure::invalidFile);
                        // Each side is filtered before the channels are crossed, so a cut made on
                        // one side also holds for its share in the other.
                        if (cuts.left)
                            l = cuts.left->process(l);
                        if (cuts.right)
                            r = cuts.right->process(r);
                        out[2 * i] += float((m.leftToLeft * l + m.rightToLeft * r) * g);
                        out[2 * i + 1] += float((m.leftToRight * l + m.rightToRight * r) * g);
                    }
                }
                // Summed sources can exceed full scale and are clipped here rather than wrapped:
                // 1.7 becomes 32767, 0.5 becomes 16384.
                for (qint64 i = 0; i < 2 * n; ++i) {
                    const float v = std::clamp(mix[size_t(i)], -1.0f, 1.0f) * 32767.0f;
                    pcm[size_t(i)] = qToLittleEndian(qint16(std::lround(v)));
                }
                writeRenderBytes(*device, reinterpret_cast<const char *>(pcm.data()), 4 * n, partial);
                written += n;
            }
        }
        // Flushing brings out buffered write errors before the rename. An injected device need not
        // be a file, hence the cast.
        if (auto *file = dynamic_cast<QFileDevice *>(device.get()); file && !file->flush())
            throw FileWriteError(partial, file->errorString());
        device->close();
        // The last chance to cancel; after the rename the previous output is gone.
        if (isCancelled && isCancelled())
            throw SessionAudioException(SessionAudioFailure::cancelled);
        if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(outputPath).constData()) != 0)
            throw FileWriteError(outputPath, QString::fromLocal8Bit(std::strerror(errno)));
    } catch (const SessionAudioException &e) {
        device->close();
        QFile::remove(partial);
        rendererLog().warning(QStringLiteral("Audio mix render stopped"),
                              Json{{"reason", sessionAudioFailureName(e.failure()).toStdString()}});
        throw;
    } catch (...) {
        device->close();
        QFile::remove(partial);
        rendererLog().warning(QStringLiteral("Audio mix render stopped"), Json{{"reason", "io"}});
        throw;
    }
    rendererLog().info(QStringLiteral("Audio mix render completed"), Json{{"frames", written}});
    co_return outputPath;
}

} // namespace quintrel
