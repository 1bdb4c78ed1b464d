// Times a plain ffmpeg encode of a 60 s 1920x1080 30 fps clip against our export of the same
// clip with an overlay piped in (chunks, pipe and join): first one pre-painted frame, then the
// built-in default layout painted on workers for every frame of a session's frame series.
// Beside them the same layout exported the plain way: each frame painted whole on a clear canvas
// and all of its covered parts converted. Each of five rounds encodes the plain clip right
// between the painted and the pre-painted export; ratio and prepainted_ratio are the medians of
// the rounds' own quotients (so need not equal overlay_s / plain_s), own_cpu_ms_per_frame the
// median of the painted exports' CPU, and the other figures come from each side's median run by
// the wall clock. Last line, all from this run: plain_s=<n> overlay_s=<n> ratio=<r> prepainted_s=<n>
// prepainted_ratio=<r> own_cpu_ms_per_frame=<n> (this process's CPU for each frame of the painted
// export) whole_paint_own_cpu_ms_per_frame=<n> own_cpu_ratio=<r> (against the plain way's). Goals:
// ratio <= 1.05, prepainted_ratio <= 1.10, own_cpu_ms_per_frame <= 3. A first argument shortens the
// clip (seconds), for profiling.

#include "bench/sample_tables/one_hour_session.h"
#include "bench/sample_tables/overlay_session_inputs.h"
#include "bench/support/median.h"

#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"

#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_chunked_export_renderer.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_layered_overlay_frames.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_pixels.h"
#include "quintrel_overlay/features/video_export/data/overlay_frame_renderer.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using namespace quintrel;

