// Times a session's video page on a display (run under xvfb-run): a one-hour 25 Hz session with a
// 60 s 1080p30 stage clip and two 720p camera tiles. Baselines of the same run: one bare player
// opening and seeking the stage clip, and bare players of the three clips played together over
// the same span (process CPU time). The bare player and the page open in turn five times and
// their first frames are the medians; they seek in turn too, twice over eight targets, and play
// in turn five times, comparing the medians of their CPU times. The sync tab's traces are timed on the hour of samples.
// Last line: page_first_frame_ms=<n> player_first_frame_ms=<n> first_frame_ratio=<n> seek_ms=<n>
// player_seek_ms=<n> seek_ratio=<n> traces_ms=<n> play_cpu_ratio=<n>
// A seek counts as done, for the page as for the bare player, once a picture was shown and the
// player stands at the target. BENCH_CLIPS=<folder> keeps the made clips there for later runs;
// BENCH_DEBUG prints each seek, the paints per widget while playing and the phases' spans on the
// monotonic clock (for `perf report --time`).

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/session_video_alignment_traces.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_video_playback.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include "bench/support/median.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "apps/desktop/features/video/mpv_library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <ctime>
#include <vector>

using namespace quintrel;
using quintrel::testing::runTask;
using quintrel::testing::waitUntil;

namespace {

constexpr qint64 kClipStartMs = 600'000;
constexpr qint64 kClipMs = 60'000;
constexpr int kPlayMs = 6000;
constexpr int kOpenRounds = 5;
constexpr int kSeekRounds = 2;
constexpr int kPlayRounds = 5;
constexpr int kSeekRestMs = 100;
const qint64 kSeekTargets[] = {41'000, 12'000, 53'000, 27'000, 5'000, 35'000, 48'000, 19'000};

bool makeClip(const QString &ffmpeg, const QString &path, const QString &size)
{
    QProcess process;
    process.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              QStringLiteral("testsrc2=size=%1:rate=30:duration=%2").arg(size).arg(kClipMs / 1000),
                              "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", path});
    return process.waitForFinished(600'000) && process.exitCode() == 0;
}

double monotonicSeconds()
{
    timespec at {};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return double(at.tv_sec) + at.tv_nsec / 1e9;
}

// With BENCH_DEBUG, the span a phase took on the monotonic clock (as `perf record -k mono` stamps it).
void printSpan(const char *phase, double from)
{
    if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
        std::printf("span %s: %.6f,%.6f\n", phase, from, monotonicSeconds());
}

