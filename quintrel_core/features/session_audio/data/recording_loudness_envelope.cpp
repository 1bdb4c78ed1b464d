/*
 * Computes how loud a recording is in 100 ms steps, in decibels, and caches the result in memory
 * and on disk. A decodable WAV file is read directly on a worker thread; other input goes through
 * the decoder in windows of ten seconds. Both routes average the squared samples of a bin and
 * convert that mean with recordingPowerToDb. RecordingEnvelopeStore keeps finished envelopes by
 * key, using encode and decode for the file form.
 */
#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"

#include "quintrel_core/features/session_audio/data/session_audio_file_replace.h"
#include "quintrel_core/features/session_audio/data/wav_file_info.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <QtCore/QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace quintrel {

namespace {

AppLogger &envelopeLog() { return AppLog::of("session_audio"); }

// Also the starting value of every bin, so a stretch that could not be read shows as silence.
constexpr float kEnvelopeSilenceDb = -100.0f;

// One channel's sample at p as a real number, by encoding and width.
template <int Bits, bool Float>
inline double wavEnvelopeSample(const uchar *p)
{
    if constexpr (Float && Bits == 32) {
        float v;
        std::memcpy(&v, p, 4);
        return qFromLittleEndian(v);
    } else if constexpr (Float && Bits == 64) {
        double v;
        std::memcpy(&v, p, 8);
        return qFromLittleEndian(v);
    } else if constexpr (Bits == 8) {
        // 8-bit WAV samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives about
        // 0.99.
        return (int(p[0]) - 128) / 128.0;
    } else if constexpr (Bits == 16) {
        return qint16(quint16(p[0] | p[1] << 8)) / 32768.0;
    } else if constexpr (Bits == 24) {
        // The three bytes go into the top of the word so that the shift back down carries the
        // sign: FF FF FF becomes -1, not 16,777,215.
        qint32 v = qint32(quint32(p[0]) << 8 | quint32(p[1]) << 16 | quint32(p[2]) << 24) >> 8;
        return v / 8388608.0;
    } else {
        return qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24) / 2147483648.0;
    }
}

// Running sum for the bin being filled. It lives across file blocks, so a bin may start in one
// block and end in the next. close needs at least one frame in the bin, as it divides by frames.
struct WavEnvelopeBins {
    double framesPerBin = 0;
    qint64 bin = 0;
    qint64 binEnd = 0; // frame index that closes the current bin
    double power = 0;
    qint64 frames = 0;
    std::vector<float> *levels = nullptr;

    void close()
    {
        if (bin < qint64(levels->size()))
            (*levels)[size_t(bin)] = recordingPowerToDb(power / double(frames));
        ++bin;
        // The end is computed from the bin number rather than by adding a rounded length, so
        // rounding errors don't pile up. At 11,025 Hz a bin is 1102.5 frames and the ends are
        // 1103, 2205 and 3308.
        binEnd = std::llround((bin + 1) * framesPerBin);
        power = 0;
        frames = 0;
    }
};

// firstFrame is the block's position in the whole recording, because binEnd is counted from the
// start of the recording and not of the block.
template <int Bits, bool Float>
void addWavEnvelopeBlock(const uchar *data, qint64 frameCount, qint64 firstFrame, int channels, int blockAlign,
                         int bytesPerSample, WavEnvelopeBins &bins)
{
    for (qint64 k = 0; k < frameCount; ++k) {
        const uchar *frame = data + k * blockAlign;
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            const double v = wavEnvelopeSample<Bits, Float>(frame + c * bytesPerSample);
            // A NaN or infinite float sample counts as silence; added in, it would spoil the sum
            // of the whole bin.
            if (std::isfinite(v))
                sum += v * v;
        }
        bins.power += sum / channels;
        ++bins.frames;
        if (firstFrame + k + 1 == bins.binEnd)
            bins.close();
    }
}

using WavEnvelopeBlockFn = void (*)(const uchar *, qint64, qint64, int, int, int, WavEnvelopeBins &);

// The sample format is chosen once per file, which keeps the choice out of the loop over samples.
// Integer widths other than 8, 16 and 24 are read as 32 bits.
WavEnvelopeBlockFn wavEnvelopeBlockFor(const WavFileInfo &info)
{
    if (info.encoding == WavSampleEncoding::ieeeFloat)
        return info.bitsPerSample == 64 ? &addWavEnvelopeBlock<64, true> : &addWavEnvelopeBlock<32, true>;
    switch (info.bitsPerSample) {
    case 8: return &addWavEnvelopeBlock<8, false>;
    case 16: return &addWavEnvelopeBlock<16, false>;
    case 24: return &addWavEnvelopeBlock<24, false>;
    default: return &addWavEnvelopeBlock<32, false>;
    }
}

