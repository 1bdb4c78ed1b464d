// Scans a 30-minute engine-sound clip whole against its RPM series, from audio already in
// memory, and times ffmpeg decoding the same audio (as a camera stores it: 48 kHz stereo
// AAC) to 8 kHz mono in the same run. The scan should take no longer than the decode.

#include "quintrel_core/features/video_sync/data/rpm_sync_detector.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/tests/features/video_sync/engine_sound_fixture.h"
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cstdio>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// Thirty minutes, or 14,400,000 samples at 8 kHz. The last output line prints clip_s=1800 as fixed
// text, so a new length has to be changed there too.
constexpr qint64 kBenchClipMs = 1'800'000;
constexpr qint64 kBenchOffsetMs = -61'250; // clip 0 is session 61.25 s

// Runs ffmpeg to its end and succeeds only on a normal exit with code 0. Standard output is
// counted and thrown away; outputBytes stays untouched if the process never starts, but is filled
// in even when ffmpeg then fails.
bool benchFfmpeg(const QStringList &args, qint64 *outputBytes = nullptr)
{
    QProcess process;
    // Error text must stay off standard output, or its bytes would be counted as decoded audio.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("ffmpeg"), args);
    if (!process.waitForStarted())
        return false;
    qint64 bytes = 0;
    while (process.state() != QProcess::NotRunning) {
        // The 1000 ms is only an upper limit on one wait: the call returns as soon as output
        // arrives or the process ends. Reading on every turn keeps the decoded audio from piling
        // up in memory.
        process.waitForReadyRead(1000);
        bytes += process.readAllStandardOutput().size();
    }
    // Picks up output that arrived after the loop's last read.
    bytes += process.readAllStandardOutput().size();
    if (outputBytes)
        *outputBytes = bytes;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    // The series gets 180 s more than the clip, which runs from 61.25 s to 1,861.25 s of the
    // session and so ends within the 1,980 s.
    const auto rpm = engineRpmSeries(kBenchClipMs + 180'000, 100, 77);
    auto audio = engineClipAudio(rpm, 100, kBenchClipMs, kBenchOffsetMs, 5);
    const QString raw = dir.filePath(QStringLiteral("engine.f32"));
    const QString stored = dir.filePath(QStringLiteral("engine.m4a"));
    {
        // Leaving this scope closes the file and flushes it before ffmpeg opens it. A short write,
        // as on a full disk, counts as a failure.
        QFile file(raw);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char *>(audio.data()), qint64(audio.size() * sizeof(float)))
                   != qint64(audio.size() * sizeof(float))) {
            std::fprintf(stderr, "could not write the raw audio\n");
            return 1;
        }
    }
    // Raw floats carry no header, so format, rate and channel count must stand before -i; the
    // options after it describe the stored file.
    if (!benchFfmpeg({"-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "f32le", "-ar", "8000", "-ac", "1", "-i", raw,
                      "-ar", "48000", "-ac", "2", "-c:a", "aac", "-b:a", "128k", stored})) {
        std::fprintf(stderr, "could not encode the clip (is ffmpeg installed?)\n");
        return 1;
    }

    EngineClipExtractor extractor;
    const QString clip = QStringLiteral("bench/engine.mp4");
    // Moves the samples away, so the raw file must be written before this. The name must match
    // request.clipPath; this program writes no file there.
    extractor.addClip(clip, std::move(audio));
    SystemClock clock;
    RpmSyncDetector detector(extractor, clock);
    RpmSyncRequest request;
    request.clipDurationMs = kBenchClipMs;
    request.clipPath = clip;
    request.sessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);
    // Telemetry and audio come from the same RPM series, shifted by a known offset, so the
    // detected offset can be printed beside the expected one.
    request.samples = engineTelemetry(rpm, 100);

    QElapsedTimer scanTimer;
    scanTimer.start();
    const RpmSyncResult result = QCoro::waitFor(detector.detect(request));
    const double scanS = double(scanTimer.nsecsElapsed()) / 1e9;
    std::printf("offset_ms=%lld expected_ms=%lld confidence=%s correlation=%.3f\n",
                static_cast<long long>(result.offsetMs), static_cast<long long>(kBenchOffsetMs),
                qPrintable(rpmSyncConfidenceName(result.confidence)), result.correlation);

    QElapsedTimer decodeTimer;
    decodeTimer.start();
    qint64 decodedBytes = 0;
    // The time includes starting ffmpeg and piping its output back to this process.
    if (!benchFfmpeg({"-nostdin", "-hide_banner", "-v", "error", "-i", stored, "-vn", "-ac", "1", "-ar", "8000", "-f",
                      "f32le", "pipe:1"},
                     &decodedBytes)) {
        std::fprintf(stderr, "ffmpeg could not decode the clip\n");
        return 1;
    }
    const double decodeS = double(decodeTimer.nsecsElapsed()) / 1e9;
    // Each f32le sample takes 4 bytes, so 57,600,000 bytes make 14,400,000 samples.
    std::printf("decoded_samples=%lld\n", static_cast<long long>(decodedBytes / 4));
    // A ratio below 1 means the scan beat the decode: 0.5 s against 2 s prints 0.250.
    std::printf("clip_s=1800 scan_s=%.3f decode_s=%.3f ratio=%.3f\n", scanS, decodeS, scanS / decodeS);
    return 0;
}
