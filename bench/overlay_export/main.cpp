// Times a plain ffmpeg encode of a 60 s 1920x1080 30 fps clip against our export of the same
// clip with an overlay piped in (chunks, pipe and join). The overlay is one pre-painted frame.
// Last line: plain_s=<n> overlay_s=<n> ratio=<r>. A first argument shortens the clip (seconds),
// for profiling.

#include "apps/desktop/features/export/ffmpeg_chunked_export_renderer.h"

#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

using namespace quintrel;

namespace {

// Serves the event loop until the task ends; encodes here outlast any test time limit. The loop
// sleeps between events: processEvents with a time limit would spin and take a core from ffmpeg.
template <typename T>
T serveUntilDone(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto driver = [&]() -> QCoro::Task<> {
        try {
            value.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = driver();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// CPU seconds of this process and of its finished children: on a busy machine the wall clock
// measures the neighbours as much as us.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool runFfmpeg(const QString &ffmpeg, const QStringList &args)
{
    return serveUntilDone(runFfmpegToEnd(ffmpeg, args)).exit.exitCode == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 60;
    const QString length = QString::number(seconds);
    QTemporaryDir dir;
    if (ffmpeg.isEmpty() || !dir.isValid()) {
        std::fprintf(stderr, "ffmpeg or a temporary folder is missing\n");
        return 1;
    }
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    if (!runFfmpeg(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=s=1920x1080:r=30:d=" + length, "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + length,
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                            "-shortest", clip})) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    const double plainCpuStart = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer plainWatch;
    plainWatch.start();
    const QString bitrate = exportVideoBitrate(FfmpegVideoCodec::h264, 1920, 1080);
    if (!runFfmpeg(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-c:v", "libx264", "-b:v", bitrate,
                            "-pix_fmt", "yuv420p", "-c:a", "copy", dir.filePath(QStringLiteral("plain.mp4"))})) {
        std::fprintf(stderr, "plain encode failed\n");
        return 1;
    }
    const double plainS = plainWatch.elapsed() / 1000.0;
    const double plainCpu = cpuSeconds(RUSAGE_CHILDREN) - plainCpuStart;

    QByteArray overlay(1920 * 1080 * 4, char(0));
    for (int y = 900; y < 1040; ++y) {
        for (int x = 40; x < 640; ++x) {
            char *px = overlay.data() + (qsizetype(y) * 1920 + x) * 4;
            px[0] = px[1] = px[2] = char(20);
            px[3] = char(160);
        }
    }
    QtTimerService timers;
    FfmpegExportDriver driver(ffmpeg, timers);
    FfmpegEncoderSelector selector(driver);
    // the encoder choice is made once per run of the program; warm it outside the timing
    serveUntilDone(selector.select({}, 1080, false, std::nullopt, 1920));
    FfmpegChunkedExportRenderer renderer(driver, FfmpegExportWorkspace(dir.filePath(QStringLiteral("job"))), selector);
    FfmpegExportRenderSpec spec;
    spec.sourcePath = clip;
    spec.outputFileName = QStringLiteral("export.mp4");
    spec.paintOverlay = [overlay](qint64, int, int) { return overlay; };
    // the painted box, as a layout's element rectangles would give it
    spec.overlayRegions = [](int, int) { return QList<QRect>{QRect(40, 900, 600, 140)}; };

    const double overlaySelfStart = cpuSeconds(RUSAGE_SELF);
    const double overlayCpuStart = cpuSeconds(RUSAGE_CHILDREN) + overlaySelfStart;
    QElapsedTimer overlayWatch;
    overlayWatch.start();
    try {
        serveUntilDone(renderer.render(spec, {}));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "export failed: %s\n", e.what());
        return 1;
    }
    const double overlayS = overlayWatch.elapsed() / 1000.0;
    const double overlayCpu = cpuSeconds(RUSAGE_CHILDREN) + cpuSeconds(RUSAGE_SELF) - overlayCpuStart;
    const double overlaySelf = cpuSeconds(RUSAGE_SELF) - overlaySelfStart;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("overlay_self_cpu_s=%.2f overlay_ffmpeg_cpu_s=%.2f load1=%.2f\n", overlaySelf, overlayCpu - overlaySelf,
                load[0]);
    std::printf("plain_cpu_s=%.2f overlay_cpu_s=%.2f cpu_ratio=%.3f\n", plainCpu, overlayCpu, overlayCpu / plainCpu);
    std::printf("plain_s=%.2f overlay_s=%.2f ratio=%.3f\n", plainS, overlayS, overlayS / plainS);
    return 0;
}