double cpuSeconds()
{
    timespec at {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
    return double(at.tv_sec) + at.tv_nsec / 1e9;
}

// Serves events for a span of wall time.
void serveFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

using quintrel::bench::median;

// One hour at 25 Hz: positioned GPS rows with speed, vehicle samples with engine speed.
SessionPlaybackDataPtr hourOfSamples()
{
    GpsSampleTableBuilder gps;
    ObdSampleTableBuilder obd;
    for (int i = 0; i < 3600 * 25; ++i) {
        const qint64 ms = i * 40;
        GpsSampleRecord g;
        g.elapsedMs = ms;
        g.timestamp = {1'700'000'000'000'000LL + ms * 1000, true};
        g.speedKph = 80 + 40 * std::sin(ms / 9000.0);
        g.latitude = 52.0 + 0.002 * std::sin(ms / 60000.0);
        g.longitude = -1.0 + 0.003 * std::cos(ms / 60000.0);
        gps.add(g);
        TelemetrySampleRecord o;
        o.elapsedMs = ms;
        o.timestamp = g.timestamp;
        o.rpm = 3000 + qint64(2000 * std::sin(ms / 7000.0));
        o.speedKph = qint64(*g.speedKph);
        obd.add(o);
    }
    SessionPlaybackData::Inputs in;
    in.gpsSamples = GpsSampleList::ofTable(gps.build());
    in.obdSamples = TelemetrySampleList::ofTable(obd.build());
    return SessionPlaybackData::make(std::move(in));
}

struct Bare {
    std::unique_ptr<MpvVideoPlayback> player;
    std::unique_ptr<DesktopVideoView> view;
};

Bare openBare(DesktopVideoPlayers &players, const QString &path, QSize size, DesktopPlaybackRole role)
{
    Bare bare {players.make(role), std::make_unique<DesktopVideoView>()};
    MpvLibrary::get().setPropertyString(bare.player->handle(), "aid", "no");
    bare.view->resize(size);
    bare.view->show();
    runTask(bare.player->open(path));
    bare.view->setRenderer(bare.player->renderer());
    return bare;
}

// Counts paints per widget and update requests per window while installed (BENCH_DEBUG).
class EventCounts final : public QObject {
public:
    std::map<QString, int> counts;
    bool eventFilter(QObject *target, QEvent *event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest) {
            const QString kind = event->type() == QEvent::Paint ? QStringLiteral("paint ") : QStringLiteral("update ");
            const QString name = target->objectName().isEmpty() ? QString::fromLatin1(target->metaObject()->className())
                                                                : target->objectName();
            ++counts[kind + name];
        }
        return false;
    }
    void print(const char *phase)
    {
        for (const auto &[name, count] : counts)
            std::printf("events %s: %s %d\n", phase, qPrintable(name), count);
        counts.clear();
    }
};

// Whether a player stands at a target, asked in the background. Running the question to its end
// (runTask) would also serve every event queued behind it: on a busy page that holds the wait long
// after the picture showed.
class SettleCheck {
public:
    bool settledAt(MpvVideoPlayback &player, qint64 targetMs)
    {
        if (!*m_asking) {
            *m_asking = true;
            startDetached(ask(&player, targetMs, m_asking, m_settled));
        }
        return *m_settled;
    }
    // Waits for a question still out, so that none outlives its player.
    void finish()
    {
        const std::shared_ptr<bool> asking = m_asking;
        waitUntil([asking] { return !*asking; }, 10'000);
    }

private:
    static QCoro::Task<> ask(MpvVideoPlayback *player, qint64 targetMs, std::shared_ptr<bool> asking, std::shared_ptr<bool> settled)
    {
        *settled = co_await player->isSettledAt(targetMs, 50);
        *asking = false;
    }

    std::shared_ptr<bool> m_asking = std::make_shared<bool>(false);
    std::shared_ptr<bool> m_settled = std::make_shared<bool>(false);
};

// The player on the page's stage, once it is there.
MpvVideoPlayback *stagePlayer(SessionVideoPlaybackCoordinator &stage)
{
    const auto *surface = dynamic_cast<const DesktopSessionVideoRenderSurface *>(stage.lifecycle().value().renderSurface.get());
    return surface ? &surface->player() : nullptr;
}

class FixedClips final : public SessionVideoClipResolver {
public:
    explicit FixedClips(QList<SessionVideoClip> clips) : m_clips(std::move(clips)) {}
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary) override
    {
        QList<SessionVideoClip> clips = m_clips; // co_return of a member would move it out
        co_return clips;
    }

private:
    QList<SessionVideoClip> m_clips;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir dir;
    // BENCH_CLIPS names a folder where the clips are made once and kept for later runs.
    const QString clipDir = qEnvironmentVariableIsSet("BENCH_CLIPS") ? qEnvironmentVariable("BENCH_CLIPS") : dir.path();
    const QString stagePath = QDir(clipDir).filePath(QStringLiteral("stage.mp4"));
    const QStringList tilePaths {QDir(clipDir).filePath(QStringLiteral("tile1.mp4")), QDir(clipDir).filePath(QStringLiteral("tile2.mp4"))};
    const auto made = [&](const QString &path, const QString &size) {
        return (clipDir != dir.path() && QFileInfo(path).size() > 0) || makeClip(ffmpeg, path, size);
    };
    if (!made(stagePath, QStringLiteral("1920x1080")) || !made(tilePaths[0], QStringLiteral("1280x720"))
        || !made(tilePaths[1], QStringLiteral("1280x720"))) {
        std::fprintf(stderr, "clips could not be made\n");
        return 1;
    }

    // Traces of the sync tab, once per playback data: the median of five builds, so that one
    // caught by the machine's load does not decide the figure; the first is printed too.
    const SessionPlaybackDataPtr data = hourOfSamples();
    std::vector<double> tracings;
    SessionVideoAlignmentTraces traces;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer tracing;
        tracing.start();
        traces = sessionVideoAlignmentTraces(*data);
        tracings.push_back(tracing.nsecsElapsed() / 1e6);
    }
    const double tracesMs = median(tracings);
    std::printf("traces: %zu speed and %zu engine points from %d rows each in %.1f ms (first %.1f ms)\n",
        traces.speed->size(), traces.engine->size(), data->gpsSamples().size(), tracesMs, tracings.front());

    QtTimerService timers;
    SystemClock clock;
    DesktopVideoPlayers players(timers, QStringLiteral("libmpv"), QStringLiteral("null"));

    // Warm-up: the first player of a process pays for libmpv and OpenGL set-up.
    {
        Bare warm = openBare(players, tilePaths[0], QSize(640, 360), DesktopPlaybackRole::stage);
        waitUntil([&] { return warm.view->picturesShown() > 0; }, 20'000);
        runTask(warm.player->dispose());
    }

    // The page: telemetry, the default overlay, the stage and two tiles.
    LocalizationService localization;
    localization.setLocale(AppLocale {QStringLiteral("en"), {}, {}});
    FifoVideoMediaResourceArbiter arbiter;
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    FileSessionVideoLinkStore links {guard,
        std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), gate, dir.path()};
    FileSessionVideoCompositionStore compositions {dir.path()};
    SessionRecordingSummary session;
    session.id = QStringLiteral("bench");
    QList<SessionVideoSegment> segments;
    QList<SessionVideoClip> clips;
    const QStringList paths {stagePath, tilePaths[0], tilePaths[1]};
    for (int i = 0; i < paths.size(); ++i) {
        SessionVideoSegment segment;
        segment.localPath = paths[i];
        segment.groupId = QStringLiteral("g%1").arg(i);
        segment.sessionStartMs = kClipStartMs;
        segment.sessionEndMs = kClipStartMs + kClipMs;
        segment.durationMs = kClipMs;
        segments.append(segment);
        SessionVideoClip clip;
        clip.path = paths[i];
        clip.groupId = segment.groupId;
        clip.durationMs = kClipMs;
        clip.sessionStartMs = kClipStartMs;
        clip.sessionEndMs = kClipStartMs + kClipMs;
        clip.timelineStartMs = kClipStartMs;
        clip.groupStartMs = kClipStartMs;
        clips.append(clip);
    }
    runTask(links.saveSegmentsUnchecked(session, segments));
    FixedClips resolver(clips);
    DesktopSessionVideoServices services {&players, &arbiter, &timers, &clock, &localization, &resolver};
    // The default overlay with two camera elements, where the two tiles stand.
    const auto layout = [] {
        auto made = std::make_shared<SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
        for (const OverlayBoundsPlacement &bounds : {OverlayBoundsPlacement {0.72, 0.03, 0.25, 0.25},
                 OverlayBoundsPlacement {0.72, 0.31, 0.25, 0.25}}) {
            SessionVideoLayoutWidget camera(OverlayWidgetType::camera, bounds);
            made->widgets.append(camera);
        }
        return std::shared_ptr<const SessionVideoLayoutDocument>(made);
    }();
    services.createViewModel = [&](const SessionRecordingSummary &s, const SessionVideoOverlayLabels &labels) {
        DesktopSessionVideoViewModelServices model;
        model.links = &links;
        model.compositions = &compositions;
        model.loadPlayback = [data](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return data; };
        model.loadLayoutChoices = [layout]() -> QCoro::Task<QList<SessionVideoLayoutPtr>> { co_return {layout}; };
        model.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
            co_return layout;
        };
        model.labels = labels;
        return std::make_unique<DesktopSessionVideoViewModel>(std::move(model), s);
    };

    // First frames: the bare player and the page open in turn, each timed from its start to its
    // first picture; each figure is the median of the rounds, so that neither the machine's load
    // nor a process's first page paying for its widgets' styles decides it.
    const auto makePage = [&] {
        auto page = std::make_unique<DesktopSessionVideoSection>(services, session, [] {});
        page->resize(1600, 1000);
        page->show();
        return page;
    };
    const auto stageOf = [](DesktopSessionVideoSection &page) {
        return page.findChild<DesktopVideoView *>(QStringLiteral("desktop-session-video-stage"));
    };
    const auto loaded = [](DesktopSessionVideoSection &page) {
        return waitUntil([&] { return page.viewModel() && page.viewModel()->frameSource() && !page.viewModel()->loading(); },
            20'000);
    };
    std::vector<double> playerFirsts;
    std::vector<double> pageFirsts;
    for (int round = 0; round < kOpenRounds; ++round) {
        {
            QElapsedTimer opening;
            opening.start();
            Bare bare = openBare(players, stagePath, QSize(1280, 720), DesktopPlaybackRole::stage);
            if (!waitUntil([&] { return bare.view->picturesShown() > 0; }, 20'000)) {
                std::fprintf(stderr, "no picture: run on a display (xvfb-run)\n");
                return 1;
            }
            playerFirsts.push_back(opening.nsecsElapsed() / 1e6);
            runTask(bare.player->dispose());
        }
        QElapsedTimer opening;
        opening.start();
        auto page = makePage();
        DesktopVideoView *stageView = stageOf(*page);
        if (!waitUntil([&] { return stageView->picturesShown() > 0; }, 20'000)) {
            std::fprintf(stderr, "the page showed no picture\n");
            return 1;
        }
        pageFirsts.push_back(opening.nsecsElapsed() / 1e6);
        loaded(*page);
        runTask(page->close());
        page.reset();
        if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
            std::printf("first frame, round %d: page %.1f ms, bare player %.1f ms\n", round, pageFirsts.back(),
                playerFirsts.back());
    }
    const double playerFirstMs = median(playerFirsts);
    const double pageFirstMs = median(pageFirsts);

    // Baseline: the three clips played together by bare players, opened anew for each round.
    const auto playBare = [&](int round) {
        std::vector<Bare> bares;
        bares.push_back(openBare(players, stagePath, QSize(1200, 675), DesktopPlaybackRole::stage));
        for (const QString &path : tilePaths)
            bares.push_back(openBare(players, path, QSize(400, 225), DesktopPlaybackRole::companion));
        waitUntil([&] {
            return std::all_of(bares.begin(), bares.end(), [](const Bare &b) { return b.view->picturesShown() > 0; });
        }, 20'000);
        const double before = cpuSeconds();
        const double from = monotonicSeconds();
        EventCounts events;
        if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
            app.installEventFilter(&events);
        for (Bare &bare : bares)
            startDetached(bare.player->play());
        serveFor(kPlayMs);
        const double cpu = cpuSeconds() - before;
        app.removeEventFilter(&events);
        events.print("bare_play");
        printSpan("bare_play", from);
        if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
            std::printf("play round %d: bare stage played to %lld ms\n", round,
                (long long)bares.front().player->state().positionMs);
        for (Bare &bare : bares)
            runTask(bare.player->dispose());
        return cpu;
    };

    // The page for the seeks and the playing, timed only once its two tiles show.
    auto page = makePage();
    DesktopVideoView *stageView = stageOf(*page);
    waitUntil([&] { return stageView->picturesShown() > 0; }, 20'000);
    loaded(*page);
    const auto tilesShown = [&page] {
        const QList<QWidget *> views = page->findChildren<QWidget *>();
        return std::count_if(views.begin(), views.end(), [](const QWidget *view) {
            return view->objectName().startsWith(QLatin1String("watch-tile-")) && view->isVisible();
        });
    };
    if (!waitUntil([&] { return tilesShown() == 2; }, 20'000)) {
        std::fprintf(stderr, "the page shows %d camera tiles, not 2\n", int(tilesShown()));
        return 1;
    }

    // Seeks: the bare player of the stage clip and the page take each target in turn, which goes
    // first alternating, so that both see the same load. Each waits a while after its seek, so
    // that the page's tiles (still landing) do not slow the bare player's next seek.
    // The stage's axis is anchored at the session's first linked file: the clip starts at 0.
    SessionVideoPlaybackCoordinator &stage = page->stageCoordinator();
    Bare bare = openBare(players, stagePath, QSize(1280, 720), DesktopPlaybackRole::stage);
    waitUntil([&] { return bare.view->picturesShown() > 0; }, 20'000);
    const auto seekBare = [&](qint64 target) {
        const quint64 shown = bare.view->picturesShown();
        QElapsedTimer seeking;
        seeking.start();
        runTask(bare.player->seek(target));
        const double seekedMs = seeking.nsecsElapsed() / 1e6;
        SettleCheck settle;
        waitUntil([&] { return bare.view->picturesShown() > shown && settle.settledAt(*bare.player, target); }, 10'000);
        const double shownMs = seeking.nsecsElapsed() / 1e6;
        settle.finish();
        if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
            std::printf("bare seek %lld: seeked in %.1f ms, shown at %.1f ms\n", (long long)target, seekedMs, shownMs);
        return shownMs;
    };
    const auto seekPage = [&](qint64 target) {
        const quint64 shown = stageView->picturesShown();
        QElapsedTimer seeking;
        seeking.start();
        auto activated = std::make_shared<std::optional<double>>();
        startDetached([](SessionVideoPlaybackCoordinator *stage, qint64 target, QElapsedTimer seeking,
                          std::shared_ptr<std::optional<double>> activated) -> QCoro::Task<> {
            co_await stage->seekTelemetry(target);
            *activated = seeking.nsecsElapsed() / 1e6;
        }(&stage, target, seeking, activated));
        SettleCheck settle;
        waitUntil([&] {
            MpvVideoPlayback *player = stagePlayer(stage);
            return activated->has_value() && player && stageView->picturesShown() > shown && settle.settledAt(*player, target);
        }, 10'000);
        const double shownMs = seeking.nsecsElapsed() / 1e6;
        settle.finish();
        if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
            std::printf("seek %lld: activated in %.1f ms, shown at %.1f ms; file %lld telemetry %lld shown %llu->%llu\n",
                (long long)target, activated->value_or(-1), shownMs, (long long)stage.playhead().value().filePositionMs,
                (long long)stage.playhead().value().telemetryMs, (unsigned long long)shown,
                (unsigned long long)stageView->picturesShown());
        return shownMs;
    };
    std::vector<double> playerSeeks;
    std::vector<double> pageSeeks;
    const double seeksFrom = monotonicSeconds();
    EventCounts seekEvents;
    if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
        app.installEventFilter(&seekEvents);
    for (int round = 0; round < kSeekRounds; ++round) {
        for (const qint64 target : kSeekTargets) {
            const bool bareFirst = (playerSeeks.size() % 2) == 0;
            if (bareFirst) {
                playerSeeks.push_back(seekBare(target));
                serveFor(kSeekRestMs);
            }
            pageSeeks.push_back(seekPage(target));
            serveFor(kSeekRestMs);
            if (!bareFirst) {
                playerSeeks.push_back(seekBare(target));
                serveFor(kSeekRestMs);
            }
        }
    }
    app.removeEventFilter(&seekEvents);
    printSpan("seeks", seeksFrom);
    seekEvents.print("seeks");
    runTask(bare.player->dispose());
    // Playing: the page from the clip's start and the three bare players take turns, which goes
    // first alternating; the medians of their CPU times are compared.
    const auto playPage = [&](int round) {
        runTask(stage.pause());
        runTask(stage.seekTelemetry(0));
        serveFor(500);
        QElapsedTimer wall;
        wall.start();
        const double before = cpuSeconds();
        const double from = monotonicSeconds();
        EventCounts events;
        if (qEnvironmentVariableIsSet("BENCH_DEBUG")) {
            app.installEventFilter(&events);
            for (DesktopVideoView *view : page->findChildren<DesktopVideoView *>())
                std::printf("view %s: %dx%d\n", qPrintable(view->objectName()), view->width(), view->height());
        }
        startDetached(stage.play());
        serveFor(kPlayMs);
        const double cpu = cpuSeconds() - before;
        app.removeEventFilter(&events);
        events.print("page_play");
        printSpan("page_play", from);
        if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
            std::printf("play round %d: page played to %lld ms of the file in %lld ms\n", round,
                (long long)stage.playhead().value().filePositionMs, (long long)wall.elapsed());
        runTask(stage.pause());
        return cpu;
    };
    std::vector<double> bareCpus;
    std::vector<double> pageCpus;
    for (int round = 0; round < kPlayRounds; ++round) {
        if (round % 2 == 0) {
            bareCpus.push_back(playBare(round));
            pageCpus.push_back(playPage(round));
        } else {
            pageCpus.push_back(playPage(round));
            bareCpus.push_back(playBare(round));
        }
    }
    const double pageCpu = median(pageCpus);
    const double bareCpu = median(bareCpus);

    // The sync tab rebuilds on every offset change; its traces are kept per playback data.
    page->controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    const void *traced = page->alignmentTraces().speed.get();
    for (int i = 0; i < 5; ++i)
        page->viewModel()->nudgeVideoEarlier();
    serveFor(200);
    std::printf("sync tab: traces %s after five offset changes\n",
        traced && page->alignmentTraces().speed.get() == traced ? "kept" : "REBUILT OR MISSING");
    runTask(page->close());
    page.reset();

    const double seekMs = median(pageSeeks);
    const double playerSeekMs = median(playerSeeks);
    std::printf("first frame (median of %d): page %.0f ms, bare player %.0f ms\n", kOpenRounds, pageFirstMs, playerFirstMs);
    std::printf("seek (median of %zu): page %.1f ms, bare player %.1f ms\n", pageSeeks.size(), seekMs, playerSeekMs);
    std::printf("play %d ms (median of %d): page %.2f s CPU, three bare players %.2f s CPU\n", kPlayMs, kPlayRounds,
        pageCpu, bareCpu);
    std::printf("page_first_frame_ms=%.0f player_first_frame_ms=%.0f first_frame_ratio=%.2f seek_ms=%.1f "
                "player_seek_ms=%.1f seek_ratio=%.2f traces_ms=%.1f play_cpu_ratio=%.2f\n",
        pageFirstMs, playerFirstMs, pageFirstMs / playerFirstMs, seekMs, playerSeekMs, seekMs / playerSeekMs, tracesMs,
        pageCpu / bareCpu);
    return 0;
}