// Turns a key into a file name: "lap/3:a" becomes "lap_3_a", so a slash in the key does not add a
// folder level.
QString safeEnvelopeKey(const QString &key)
{
    QString out = key;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'
            || u == '.' || u == '-';
        if (!keep)
            c = u'_';
    }
    return out;
}

QCoro::Task<std::optional<RecordingLoudnessEnvelope>>
buildWavEnvelope(QString path, WavFileInfo info, SessionAudioCancelCheck isCancelled, SessionAudioProgress onProgress)
{
    // Progress comes back to this loop through a receiver that outlives the worker's run.
    struct Shared {
        // Set on the event loop and read by the worker, hence atomic; cancelled is used on the
        // loop alone.
        std::atomic<bool> stop{false};
        bool cancelled = false;
    };
    auto shared = std::make_shared<Shared>();
    QObject receiver;
    QObject *receiverPtr = &receiver;
    // Runs on the event loop for each progress report, and that is when isCancelled is asked. Once
    // stop is set, reports still in the queue are ignored.
    auto onLoop = [shared, isCancelled, onProgress](double fraction) {
        if (shared->stop.load())
            return;
        if (isCancelled && isCancelled()) {
            shared->cancelled = true;
            shared->stop.store(true);
            return;
        }
        if (onProgress)
            onProgress(fraction);
    };
    auto job = [path, info, shared, receiverPtr, onLoop]() -> std::optional<std::vector<float>> {
        const auto report = [receiverPtr, onLoop](double fraction) {
            // The queued call moves the report from the worker to the receiver's thread. Qt drops
            // calls still pending when the receiver is destroyed.
            QMetaObject::invokeMethod(receiverPtr, [onLoop, fraction] { onLoop(fraction); }, Qt::QueuedConnection);
        };
        return readWavLoudnessLevels(path, info, report, [shared] { return shared->stop.load(); });
    };
    std::optional<std::vector<float>> levels;
    bool failed = false;
    try {
        levels = co_await runOnWorker(std::move(job));
    } catch (...) {
        failed = true;
    }
    // Checked first, so that a cancelled run is not logged as a failed one.
    if (shared->cancelled)
        co_return std::nullopt;
    if (failed || !levels) {
        envelopeLog().debug(QStringLiteral("WAV envelope worker stopped without a result"));
        co_return std::nullopt;
    }
    // The worker reports in steps of at least one percent, so its last report can fall short of
    // the end.
    if (onProgress)
        onProgress(1.0);
    co_return RecordingLoudnessEnvelope{100, std::move(*levels)};
}

QCoro::Task<std::optional<RecordingLoudnessEnvelope>>
buildDecodedEnvelope(std::shared_ptr<SessionAudioDecoder> decoder, qint64 durationUs, SessionAudioCancelCheck isCancelled,
                     SessionAudioProgress onProgress, QString path, int streamIndex)
{
    // Rounds up so that a partial last step gets a bin: 250,000 µs gives 3 bins.
    const qint64 bins = (durationUs + 99'999) / 100'000;
    if (bins < 1)
        co_return std::nullopt;
    std::vector<float> levels(size_t(bins), kEnvelopeSilenceDb);
    bool decodedAny = false;
    int failures = 0;
    for (qint64 offset = 0; offset < durationUs; offset += 10'000'000) {
        if (isCancelled && isCancelled())
            co_return std::nullopt;
        const qint64 length = std::min<qint64>(10'000'000, durationUs - offset);
        AudioPcmWindow window;
        try {
            window = co_await decoder->decode(path, streamIndex, offset, length, 8000);
        } catch (...) {
            // Three failed windows with nothing decoded yet end the attempt. Once a window has
            // been decoded, a failed one is skipped and its bins stay silent.
            if (!decodedAny && ++failures >= 3) {
                envelopeLog().debug(QStringLiteral("Recording envelope not built: the decoder read nothing"));
                co_return std::nullopt;
            }
            continue;
        }
        decodedAny = true;
        // The samples are interleaved left and right, so two make a frame. At the requested 8000
        // Hz, 800 frames are 100 ms: in the window at 10 s, frame 1600 starts bin 102.
        const size_t frames = window.samples.size() / 2;
        const qint64 firstBin = offset / 100'000;
        for (size_t start = 0; start < frames; start += 800) {
            const qint64 bin = firstBin + qint64(start / 800);
            // A decoder that returns more than was asked for must not write past the last bin.
            if (bin >= bins)
                break;
            const size_t end = std::min(frames, start + 800);
            double power = 0;
            for (size_t i = start; i < end; ++i) {
                const double l = window.samples[2 * i];
                const double r = window.samples[2 * i + 1];
                power += (l * l + r * r) / 2;
            }
            // Divides by the frames really present, so a short last bin is not made quieter.
            levels[size_t(bin)] = recordingPowerToDb(power / double(end - start));
        }
        if (onProgress)
            onProgress(std::min(1.0, double(offset + length) / double(durationUs)));
    }
    co_return RecordingLoudnessEnvelope{100, std::move(levels)};
}

} // namespace