namespace {

// CPU seconds of this process and of its finished children: on a busy machine the wall clock
// measures the neighbours as much as us.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

bool runFfmpeg(const QString &ffmpeg, const QStringList &args)
{
    return quintrel::testing::serveTask(runFfmpegToEnd(ffmpeg, args)).exit.exitCode == 0;
}

// A session's overlay frames every 33 ms over the clip, as the export's frame series gives them.
SessionVideoExportSpec benchExportSpec(int seconds)
{
    static const auto gpsRecords = bench::oneHourGpsRecords();
    static const auto gps = bench::buildGpsTable(gpsRecords);
    static const auto vehicle = bench::buildVehicleTable(bench::oneHourVehicleRecords());
    const auto heartRateTable = bench::oneHourHeartRateTable();
    auto summary = std::make_shared<SessionRecordingSummary>();
    summary->id = QStringLiteral("bench");
    summary->trackId = QStringLiteral("bench-track");
    summary->laps = bench::benchLaps(gpsRecords);
    summary->carMaxRpm = 8000;
    const auto snapshot = bench::benchSectors(summary->laps);
    const SessionRecordingSummaryPtr summaryPtr = summary;
    const auto playback = SessionPlaybackData::make({.gpsSamples = gps->rows(),
                                                     .obdSamples = vehicle->rows(),
                                                     .heartRateSamples = heartRateTable->rows(),
                                                     .speedUnit = SpeedUnit::kmh});
    SessionVideoOverlayFrameSource source(bench::benchLabels(), playback, summaryPtr, {},
                                          {.sectorTimingSnapshot = snapshot});
    SessionVideoExportSpec spec;
    for (qint64 t = 0; t <= qint64(seconds) * 1000; t += 33) {
        SessionVideoOverlayFrame frame = source.frameAt(600'000 + t);
        frame.videoMs = t;
        spec.frames.append(std::move(frame));
    }
    spec.route = QList<SessionVideoRoutePoint>(source.route().begin(), source.route().end());
    spec.outline = QList<SessionVideoOutlinePoint>(source.outline().begin(), source.outline().end());
    spec.carMaxRpm = 8000;
    spec.heartRateShortLabel = QStringLiteral("HR");
    spec.lapTimeLogLabel = QStringLiteral("Lap times");
    return spec;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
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

    const QString bitrate = exportVideoBitrate(FfmpegVideoCodec::h264, 1920, 1080);
    int plainRuns = 0;
    // the plain encode: wall seconds and ffmpeg's CPU seconds
    const auto timePlain = [&]() -> std::optional<std::pair<double, double>> {
        const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer watch;
        watch.start();
        const QString output = dir.filePath(QStringLiteral("plain%1.mp4").arg(++plainRuns));
        if (!runFfmpeg(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-c:v", "libx264", "-b:v",
                                bitrate, "-pix_fmt", "yuv420p", "-c:a", "copy", output})) {
            std::fprintf(stderr, "plain encode failed\n");
            return std::nullopt;
        }
        const std::pair timed{watch.elapsed() / 1000.0, cpuSeconds(RUSAGE_CHILDREN) - cpuStart};
        // a run's encodes of a minute at 20 Mbit/s would fill a small disk
        QFile::remove(output);
        return timed;
    };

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
    quintrel::testing::serveTask(selector.select({}, 1080, false, std::nullopt, 1920));

    struct Timed {
        double wallS = 0;
        double selfCpuS = 0;
        double ffmpegCpuS = 0;
        // the event loop's thread alone: the pipe and the frame hand-over, without the workers
        double mainThreadCpuS = 0;
    };
    int runs = 0;
    const auto timeExport = [&](const FfmpegExportRenderSpec &spec) -> std::optional<Timed> {
        const QString job = dir.filePath(QStringLiteral("job%1").arg(++runs));
        FfmpegChunkedExportRenderer renderer(driver, FfmpegExportWorkspace(job), selector);
        const auto removeJob = qScopeGuard([&job] { QDir(job).removeRecursively(); });
        const double mainStart = cpuSeconds(RUSAGE_THREAD);
        const double selfStart = cpuSeconds(RUSAGE_SELF);
        const double childStart = cpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer watch;
        watch.start();
        try {
            quintrel::testing::serveTask(renderer.render(spec, {}));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "export failed: %s\n", e.what());
            return std::nullopt;
        }
        return Timed{watch.elapsed() / 1000.0, cpuSeconds(RUSAGE_SELF) - selfStart,
                     cpuSeconds(RUSAGE_CHILDREN) - childStart, cpuSeconds(RUSAGE_THREAD) - mainStart};
    };
    const auto load1 = [] {
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        return load[0];
    };

