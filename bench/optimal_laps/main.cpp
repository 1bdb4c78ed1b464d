// Today's optimal lap in the lap analysis workbench over a day of three one-hour sessions at
// the four-corner loop, beside the day optimal-lap analysis called directly on the same
// streams read through the same playback source (analyzer_ms; both include the reads). Also
// the longest UI-thread slice while the workbench works, and the delta, segment and rotation
// rows painted at 1600 px for six laps against the same rows for one lap.
// Goals: today_ratio <= 1.3, max_slice_ms <= 10, rows_paint_ms <= 2, rows_ratio <= 3.
#include "apps/desktop/features/lap_analysis/presentation/charts/lap_corner_rotation_views.h"
#include "apps/desktop/features/lap_analysis/presentation/charts/lap_delta_segment_bars.h"
#include "apps/desktop/features/lap_analysis/presentation/charts/lap_trace_painters.h"
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"

#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

constexpr int kSessions = 3;

// About an hour of laps; corner speeds vary a little from lap to lap and session to session.
LoopSession hourSession(int session)
{
    std::vector<std::array<double, 4>> speeds;
    for (int lap = 0; lap < 90; ++lap) {
        std::array<double, 4> corner{};
        for (int c = 0; c < 4; ++c)
            corner[size_t(c)] = 64 + ((lap * 7 + c * 3 + session * 5) % 11);
        speeds.push_back(corner);
    }
    return LoopSession(speeds);
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// The longest time between two turns of the event loop while a task runs.
struct SliceWatch {
    QElapsedTimer sinceTurn;
    double longest = 0;
    QTimer ticker;
    SliceWatch()
    {
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            longest = std::max(longest, msSince(sinceTurn));
            sinceTurn.restart();
        });
    }
    void start()
    {
        longest = 0;
        sinceTurn.start();
        ticker.start();
    }
    void stop() { ticker.stop(); }
};