float recordingPowerToDb(double meanPower)
{
    // Written as a negation so that NaN gives the silence level too. A mean power of 0.01 gives
    // -20 dB.
    if (!(meanPower > 1e-10))
        return kEnvelopeSilenceDb;
    return float(std::max(-100.0, 10.0 * std::log10(meanPower)));
}

// The form is a 12-byte header (tag, version, bin length, count) followed by one 32-bit float per
// level, all little-endian. Three levels take 24 bytes. A change of layout needs a new version
// number here and in decode.
QByteArray RecordingLoudnessEnvelope::encode() const
{
    QByteArray out(12 + qsizetype(levels.size()) * 4, Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(out.data());
    std::memcpy(p, "QUEV", 4);
    qToLittleEndian<quint16>(1, p + 4);
    qToLittleEndian<quint16>(quint16(binMs), p + 6);
    qToLittleEndian<quint32>(quint32(levels.size()), p + 8);
    for (size_t i = 0; i < levels.size(); ++i)
        qToLittleEndian<float>(levels[i], p + 12 + 4 * i);
    return out;
}

std::optional<RecordingLoudnessEnvelope> RecordingLoudnessEnvelope::decode(const QByteArray &bytes)
{
    if (bytes.size() < 12)
        return std::nullopt;
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    if (std::memcmp(p, "QUEV", 4) != 0 || qFromLittleEndian<quint16>(p + 4) != 1)
        return std::nullopt;
    const quint16 binMs = qFromLittleEndian<quint16>(p + 6);
    const quint32 count = qFromLittleEndian<quint32>(p + 8);
    // The exact size is checked before the vector is allocated, so a damaged count cannot ask for
    // a huge one. The 64-bit product cannot overflow.
    if (binMs == 0 || quint64(bytes.size()) != 12 + quint64(count) * 4)
        return std::nullopt;
    RecordingLoudnessEnvelope envelope{binMs, std::vector<float>(count)};
    for (quint32 i = 0; i < count; ++i)
        envelope.levels[i] = qFromLittleEndian<float>(p + 12 + 4 * size_t(i));
    return envelope;
}

std::optional<std::vector<float>> readWavLoudnessLevels(const QString &path, const WavFileInfo &info,
                                                        const std::function<void(double)> &progress,
                                                        const std::function<bool()> &shouldStop)
{
    // These limits keep the divisions below away from zero and make bytesPerSample at least 1.
    if (info.channels < 1 || info.blockAlign < info.channels || info.sampleRate < 1)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(info.dataOffset))
        return std::nullopt;
    const qint64 totalFrames = info.dataBytes / info.blockAlign;
    const double framesPerBin = info.sampleRate * 100 / 1000.0;
    // Rounds up for a partial last bin: 10,000 frames at 44,100 Hz, with 4410 frames to a bin,
    // need 3 bins.
    const qint64 binCount = qint64(std::ceil(double(totalFrames) / framesPerBin));
    const int bytesPerSample = info.blockAlign / info.channels;
    std::vector<float> levels(size_t(binCount), kEnvelopeSilenceDb);
    WavEnvelopeBins bins{framesPerBin, 0, std::llround(framesPerBin), 0, 0, &levels};
    const WavEnvelopeBlockFn addBlock = wavEnvelopeBlockFor(info);

    constexpr qint64 kBlockFrames = 65'536;
    QByteArray buffer(qsizetype(kBlockFrames * info.blockAlign), Qt::Uninitialized);
    qint64 read = 0;
    double lastSent = 0;
    while (read < totalFrames) {
        // Asked once per block, so a stop takes effect after at most one more block of 65,536
        // frames.
        if (shouldStop())
            return std::nullopt;
        const qint64 want = std::min(kBlockFrames, totalFrames - read);
        const qint64 got = file.read(buffer.data(), want * info.blockAlign);
        // A read error or the end of the file gives no frames, and bytes of an incomplete frame
        // are dropped. Either way the levels gathered so far are returned and the remaining bins
        // stay silent.
        const qint64 frames = got > 0 ? got / info.blockAlign : 0;
        if (frames < 1)
            break;
        addBlock(reinterpret_cast<const uchar *>(buffer.constData()), frames, read, info.channels, info.blockAlign,
                 bytesPerSample, bins);
        read += frames;
        const double fraction = double(read) / double(totalFrames);
        if (fraction - lastSent >= 0.01) {
            lastSent = fraction;
            progress(fraction);
        }
        if (frames < want)
            break;
    }
    // Writes the last, partly filled bin. When the frames ended exactly on a bin's end, nothing is
    // left and closing would divide by zero.
    if (bins.frames > 0)
        bins.close();
    return levels;
}