    FfmpegExportRenderSpec prepainted;
    prepainted.sourcePath = clip;
    prepainted.outputFileName = QStringLiteral("export.mp4");
    prepainted.paintOverlay = [overlay](qint64, int, int) { return overlay; };
    // the painted box, as a layout's element rectangles would give it
    prepainted.overlayRegions = [](int, int) { return QList<QRect>{QRect(40, 900, 600, 140)}; };
    // the built-in default layout painted for every frame of a session's frame series
    SessionVideoExportSpec session = benchExportSpec(seconds);
    session.sourcePath = clip;
    session.fileName = QStringLiteral("export.mp4");
    const std::shared_ptr<OverlayFrameRenderer> painter =
        OverlayFrameRenderer::overlayRendererFor(session, DefaultVideoOverlayLayouts::builtInDefault());
    FfmpegExportRenderSpec layout = prepainted;
    layout.paintOverlay = {};
    layout.paintOverlayOverBase = [painter](qint64 timeMs, QImage &canvas,
                                            const std::function<void(const QImage &)> &holdBase,
                                            OverlayDamage &damage) {
        painter->paintFrameOverBase(*painter->frameAt(timeMs), canvas, holdBase, &damage);
    };
    layout.overlayRegions = [painter](int width, int height) { return painter->overlayRegions(width, height); };
    FfmpegExportRenderSpec wholePaint = layout;
    wholePaint.paintOverlayOverBase = {};
    wholePaint.paintOverlayInto = [painter](qint64 timeMs, QImage &canvas) {
        painter->paintFrameInto(*painter->frameAt(timeMs), canvas);
    };
    {
        const FfmpegOverlayStack stack(1920, 1080, painter->overlayRegions(1920, 1080));
        std::printf("layout_regions=%d layout_stacked=%dx%d\n", int(stack.regions().size()), stack.width(),
                    stack.height());
        for (const QRect &r : stack.regions())
            std::printf("  region %dx%d+%d+%d\n", r.width(), r.height(), r.x(), r.y());
        std::fflush(stdout);
    }
    {
        // A worker's share of one frame, in this thread's CPU time: painting the whole frame, then
        // converting the covered parts (which leaves them clear for the next paint), beside
        // converting the whole bounding box as one piece, and beside the export's own way:
        // painting over the chrome and converting only the tiles that differ from it. The two
        // ways must give the same bytes.
        const auto stack = std::make_shared<const FfmpegOverlayStack>(
            FfmpegOverlayStack::boundingBox(1920, 1080, painter->overlayRegions(1920, 1080)));
        const FfmpegOverlayStack wholeBox(1920, 1080, stack->regions());
        FfmpegLayeredOverlayFrames layered(1920, 1080, stack, layout.paintOverlayOverBase);
        QImage canvas(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QByteArray covered;
        QByteArray box;
        double paintMs = 0, convertMs = 0, boxConvertMs = 0, layeredMs = 0;
        int mismatches = 0;
        const int sampled = std::min(90, int(session.frames.size()));
        for (int i = 0; i < sampled; ++i) {
            double mark = threadCpuMs();
            painter->paintFrameInto(*painter->frameAt(qint64(i) * 33), canvas);
            double now = threadCpuMs();
            paintMs += now - mark;
            mark = now;
            rgbaToYuva420pInto(canvas.constBits(), canvas.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, wholeBox,
                               box);
            now = threadCpuMs();
            boxConvertMs += now - mark;
            mark = now;
            rgbaToYuva420pCoveredClearingInto(canvas.bits(), canvas.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32,
                                              *stack, covered);
            now = threadCpuMs();
            convertMs += now - mark;
            mark = now;
            const QByteArray frame = layered.frameAt(qint64(i) * 33);
            layeredMs += threadCpuMs() - mark;
            mismatches += frame == covered ? 0 : 1;
        }
        std::printf("paint_cpu_ms_per_frame=%.2f convert_and_clear_cpu_ms_per_frame=%.2f "
                    "whole_box_convert_cpu_ms_per_frame=%.2f layered_cpu_ms_per_frame=%.2f layered_mismatches=%d "
                    "covered_px=%lld box_px=%lld\n",
                    paintMs / sampled, convertMs / sampled, boxConvertMs / sampled, layeredMs / sampled, mismatches,
                    [&] {
                        qint64 px = 0;
                        for (const QRect &piece : stack->covered())
                            px += qint64(piece.width()) * piece.height();
                        return static_cast<long long>(px);
                    }(),
                    static_cast<long long>(qint64(stack->width()) * stack->height()));
        std::fflush(stdout);
        if (mismatches > 0)
            return 1;
    }
    // The plain encode sits right between the painted and the pre-painted export in every
    // round (the order reversed in every other one), and each ratio is the median of the rounds'
    // own: a shared machine runs quick and slow for seconds at a time, and encodes made one
    // after the other mostly share a spell, where the medians of each side need not.
    constexpr int rounds = 5;
    std::vector<std::pair<double, double>> plains;
    std::vector<Timed> stills;
    std::vector<Timed> paints;
    std::vector<Timed> wholes;
    std::vector<double> paintRatios;
    std::vector<double> stillRatios;
    for (int round = 0; round < rounds; ++round) {
        std::optional<std::pair<double, double>> plainRun;
        std::optional<Timed> still, paint, whole;
        const auto encodePlain = [&] { return bool(plainRun = timePlain()); };
        const auto encodeStill = [&] { return bool(still = timeExport(prepainted)); };
        const auto encodePaint = [&] { return bool(paint = timeExport(layout)); };
        const auto encodeWhole = [&] { return bool(whole = timeExport(wholePaint)); };
        const bool encoded = round % 2 == 0 ? encodePaint() && encodePlain() && encodeStill() && encodeWhole()
                                            : encodeWhole() && encodeStill() && encodePlain() && encodePaint();
        if (!encoded)
            return 1;
        plains.push_back(*plainRun);
        stills.push_back(*still);
        paints.push_back(*paint);
        wholes.push_back(*whole);
        paintRatios.push_back(paint->wallS / plainRun->first);
        stillRatios.push_back(still->wallS / plainRun->first);
        std::printf("round %d: plain_s=%.2f prepainted_s=%.2f overlay_s=%.2f whole_paint_s=%.2f ratio=%.3f "
                    "prepainted_ratio=%.3f load1=%.2f\n",
                    round + 1, plainRun->first, still->wallS, paint->wallS, whole->wallS, paintRatios.back(),
                    stillRatios.back(), load1());
        std::fflush(stdout);
    }
    std::vector<double> paintCpus;
    for (const Timed &paint : paints)
        paintCpus.push_back(paint.selfCpuS);
    std::sort(plains.begin(), plains.end());
    const auto byWall = [](const Timed &a, const Timed &b) { return a.wallS < b.wallS; };
    std::sort(stills.begin(), stills.end(), byWall);
    std::sort(paints.begin(), paints.end(), byWall);
    std::sort(wholes.begin(), wholes.end(), byWall);
    const double plainS = plains[rounds / 2].first;
    const double plainCpu = plains[rounds / 2].second;
    const Timed *still = &stills[rounds / 2];
    const Timed *painted = &paints[rounds / 2];
    const Timed *wholePainted = &wholes[rounds / 2];
    std::printf("prepainted_self_cpu_s=%.2f prepainted_ffmpeg_cpu_s=%.2f plain_cpu_s=%.2f\n", still->selfCpuS,
                still->ffmpegCpuS, plainCpu);
    const int encodedFrames = seconds * 30;
    std::printf("overlay_self_cpu_s=%.2f overlay_ffmpeg_cpu_s=%.2f frames=%d load1=%.2f "
                "main_thread_cpu_ms_per_frame=%.2f prepainted_main_thread_cpu_ms_per_frame=%.2f\n",
                painted->selfCpuS, painted->ffmpegCpuS, encodedFrames, load1(),
                painted->mainThreadCpuS * 1000.0 / encodedFrames, still->mainThreadCpuS * 1000.0 / encodedFrames);
    // ffmpeg's CPU against the plain encode's: on a loaded machine steadier than the wall clock
    std::printf("overlay_ffmpeg_cpu_ratio=%.3f prepainted_ffmpeg_cpu_ratio=%.3f prepainted_own_cpu_ms_per_frame=%.2f\n",
                painted->ffmpegCpuS / plainCpu, still->ffmpegCpuS / plainCpu, still->selfCpuS * 1000.0 / encodedFrames);
    std::printf("whole_paint_s=%.2f whole_paint_main_thread_cpu_ms_per_frame=%.2f\n", wholePainted->wallS,
                wholePainted->mainThreadCpuS * 1000.0 / encodedFrames);
    std::printf("plain_s=%.2f overlay_s=%.2f ratio=%.3f prepainted_s=%.2f prepainted_ratio=%.3f own_cpu_ms_per_frame=%.2f "
                "whole_paint_own_cpu_ms_per_frame=%.2f own_cpu_ratio=%.3f\n",
                plainS, painted->wallS, bench::median(paintRatios), still->wallS, bench::median(stillRatios),
                bench::median(paintCpus) * 1000.0 / encodedFrames, wholePainted->selfCpuS * 1000.0 / encodedFrames,
                painted->selfCpuS / wholePainted->selfCpuS);
    return 0;
}