std::vector<LapChartTrace> traces(const TelemetryTraceSeries &series, int count)
{
    std::vector<LapChartTrace> out;
    for (int i = 0; i < count; ++i)
        out.push_back({series, QColor::fromHsv(i * 50, 200, 230), 0, 60'000, nullptr, 1.0});
    return out;
}

// The three comparison rows of one frame at 1600 px for the given number of compared laps.
double paintRows(int laps, QImage &image, const TelemetryTraceSeries &delta, int frames)
{
    const LapChartWindow window;
    const auto all = traces(delta, laps);
    const LapDeltaTracePainter deltaPainter(all.front(), std::vector<LapChartTrace>(all.begin() + 1, all.end()), 0.4, Qt::gray, Qt::white,
                                            window);
    auto groups = std::make_shared<std::vector<LapDeltaSegmentGroup>>();
    for (int s = 0; s < 12; ++s) {
        LapDeltaSegmentGroup group;
        group.label = QStringLiteral("T%1").arg(s + 1);
        group.start = s / 12.0;
        group.end = (s + 1) / 12.0;
        for (int l = 0; l < laps; ++l)
            group.values.push_back({QStringLiteral("Lap %1").arg(l), QColor::fromHsv(l * 50, 200, 230), ((s * 7 + l * 3) % 9 - 4) * 0.07});
        groups->push_back(group);
    }
    LapDeltaSegmentBarsPainter::Inputs common;
    common.neutralColor = Qt::gray;
    common.zeroLineColor = Qt::darkGray;
    common.valueStyle = {QFont(), Qt::white};
    common.labelStyle = {QFont(), Qt::gray};
    common.cursorFraction = 0.4;
    common.cursorColor = Qt::white;
    common.plotTop = 22;
    const auto segments = laps == 1 ? LapDeltaSegmentBarsPainter::single(std::make_shared<const std::vector<LapDeltaSegmentBar>>(), common)
                                    : LapDeltaSegmentBarsPainter::grouped(groups, std::nullopt, common);
    auto bars = std::make_shared<std::vector<LapCornerRotationBar>>();
    for (int c = 0; c < 12; ++c)
        bars->push_back({c / 12.0, (c + 0.6) / 12.0, (c % 5 - 2) * 4.0, (c + 0.3) / 12.0, QString()});
    LapCornerRotationBarsPainter::Inputs rotationInputs;
    rotationInputs.bars = bars;
    rotationInputs.analyzedColor = Qt::cyan;
    rotationInputs.referenceColor = Qt::magenta;
    rotationInputs.levelColor = Qt::gray;
    rotationInputs.zeroLineColor = Qt::darkGray;
    rotationInputs.valueStyle = {QFont(), Qt::white};
    rotationInputs.cursorX = 0.4;
    rotationInputs.topInset = 22;
    const LapCornerRotationBarsPainter rotation(rotationInputs);
    QElapsedTimer timer;
    timer.start();
    for (int f = 0; f < frames; ++f) {
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        deltaPainter.paint(painter, QSizeF(1600, 132));
        painter.translate(0, 132);
        segments.paint(painter, QSizeF(1600, 154));
        painter.translate(0, 154);
        rotation.paint(painter, QSizeF(1600, 118));
    }
    return msSince(timer) / frames;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SystemClock clock;
    QtTimerService timers;
    RuntimeTrackCatalog catalog;
    LapAnalysisStreams streams;
    LapAnalysisUnits units;
    QList<SessionRecordingSummary> library;
    std::vector<LoopSession> loops;
    for (int i = 0; i < kSessions; ++i) {
        loops.push_back(hourSession(i));
        auto summary = loopSummary(QStringLiteral("s%1").arg(i), loops.back());
        summary.startedAt = summary.startedAt.addSecs(-4 * 3600 + i * 3700);
        summary.stoppedAt = summary.startedAt.addMSecs(loops.back().laps.back().endedAtMs);
        library.append(summary);
        streams.gps.insert(summary.id, loops.back().gps->rows());
    }

    DayOptimalVideoExportPreparer::Sources sources;
    sources.loadSessions = [&library]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        const auto copy = library;
        co_return copy;
    };
    sources.loadSessionStreams = [&streams](SessionRecordingSummary session) -> QCoro::Task<DayOptimalSessionStreams> {
        GpsSampleList gps = co_await streams.loadGpsSamples(session);
        co_return DayOptimalSessionStreams{CoastProfile{}, sharedGpsSampleTableOf(gps), nullptr};
    };
    sources.loadClips = [](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> { co_return {}; };
    DayOptimalVideoExportPreparer preparer(std::move(sources), catalog, clock, timers);

    // The workbench: the shown session loaded first (as the page does), then today's lap.
    DesktopLapAnalysisViewModel::Options options;
    options.dayOptimalPreparer = &preparer;
    options.loadLibrarySessions = [&library]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        const auto copy = library;
        co_return copy;
    };
    options.loadTrackCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{loopTrack()}; };
    DesktopLapAnalysisViewModel vm(streams, library[0], units, options);
    vm.openLap(library[0].laps[1]);
    runTask(vm.load());
    const auto splitLines = vm.sectorLines();

    // Baseline: the same reads and the day analysis run straight through.
    QElapsedTimer timer;
    timer.start();
    std::vector<DayOptimalSessionInput> inputs;
    for (const auto &session : library) {
        GpsSampleList gps = runTask(streams.loadGpsSamples(session));
        inputs.push_back({session.storageKey(), std::vector<SessionLapSummary>(session.laps.begin(), session.laps.end()),
                          sharedGpsSampleTableOf(gps), nullptr, CoastProfile{}, session.vehicleType});
    }
    auto run = DayOptimalLapAnalyzer().analysisRun(dayOptimalSessionsFingerprint(std::vector<SessionRecordingSummary>(library.begin(), library.end())),
                                                   splitLines, std::move(inputs));
    while (!run.advance(std::chrono::milliseconds(1'000'000), clock)) {
    }
    const double analyzerMs = msSince(timer);
    const bool analysed = run.result().optimal.isAvailable;

    SliceWatch slices;
    slices.start();
    timer.restart();
    const auto today = runTask(vm.optimalLap(true).toTask());
    const double workbenchMs = msSince(timer);
    slices.stop();

    QImage image(1600, 404, QImage::Format_ARGB32_Premultiplied);
    TelemetryTraceSeries delta;
    if (const auto series = vm.deltaSeries())
        delta = *series;
    paintRows(6, image, delta, 5);
    const double oneLapMs = paintRows(1, image, delta, 50);
    const double sixLapsMs = paintRows(6, image, delta, 50);

    std::printf("sessions=%d laps=%lld analysed=%d today=%d slices_ms=%.2f\n", kSessions, qlonglong(library[0].laps.size()), int(analysed),
                int(today.has_value()), slices.longest);
    std::printf("analyzer_ms=%.1f workbench_ms=%.1f today_ratio=%.2f max_slice_ms=%.2f one_lap_rows_ms=%.3f rows_paint_ms=%.3f rows_ratio=%.2f\n",
                analyzerMs, workbenchMs, workbenchMs / analyzerMs, slices.longest, oneLapMs, sixLapsMs, sixLapsMs / oneLapMs);
    vm.dispose();
    return 0;
}