QCoro::Task<std::optional<RecordingLoudnessEnvelope>>
buildRecordingLoudnessEnvelope(std::shared_ptr<SessionAudioDecoder> decoder, qint64 durationUs,
                               SessionAudioCancelCheck isCancelled, SessionAudioProgress onProgress, QString path,
                               int streamIndex)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::optional<WavFileInfo> info;
    // Only stream 0 can take the direct route. A header that cannot be read or decoded sends the
    // file to the decoder, but a direct read that fails later is not retried there.
    if (streamIndex == 0 && looksLikeWavPath(path)) {
        info = readWavFileInfo(path);
        if (info && !info->isDecodable())
            info.reset();
    }
    std::optional<RecordingLoudnessEnvelope> envelope;
    if (info) {
        envelope = co_await buildWavEnvelope(path, *info, isCancelled, onProgress);
        if (envelope)
            envelopeLog().debug(QStringLiteral("Recording envelope built from the WAV file"),
                                Json{{"bins", envelope->levels.size()}, {"elapsedMs", stopwatch.elapsed()}});
    } else {
        envelope = co_await buildDecodedEnvelope(std::move(decoder), durationUs, isCancelled, onProgress, path, streamIndex);
        if (envelope)
            envelopeLog().debug(QStringLiteral("Recording envelope built through the decoder"),
                                Json{{"bins", envelope->levels.size()}, {"elapsedMs", stopwatch.elapsed()}});
    }
    co_return envelope;
}

RecordingEnvelopeStore::RecordingEnvelopeStore(QString folder) : m_folder(std::move(folder)) {}

QString RecordingEnvelopeStore::fileFor(const QString &key) const
{
    return m_folder + u'/' + safeEnvelopeKey(key) + QStringLiteral(".quenv");
}

void RecordingEnvelopeStore::remember(const QString &key, const RecordingLoudnessEnvelope &envelope)
{
    // Removing the old entry first moves a rewritten key to the back. The front, which is dropped
    // when a fifth key arrives, is thus the one stored longest ago; a hit in read does not change
    // the order.
    m_memory.remove_if([&](const auto &entry) { return entry.first == key; });
    while (m_memory.size() >= 4)
        m_memory.pop_front();
    m_memory.emplace_back(key, envelope);
}

QCoro::Task<std::optional<RecordingLoudnessEnvelope>> RecordingEnvelopeStore::read(QString key)
{
    for (const auto &entry : m_memory)
        if (entry.first == key)
            co_return copyOf(entry.second);
    try {
        QFile file(fileFor(key));
        // A missing file is an ordinary miss and is not logged, unlike a file that exists but
        // won't open.
        if (!file.exists())
            co_return std::nullopt;
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("unreadable");
        std::optional<RecordingLoudnessEnvelope> envelope = RecordingLoudnessEnvelope::decode(file.readAll());
        // Bytes that decode rejects are not remembered, so the next read of this key goes to the
        // file again.
        if (envelope)
            remember(key, *envelope);
        co_return envelope;
    } catch (...) {
        envelopeLog().debug(QStringLiteral("Cached recording envelope unreadable"));
    }
    co_return std::nullopt;
}

QCoro::Task<> RecordingEnvelopeStore::write(QString key, RecordingLoudnessEnvelope envelope)
{
    // Stored in memory before the disk is tried, so the envelope can still be served from there if
    // the file cannot be written.
    remember(key, envelope);
    try {
        if (!QDir().mkpath(m_folder))
            throw std::runtime_error("no folder");
        replaceSessionAudioFile(fileFor(key), envelope.encode());
    } catch (...) {
        envelopeLog().debug(QStringLiteral("Recording envelope not cached to disk"));
    }
    co_return;
}

} // namespace quintrel
