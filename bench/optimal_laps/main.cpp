// Today's optimal lap in the lap analysis workbench over a day of three one-hour 25 Hz sessions
// (the session of bench/sample_tables, stored three times in session folders with split lines
// on its circuit), beside the day optimal-lap analysis called directly on the same streams read
// from the same folders through the library's kind of playback source (analyzer_ms; both include
// the reads, each through a source of its own with cold in-process caches). Also
// the longest UI-thread slice while the workbench works, and the delta, segment and rotation
// rows painted at 1600 px for six laps against the same rows for one lap (the painting thread's
// CPU a frame, medians of five alternating runs; the wall time is printed beside it).
// Goals: today_ratio <= 1.3, max_slice_ms <= 10, rows_paint_ms <= 2, rows_ratio <= 3.
#include "apps/desktop/features/lap_charts/lap_corner_rotation_views.h"
#include "apps/desktop/features/lap_charts/lap_delta_segment_bars.h"
#include "apps/desktop/features/lap_charts/lap_trace_painters.h"
#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "apps/desktop/features/sessions/restoring_playback_data_source.h"
#include "bench/lap_analysis/session_folder.h"
#include "bench/sample_tables/one_hour_session.h"

#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/gps_speed_lag_cache.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <vector>

using namespace quintrel;
using testing::runTask;

