// Times the frozen mix of a 30-minute export with two 48 kHz stereo WAV tracks (one with a
// rumble cut) and the loudness envelope of a 2-hour WAV read from a warm cache.
// Last line: mix_x_realtime=<n> envelope_mb_per_s=<n>

#include "apps/desktop/features/video/ffmpeg_session_audio_decoder.h"
#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_preparer.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <cmath>
#include <cstdio>

using namespace quintrel;

namespace {

// Writes a 16-bit stereo tone whose loudness slowly swells, and returns false if the file cannot
// be opened or ends in an error.
bool writeBenchWav(const QString &path, qint64 seconds, double hz)
{
    constexpr int rate = 48'000;
    const qint64 frames = seconds * rate;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(SessionAudioRenderer::wavHeader(0)); // sizes patched below
    // Holds one second, 96,000 samples or 192,000 bytes, and is reused, so the 2-hour file of
    // about 1.38 GB never sits in memory as a whole.
    std::vector<qint16> block(size_t(rate) * 2);
    for (qint64 s = 0; s < seconds; ++s) {
        for (int k = 0; k < rate; ++k) {
            const double t = double(s * rate + k) / rate;
            // The second factor moves between 0 and 1 about every 44 s, so the loudness changes
            // along the file. The peak of 8,000 stays well inside 16 bits.
            const auto v = qint16(8000 * std::sin(2 * M_PI * hz * t) * (0.5 + 0.5 * std::sin(t / 7)));
            // WAV samples are little-endian and interleaved, left before right; the right channel
            // carries half the left one's level.
            block[size_t(2 * k)] = qToLittleEndian(v);
            block[size_t(2 * k + 1)] = qToLittleEndian(qint16(v / 2));
        }
        f.write(reinterpret_cast<const char *>(block.data()), qint64(block.size() * 2));
    }
    QByteArray header = SessionAudioRenderer::wavHeader(frames);
    // The final header replaces the first one in place, so both must have the same length or
    // samples would be overwritten.
    f.seek(0);
    f.write(header);
    return f.error() == QFile::NoError;
}

} // namespace

// Prepares two imported tracks, freezes their settings and times the mix, then writes a longer
// file and times its loudness envelope. Both WAV steps and the imports stay outside the timers.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir dir;
    QtTimerService timers;
    SystemClock clock;
    // The decoder gets a plain pointer to timers, which is declared earlier and so outlives it.
    // Runtime, preparer and envelope builder all share this decoder.
    auto decoder = std::make_shared<FfmpegSessionAudioDecoder>(ffmpeg, &timers);
    SessionAudioRuntime runtime([] { return std::nullopt; }, decoder, dir.path());

    SessionRecordingSummary session;
    session.id = QStringLiteral("bench");
    session.localKey = QStringLiteral("bench");
    const qint64 exportSeconds = 30 * 60;
    const QString a = dir.filePath(QStringLiteral("a.wav"));
    const QString b = dir.filePath(QStringLiteral("b.wav"));
    // Each file takes about 346 MB in the temporary folder.
    if (!writeBenchWav(a, exportSeconds, 220) || !writeBenchWav(b, exportSeconds, 330))
        return 1;
    SessionAudioRepository &repo = runtime.repository(session);
    for (const QString &path : {a, b}) {
        const QList<SessionAudioTrack> tracks = quintrel::testing::serveTask(repo.importFile(path, false, {}, QStringLiteral("rec")));
        // Only the first track gets the rumble cut, on both channels, so the mix covers a filtered
        // and an unfiltered track.
        const bool cut = path == a;
        // The coroutine lambda captures by reference and is itself a temporary. That holds because
        // serveTask finishes the task within this statement; a task kept for later would refer to
        // a destroyed closure.
        quintrel::testing::serveTask([&]() -> QCoro::Task<bool> {
            auto updating = repo.update(tracks[0].copyWith({.enabled = true, .leftRumbleCut = cut, .rightRumbleCut = cut}));
            co_await updating;
            co_return true;
        }());
    }
    const SessionVideoAlignment alignment; // the bench links no clip
    SessionAudioExportRequest request;
    request.session.summary = session;
    // The capture must follow the updates above, so that it sees both tracks enabled. Its key has
    // to match the session id, which the range below names again.
    request.audioSnapshots = Json{{"bench", *runtime.capture(session, alignment, {})}};
    // The single segment covers the whole export, from 0 to 1,800,000 ms.
    SessionAudioExportRange range{dir.filePath(QStringLiteral("clip.mp4")), 0, std::nullopt, {},
                                  {{QStringLiteral("bench"), 0, exportSeconds * 1000}}};
    SessionAudioExportPreparer preparer(runtime, decoder, clock);
    QElapsedTimer mixTimer;
    mixTimer.start();
    const std::optional<QString> mix = quintrel::testing::serveTask(preparer.prepare(range, request, {}));
    const double mixSeconds = mixTimer.elapsed() / 1000.0;
    std::printf("frozen mix of %lld s: %.2f s (%s)\n", static_cast<long long>(exportSeconds), mixSeconds,
                mix ? qPrintable(*mix) : "none");
    // Frees about 691 MB before the long file is written, and only once the mix no longer needs
    // its sources.
    QFile::remove(a);
    QFile::remove(b);

    const QString longWav = dir.filePath(QStringLiteral("long.wav"));
    if (!writeBenchWav(longWav, 2 * 3600, 110))
        return 1;
    const qint64 bytes = QFileInfo(longWav).size();
    // Warm the cache, then time the build.
    quintrel::testing::serveTask(buildRecordingLoudnessEnvelope(decoder, 0, {}, {}, longWav, 0));
    QElapsedTimer envelopeTimer;
    envelopeTimer.start();
    const auto envelope = quintrel::testing::serveTask(buildRecordingLoudnessEnvelope(decoder, 0, {}, {}, longWav, 0));
    const double envelopeSeconds = envelopeTimer.elapsed() / 1000.0;
    std::printf("envelope of %.0f MB: %.2f s, %zu bins\n", bytes / 1e6, envelopeSeconds,
                envelope ? envelope->levels.size() : size_t(0));
    // Megabytes are 1,000,000 bytes here. A mix in 3.6 s gives 1,800 / 3.6 = 500.0 times real
    // time, and an envelope built in 2 s gives 691 MB/s.
    std::printf("mix_x_realtime=%.1f envelope_mb_per_s=%.0f\n", exportSeconds / mixSeconds,
                bytes / 1e6 / envelopeSeconds);
    return 0;
}
