// Scans a 10-minute 16 kHz clip with three slates without a wall-clock anchor, served from
// memory, and times ffmpeg decoding the same ten minutes (AAC, as a camera writes it) to
// 16 kHz mono floats. The ratio is scan time over decode time: at most 1 means decoding,
// not detection, bounds a sync run.

#include "quintrel_core/features/video_sync/data/slate_sync_detector.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quintrel;

namespace {

// Rate and clip length fix the size of every buffer: 600,000 ms * 16,000 / 1000 gives 9,600,000
// mono samples. The ffmpeg arguments and the printed clip_s repeat these values as literals, so a
// change here has to be carried into them.
constexpr int kBenchRate = 16000;
constexpr qint64 kBenchClipMs = 600'000;
// Clip position minus session time, and the answer the scan must reproduce. A slate at clip time
// 300,000 ms is logged at session time 258,000 ms; the one at 8,000 ms falls at -34,000 ms, before
// the session starts.
constexpr qint64 kBenchOffsetMs = 42'000;

// Runs ffmpeg to its end and succeeds only on a normal exit with code 0. Callers that pass no
// output still have stdout drained.
bool benchFfmpeg(const QStringList &args, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), args);
    if (!process.waitForStarted(10'000))
        return false;
    QByteArray out;
    // No event loop runs here, so the blocking wait is what moves data and notices the exit.
    // Reading as the data arrives also keeps ffmpeg from stalling on a full pipe.
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1'000);
        out += process.readAllStandardOutput();
    }
    // Picks up what arrived between the last read and the exit.
    out += process.readAllStandardOutput();
    if (output)
        *output = std::move(out);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // Engine sound with slates near the start, in the middle and near the end.
    auto audio = testing::engineAudio(kBenchClipMs * kBenchRate / 1000, kBenchRate, 5);
    QList<SessionAudioSlate> slates;
    const QDateTime sessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);
    const std::pair<SyncSlatePattern, qint64> placed[] = {
        {SyncSlatePattern::arm, 8'000}, {SyncSlatePattern::start, 300'000}, {SyncSlatePattern::stop, 590'000}};
    // Each slate goes into the audio by clip time and into the request by session time, so the two
    // differ by exactly kBenchOffsetMs. Clip time 8,000 ms becomes sample 128,000.
    for (auto [pattern, clipMs] : placed) {
        testing::mixInto(audio, testing::renderedSlate(pattern, kBenchRate), clipMs * kBenchRate / 1000, 0.3f);
        slates.push_back({*syncSlatePatternKind(pattern), sessionStart.addMSecs(clipMs - kBenchOffsetMs)});
    }

    QTemporaryDir dir;
    const QString raw = dir.filePath("clip.f32");
    const QString aac = dir.filePath("clip.m4a");
    {
        // The inner scope closes the file, which flushes it before ffmpeg opens it by name.
        QFile file(raw);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "could not write the raw audio\n");
            return 1;
        }
        // Bare samples without a header, 38,400,000 bytes in all. They match f32le because the
        // host stores floats in little-endian order.
        file.write(reinterpret_cast<const char *>(audio.data()), qint64(audio.size() * sizeof(float)));
    }
    // The options before -i describe the headerless input. Those after it make 48 kHz stereo, so
    // the timed decode also has to resample and mix down.
    if (!benchFfmpeg({"-v", "error", "-nostdin", "-y", "-f", "f32le", "-ar", "16000", "-ac", "1", "-i", raw, "-ar",
                      "48000", "-ac", "2", "-c:a", "aac", "-b:a", "128k", aac})) {
        std::fprintf(stderr, "could not encode the AAC clip (is ffmpeg installed?)\n");
        return 1;
    }

    std::vector<double> decodeSeconds;
    for (int i = 0; i < 3; ++i) {
        // The timed span includes starting ffmpeg and carrying its output through the pipe, not
        // just the decoding.
        QElapsedTimer timer;
        timer.start();
        QByteArray decoded;
        if (!benchFfmpeg({"-v", "error", "-nostdin", "-i", aac, "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "-"},
                         &decoded)) {
            std::fprintf(stderr, "ffmpeg could not decode the clip\n");
            return 1;
        }
        decodeSeconds.push_back(double(timer.nsecsElapsed()) / 1e9);
    }

    testing::InMemoryAudioExtractor extractor;
    const QString path = QStringLiteral("/bench/GX010001.MP4");
    // The samples are moved away here, so this must stay after the raw file is written. The path
    // is only a key shared with the request; no such file is created.
    extractor.addClip(path, std::move(audio));
    SystemClock clock;
    const SlateSyncDetector detector(extractor, clock);
    SlateSyncRequest request;
    request.clipDurationMs = kBenchClipMs;
    request.clipPath = path;
    request.sessionStart = sessionStart;
    request.slates = slates;

    std::vector<double> scanSeconds;
    SlateSyncResult result;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Blocks until the scan ends. Each round overwrites the result, so the line printed below
        // and the exit code describe the last scan.
        result = testing::runTask(detector.detect(request));
        scanSeconds.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    std::printf("offset_ms=%lld expected_ms=%lld agreement=%d confidence=%s workers=%d\n",
                static_cast<long long>(result.offsetMs), static_cast<long long>(kBenchOffsetMs), result.agreement,
                qPrintable(slateSyncConfidenceName(result.confidence)), detector.settings().detectionWorkers);
    // The fastest of three stands for each side, since other load on the machine can only add
    // time.
    const double scan = *std::min_element(scanSeconds.begin(), scanSeconds.end());
    const double decode = *std::min_element(decodeSeconds.begin(), decodeSeconds.end());
    std::printf("clip_s=600 scan_s=%.3f decode_s=%.3f ratio=%.3f\n", scan, decode, scan / decode);
    // The exit code judges the exact offset, not the speed: a slow scan with the right offset
    // still returns 0.
    return result.offsetMs == kBenchOffsetMs ? 0 : 1;
}
