// Times real libmpv playback through the desktop player on a display (run under xvfb-run):
// a 60 s 1080p clip played untimed into a 480x270 view against ffmpeg decoding it to null,
// a 4K clip played untimed into that view (texture sized from the view) against a native-size
// texture, and 50 random seeks until the player settles; and one playhead publication followed
// by three camera tiles over scripted players (no display; "follow" as the argument runs only it;
// "seek" runs the follow and the seeks only, "decode" the follow and the 1080p play only). The seek targets repeat from run to run, and the
// process CPU time (libmpv's decoding, scaling and the GL rasteriser's drawing; ffmpeg's as a
// child) is printed beside the wall times, which a loaded machine spreads. "opengl" or "memory"
// as a further argument forces how the frames are drawn; by default the player chooses. Each
// timed run and its baseline alternate three times and the medians are compared, so that one
// slow moment of a loaded machine decides neither side.
// The sized 4K tile is also set against its floor, ffmpeg decoding the clip with the same decoder
// threads, in CPU seconds (goal: tile_cpu_floor_ratio <= 1.1).
// Last line: decode_ratio=<n> seek_p95_ms=<n> tile_texture_ratio=<n> follow_us=<n> tile_cpu_floor_ratio=<n>

#include "apps/desktop/features/video/desktop_video_playback.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "bench/video_playback/follow.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtWidgets/QApplication>

#include "apps/desktop/features/video/mpv_library.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

using namespace quintrel;
using quintrel::testing::runTask;
using quintrel::testing::waitUntil;

namespace {

bool makeClip(const QString &ffmpeg, const QString &path, const QString &size, int seconds)
{
    QProcess process;
    process.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           QStringLiteral("testsrc2=size=%1:rate=30:duration=%2").arg(size).arg(seconds), "-c:v",
                           "libx264", "-preset", "ultrafast",
                           // A keyframe every half second, as action cameras write them (the
                           // sample clips: every 0.27-0.33 s); x264's default of 250 frames would
                           // make every seek decode up to 8 s of video.
                           "-g", "15", path});
    return process.waitForFinished(600'000) && process.exitCode() == 0;
}

double cpuMs(int who = RUSAGE_SELF)
{
    rusage usage {};
    getrusage(who, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) / 1e3;
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
};