namespace {

constexpr int kSessions = 3;
constexpr double kCentreLat = 48.2614917;
constexpr double kCentreLon = 11.5553417;
constexpr double kLapMetres = 2000.0;

class KmhUnits final : public UnitPreferences {
public:
    QCoro::Task<SpeedUnit> loadSpeedUnit() override { co_return SpeedUnit::kmh; }
    QCoro::Task<PressureUnit> loadPressureUnit() override { co_return PressureUnit::kpa; }
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override { co_return TemperatureUnit::celsius; }
};

// The generator's circuit: a circle of 2 km driven anticlockwise from its eastmost point, with
// the start line there and two split lines a third and two thirds round.
TestTrack benchCircle()
{
    const double radius = kLapMetres / (2 * std::numbers::pi);
    const double metresPerDegLat = 111'194.93;
    const double metresPerDegLon = metresPerDegLat * std::cos(degreesToRadians(kCentreLat));
    TestTrack track;
    track.id = QStringLiteral("bench-circle");
    track.name = QStringLiteral("Bench circle");
    for (int i = 0; i < 3; ++i) {
        const double angle = i * 2 * std::numbers::pi / 3;
        const double heading = std::fmod(360.0 - radiansToDegrees(angle) + 360.0, 360.0);
        track.segments.push_back({QStringLiteral("s%1").arg(i + 1), i + 1,
                                  {kCentreLat + radius * std::sin(angle) / metresPerDegLat, kCentreLon + radius * std::cos(angle) / metresPerDegLon,
                                   heading, 14, std::nullopt}});
    }
    return track;
}

// The session as the library lists it: its files and its laps, cut every 2 km driven.
SessionRecordingSummary summaryOf(const QString &id, int index, const GpsSampleList &gps)
{
    SessionRecordingSummary s;
    s.id = id;
    s.gpsDataPath = QStringLiteral("sessions/%1/gps.csv").arg(id);
    s.obdDataPath = QStringLiteral("sessions/%1/obd.csv").arg(id);
    s.trackId = QStringLiteral("bench-circle");
    s.trackName = QStringLiteral("Bench circle");
    s.startedAt = QDateTime::fromMSecsSinceEpoch(bench::kSessionStartMicros / 1000, Qt::UTC).addSecs(index * 3700);
    s.stoppedAt = s.startedAt.addSecs(3600);
    bench::cutLapsByDistance(s, gps, kLapMetres);
    return s;
}

QCoro::Task<DayOptimalSessionStreams> readDayStreams(SessionPlaybackDataSource &source, SessionRecordingSummary session)
{
    GpsSampleList gps = co_await source.loadGpsSamples(session);
    TelemetrySampleList obd = co_await source.loadObdSamples(session);
    co_return DayOptimalSessionStreams{CoastProfile{}, sharedGpsSampleTableOf(gps), sharedObdSampleTableOf(obd)};
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest time between two turns of the event loop while a task runs, and the most CPU
// the loop's thread spent in one of them: on a loaded machine a slice's wall time also holds
// the time the thread waited for a core.
struct SliceWatch {
    QElapsedTimer sinceTurn;
    double cpuAtTurn = 0;
    double longest = 0;
    double longestCpu = 0;
    QTimer ticker;
    SliceWatch()
    {
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            const double cpu = threadCpuMs();
            longest = std::max(longest, msSince(sinceTurn));
            longestCpu = std::max(longestCpu, cpu - cpuAtTurn);
            sinceTurn.restart();
            cpuAtTurn = cpu;
        });
    }
    void start()
    {
        longest = 0;
        longestCpu = 0;
        sinceTurn.start();
        cpuAtTurn = threadCpuMs();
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

// The three comparison rows of one frame at 1600 px for the given number of compared laps,
// painted on this thread: its CPU time, unlike the wall clock, leaves out the time a loaded
// machine keeps it waiting for a core. The delta, segment and rotation painters keep what they
// built on the first frame, as their rows keep it across the painters a moving cursor gives them.
// Milliseconds of this thread's CPU a frame; `wallMs` gets the wall time a frame beside it.
double paintRows(int laps, QImage &image, const TelemetryTraceSeries &delta, int frames, double *wallMs = nullptr)
{
    const LapChartWindow window;
    const auto all = traces(delta, laps);
    const LapDeltaTracePainter deltaPainter(all.front(), std::vector<LapChartTrace>(all.begin() + 1, all.end()), 0.4, Qt::gray, Qt::white,
                                            window, std::make_shared<LapTraceLayerCache>());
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
    common.layer = std::make_shared<LapDeltaSegmentBarsLayer>();
    // One lap: its verdict bars over the same twelve segments.
    auto single = std::make_shared<std::vector<LapDeltaSegmentBar>>();
    for (const auto &group : *groups)
        single->push_back({group.label, group.start, group.end, *group.values.front().seconds, std::nullopt});
    const auto segments = laps == 1 ? LapDeltaSegmentBarsPainter::single(single, common) : LapDeltaSegmentBarsPainter::grouped(groups, std::nullopt, common);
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
    const double cpuStart = threadCpuMs();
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
    if (wallMs)
        *wallMs = msSince(timer) / frames;
    return (threadCpuMs() - cpuStart) / frames;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SystemClock clock;
    QtTimerService timers;
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks({benchCircle()});
    KmhUnits units;
    QTemporaryDir root;
    QList<SessionRecordingSummary> library;
    {
        const auto gpsTable = bench::buildGpsTable(bench::oneHourGpsRecords());
        const auto obdTable = bench::buildVehicleTable(bench::oneHourVehicleRecords());
        FileSessionRecordingRepository writer(root.path());
        for (int i = 0; i < kSessions; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            runTask(bench::writeStreams(writer, id, gpsTable->rows(), obdTable->rows()));
            library.append(summaryOf(id, i, gpsTable->rows()));
        }
    }

    bench::FolderSource workbenchSource(root.path());
    DayOptimalVideoExportPreparer::Sources sources;
    sources.loadSessions = [&library]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        const auto copy = library;
        co_return copy;
    };
    sources.loadSessionStreams = [&workbenchSource](SessionRecordingSummary session) -> QCoro::Task<DayOptimalSessionStreams> {
        auto reading = readDayStreams(workbenchSource.source, std::move(session));
        DayOptimalSessionStreams streams = co_await std::move(reading);
        co_return streams;
    };
    sources.loadClips = [](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> { co_return {}; };
    DayOptimalVideoExportPreparer preparer(std::move(sources), catalog, clock, timers);

    // Baseline, run first so that no work of the workbench overlaps it: the same reads through a
    // source of its own and the day analysis run straight through over the circuit's split lines.
    std::vector<TrackSectorSplitLine> splitLines;
    for (const auto &segment : benchCircle().segments)
        splitLines.push_back(segment.splitLine);
    QElapsedTimer timer;
    timer.start();
    std::vector<DayOptimalSessionInput> inputs;
    {
        bench::FolderSource baselineSource(root.path());
        for (const auto &session : library) {
            const DayOptimalSessionStreams streams = runTask(readDayStreams(baselineSource.source, session));
            inputs.push_back({session.storageKey(), std::vector<SessionLapSummary>(session.laps.begin(), session.laps.end()), streams.gps,
                              streams.obd, CoastProfile{}, session.vehicleType});
        }
    }
    auto run = DayOptimalLapAnalyzer().analysisRun(dayOptimalSessionsFingerprint(std::vector<SessionRecordingSummary>(library.begin(), library.end())),
                                                   splitLines, std::move(inputs));
    while (!run.advance(std::chrono::milliseconds(1'000'000), clock)) {
    }
    const double analyzerMs = msSince(timer);
    const bool analysed = run.result().optimal.isAvailable;

    // The workbench: the shown session loaded first (as the page does), then today's lap.
    DesktopLapAnalysisViewModel::Options options;
    options.dayOptimalPreparer = &preparer;
    options.loadLibrarySessions = [&library]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        const auto copy = library;
        co_return copy;
    };
    options.loadTrackCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{benchCircle()}; };
    DesktopLapAnalysisViewModel vm(workbenchSource.source, library[0], units, options);
    vm.openLap(library[0].laps[1]);
    // Timed from the load: the load itself starts today's lap, and the shown session's streams
    // are read for both.
    SliceWatch slices;
    slices.start();
    timer.restart();
    runTask(vm.load());
    const double loadMs = msSince(timer);
    const double loadSliceMs = slices.longest;
    const double loadSliceCpuMs = slices.longestCpu;
    slices.longest = 0;
    slices.longestCpu = 0;
    const auto today = runTask(vm.optimalLap(true).toTask());
    const double workbenchMs = msSince(timer);
    slices.stop();
    const auto workbenchLines = vm.sectorLinesForTesting();

    QImage image(1600, 404, QImage::Format_ARGB32_Premultiplied);
    TelemetryTraceSeries delta;
    if (const auto series = vm.deltaSeries())
        delta = *series;
    paintRows(6, image, delta, 5);
    // one lap and six alternate five times; the medians are compared
    std::vector<double> oneLap, sixLaps, sixLapsWall;
    for (int round = 0; round < 5; ++round) {
        oneLap.push_back(paintRows(1, image, delta, 10));
        double wall = 0;
        sixLaps.push_back(paintRows(6, image, delta, 10, &wall));
        sixLapsWall.push_back(wall);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double oneLapMs = median(oneLap);
    const double sixLapsMs = median(sixLaps);
    std::printf("rows_paint_wall_ms=%.3f\n", median(sixLapsWall));

    std::printf("sessions=%d laps=%lld split_lines=%lld analysed=%d today=%d load_ms=%.1f\n", kSessions, qlonglong(library[0].laps.size()),
                qlonglong(workbenchLines.size()), int(analysed), int(today.has_value()), loadMs);
    std::printf("load_slice_ms=%.2f today_slice_ms=%.2f load_slice_cpu_ms=%.2f today_slice_cpu_ms=%.2f\n", loadSliceMs, slices.longest,
                loadSliceCpuMs, slices.longestCpu);
    std::printf("analyzer_ms=%.1f workbench_ms=%.1f today_ratio=%.2f max_slice_ms=%.2f one_lap_rows_ms=%.3f rows_paint_ms=%.3f rows_ratio=%.2f\n",
                analyzerMs, workbenchMs, workbenchMs / analyzerMs, std::max(loadSliceMs, slices.longest), oneLapMs, sixLapsMs, sixLapsMs / oneLapMs);
    vm.dispose();
    return 0;
}