// Decodes the clip to null; with threads, as many decoding threads as the player's decoder uses.
Run ffmpegDecode(const QString &ffmpeg, const QString &path, const QString &threads = {})
{
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    QStringList args{"-hide_banner", "-loglevel", "error"};
    if (!threads.isEmpty())
        args << "-threads" << threads;
    process.start(ffmpeg, args << "-i" << path << "-f" << "null" << "-");
    process.waitForFinished(600'000);
    return {timer.elapsed() / 1000.0, (cpuMs(RUSAGE_CHILDREN) - cpuBefore) / 1000.0};
}

// The run of median wall time, of the runs each of `measure` makes in turn.
template <typename... Measures>
std::array<Run, sizeof...(Measures)> medianRuns(Measures... measure)
{
    constexpr int rounds = 3;
    std::array<std::vector<Run>, sizeof...(Measures)> runs;
    for (int round = 0; round < rounds; ++round) {
        std::size_t i = 0;
        ((runs[i++].push_back(measure())), ...);
    }
    std::array<Run, sizeof...(Measures)> medians;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::sort(runs[i].begin(), runs[i].end(), [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
        medians[i] = runs[i][rounds / 2];
    }
    return medians;
}

std::unique_ptr<MpvVideoPlayback> openPlayer(TimerService &timers, const QString &path, MpvVideoDrawing drawing)
{
    MpvVideoPlayback::Options options{DesktopPlaybackRole::stage, std::nullopt, QStringLiteral("libmpv"),
                                      QStringLiteral("null")};
    options.drawing = drawing;
    auto player = std::make_unique<MpvVideoPlayback>(options, timers, std::make_shared<MpvAudioFilterRefusals>());
    MpvLibrary::get().setPropertyString(player->handle(), "aid", "no");
    runTask(player->open(path));
    return player;
}

// What draws the frames: a software rasteriser ("llvmpipe") bounds the decode ratio.
QString glRenderer()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return QStringLiteral("none");
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QStringLiteral("unknown");
    context.doneCurrent();
    return renderer;
}

// Plays the clip untimed to its end; with a view the texture is sized from its paint.
Run untimedPlay(TimerService &timers, const QString &path, MpvVideoDrawing drawing, bool intoView)
{
    auto player = openPlayer(timers, path, drawing);
    DesktopVideoView view;
    if (intoView) {
        view.resize(480, 270);
        view.setRenderer(player->renderer());
        view.show();
        // Played only once the first frame is drawn at the view's size.
        waitUntil(
            [&] {
                const auto renderer = player->renderer().lock();
                return renderer && renderer->framesRenderedForTesting() > 0 && renderer->textureSize().width() > 0 &&
                       renderer->textureSize().width() <= 960;
            },
            5000);
    }
    MpvLibrary::get().setPropertyString(player->handle(), "untimed", "yes");
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = cpuMs();
    runTask(player->play());
    waitUntil([&] { return player->state().isCompleted || player->state().hasError; }, 600'000);
    const Run run{timer.elapsed() / 1000.0, (cpuMs() - cpuBefore) / 1000.0};
    auto renderer = player->renderer().lock();
    const quint64 drawn = renderer ? renderer->framesRenderedForTesting() : 0;
    // Held only here: the player frees its renderer before libmpv, which insists on that order.
    renderer.reset();
    std::printf("  frames drawn %llu, dropped %s by the output and %s by the decoder\n", (unsigned long long)drawn,
                qPrintable(runTask(player->readProperty(QStringLiteral("frame-drop-count"))).value_or("?")),
                qPrintable(runTask(player->readProperty(QStringLiteral("decoder-frame-drop-count"))).value_or("?")));
    runTask(player->dispose());
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (argc > 1 && QByteArray(argv[1]) == "follow")
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const MpvVideoDrawing drawing = args.contains(QStringLiteral("opengl")) ? MpvVideoDrawing::openGl
                                    : args.contains(QStringLiteral("memory")) ? MpvVideoDrawing::memory
                                                                              : MpvVideoDrawing::automatic;
    const FollowFigures follow = measureFollow(20'000);
    std::printf("follow: %.1f us per publication with three tiles, %.1f us with none (ratio %.1f)\n", follow.followUs,
                follow.baselineUs, follow.followUs / follow.baselineUs);
    if (argc > 1 && QByteArray(argv[1]) == "follow") {
        std::printf("decode_ratio=none seek_p95_ms=none tile_texture_ratio=none follow_us=%.1f\n", follow.followUs);
        return 0;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir dir;
    QtTimerService timers;
    const QString hd = dir.filePath(QStringLiteral("hd.mp4"));
    const QString uhd = dir.filePath(QStringLiteral("uhd.mp4"));
    const bool seeksOnly = args.contains(QStringLiteral("seek"));
    const bool decodeOnly = args.contains(QStringLiteral("decode"));
    if (!makeClip(ffmpeg, hd, QStringLiteral("1920x1080"), 60) ||
        (!seeksOnly && !decodeOnly && !makeClip(ffmpeg, uhd, QStringLiteral("3840x2160"), 20))) {
        std::fprintf(stderr, "clips could not be made\n");
        return 1;
    }
    {
        auto probe = openPlayer(timers, hd, drawing);
        bool renders = false;
        // Held only here: the player frees its renderer before libmpv, which insists on that order.
        if (const auto renderer = probe->renderer().lock()) {
            renders = true;
            std::printf("frames drawn %s\n", renderer->drawsInMemory() ? "in memory" : "with OpenGL");
        }
        runTask(probe->dispose());
        if (!renders) {
            std::fprintf(stderr, "no OpenGL: run on a display (xvfb-run)\n");
            return 1;
        }
    }

    std::printf("OpenGL renderer: %s\n", qPrintable(glRenderer()));
    double decodeRatio = 0;
    double tileTextureRatio = 0;
    double tileCpuFloorRatio = 0;
    if (!seeksOnly) {
        const auto [played, decoded] = medianRuns([&] { return untimedPlay(timers, hd, drawing, true); },
            [&] { return ffmpegDecode(ffmpeg, hd); });
        std::printf("1080p 60 s: played untimed %.2f s (cpu %.2f s), ffmpeg to null %.2f s (cpu %.2f s); cpu ratio %.2f\n",
                    played.seconds, played.cpuSeconds, decoded.seconds, decoded.cpuSeconds,
                    played.cpuSeconds / decoded.cpuSeconds);
        if (decodeOnly) {
            std::printf("decode_ratio=%.2f seek_p95_ms=none tile_texture_ratio=none follow_us=%.1f\n",
                        played.seconds / decoded.seconds, follow.followUs);
            return 0;
        }
        // The sized tile's floor is its decoder: ffmpeg decoding the same clip with the player's
        // own decoder thread setting (0 lets both choose by the cores).
        QString decoderThreads;
        {
            auto probe = openPlayer(timers, uhd, drawing);
            decoderThreads = runTask(probe->readProperty(QStringLiteral("vd-lavc-threads"))).value_or(QStringLiteral("0"));
            runTask(probe->dispose());
        }
        const auto [sized, native, decodeFloor] = medianRuns([&] { return untimedPlay(timers, uhd, drawing, true); },
            [&] { return untimedPlay(timers, uhd, drawing, false); },
            [&] { return ffmpegDecode(ffmpeg, uhd, decoderThreads); });
        std::printf("4K 20 s: sized texture %.2f s (cpu %.2f s), native texture %.2f s (cpu %.2f s); cpu ratio %.2f\n",
                    sized.seconds, sized.cpuSeconds, native.seconds, native.cpuSeconds, sized.cpuSeconds / native.cpuSeconds);
        std::printf("4K 20 s: ffmpeg to null with %s decoder threads %.2f s (cpu %.2f s)\n", qPrintable(decoderThreads),
                    decodeFloor.seconds, decodeFloor.cpuSeconds);
        tileCpuFloorRatio = sized.cpuSeconds / decodeFloor.cpuSeconds;
        decodeRatio = played.seconds / decoded.seconds;
        tileTextureRatio = sized.seconds / native.seconds;
    }

    auto player = openPlayer(timers, hd, drawing);
    std::vector<double> seeks;
    QRandomGenerator random(52);
    const double cpuBefore = cpuMs();
    for (int i = 0; i < 50; ++i) {
        const qint64 target = random.bounded(59'000);
        QElapsedTimer timer;
        timer.start();
        runTask(player->seek(target));
        waitUntil([&] { return runTask(player->isSettledAt(target, 50)); }, 5000);
        seeks.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double cpuPerSeek = (cpuMs() - cpuBefore) / double(seeks.size());
    runTask(player->dispose());
    std::sort(seeks.begin(), seeks.end());
    const double p95 = seeks[size_t(seeks.size() * 95 / 100)];
    std::printf("seeks: median %.1f ms, p95 %.1f ms, cpu %.1f ms a seek\n", seeks[seeks.size() / 2], p95, cpuPerSeek);
    if (seeksOnly) {
        std::printf("decode_ratio=none seek_p95_ms=%.0f tile_texture_ratio=none follow_us=%.1f\n", p95, follow.followUs);
        return 0;
    }
    std::printf("decode_ratio=%.2f seek_p95_ms=%.0f tile_texture_ratio=%.2f follow_us=%.1f tile_cpu_floor_ratio=%.2f\n",
                decodeRatio, p95, tileTextureRatio, follow.followUs, tileCpuFloorRatio);
    return 0;
}
