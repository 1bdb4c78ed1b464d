// The lap analysis view model over the one-hour 25 Hz session of bench/sample_tables, stored
// in a session folder and read through the library's playback source, with 30 of its laps
// listed and five laps of a second copy of the session added to the comparison. Baselines in
// the same run: reading the four streams raw through the same kind of playback source over a
// folder store of its own (read_ms: both start with cold in-process caches, the medians of five
// alternating runs, each on a fresh source and view model), the queries
// of one cursor move made on cold caches (uncached_query_us), and every raw point of the six
// traces stroked into the same 1600x900 image (raw_paint_ms), warmed by one frame. The stack's
// figure is a cursor move as the rows paint it (kept trace layers, only the changed strips);
// cold_paint_ms is one frame of the four rows with nothing kept. Goals: load_ratio <= 1.1 in
// each of three runs, query_us <= 50 and query_ratio <= 0.1, paint_ratio <= 0.5 for the
// four-row stack, rotations once per lap pair.
#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "apps/desktop/features/lap_charts/lap_trace_painters.h"
#include "apps/desktop/features/sessions/restoring_playback_data_source.h"
#include "bench/lap_analysis/session_folder.h"
#include "bench/sample_tables/one_hour_session.h"
#include "bench/support/median.h"

#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/gps_speed_lag_cache.h"
#include "quintrel_core/features/session_playback/domain/lap_corner_rotation.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quintrel;
using testing::runTask;

namespace {

constexpr int kListedLaps = 30;

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

class KmhUnits final : public UnitPreferences {
public:
    QCoro::Task<SpeedUnit> loadSpeedUnit() override { co_return SpeedUnit::kmh; }
    QCoro::Task<PressureUnit> loadPressureUnit() override { co_return PressureUnit::kpa; }
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override { co_return TemperatureUnit::celsius; }
};

// The session as the library lists it: its files and its first laps, cut every 2 km driven.
SessionRecordingSummary summaryOf(const QString &id, const GpsSampleList &gps)
{
    SessionRecordingSummary s;
    s.id = id;
    s.gpsDataPath = QStringLiteral("sessions/%1/gps.csv").arg(id);
    s.obdDataPath = QStringLiteral("sessions/%1/obd.csv").arg(id);
    s.trackName = QStringLiteral("Bench circle");
    s.startedAt = QDateTime::fromMSecsSinceEpoch(bench::kSessionStartMicros / 1000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(3600);
    bench::cutLapsByDistance(s, gps, 2000.0, kListedLaps);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir root;
    const auto gpsTable = bench::buildGpsTable(bench::oneHourGpsRecords());
    const auto obdTable = bench::buildVehicleTable(bench::oneHourVehicleRecords());
    {
        FileSessionRecordingRepository writer(root.path());
        runTask(bench::writeStreams(writer, QStringLiteral("here"), gpsTable->rows(), obdTable->rows()));
        runTask(bench::writeStreams(writer, QStringLiteral("there"), gpsTable->rows(), obdTable->rows()));
    }
    const SessionRecordingSummary session = summaryOf(QStringLiteral("here"), gpsTable->rows());
    const auto other = std::make_shared<const SessionRecordingSummary>(summaryOf(QStringLiteral("there"), gpsTable->rows()));
    KmhUnits units;

    // The raw read and the load alternate five times, each on a fresh source and view model (cold
    // in-process caches), and their medians are compared: one slow moment of a loaded machine
    // decides neither.
    constexpr int kRounds = 5;
    QElapsedTimer timer;
    qint64 rows = 0;
    std::vector<double> reads, loads;
    DesktopLapAnalysisViewModel::Options options;
    options.loadTrackCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{}; };
    std::unique_ptr<bench::FolderSource> library;
    std::unique_ptr<DesktopLapAnalysisViewModel> model;
    // Work a side leaves running (a model's background derivations) ends before the next is timed.
    const auto settle = [] {
        drainPostedEvents();
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
    };
    for (int round = 0; round < kRounds; ++round) {
        settle();
        {
            bench::FolderSource raw(root.path());
            rows = 0;
            timer.start();
            rows += runTask(raw.source.loadGpsSamples(session)).size();
            rows += runTask(raw.source.loadObdSamples(session)).size();
            rows += runTask(raw.source.loadHeartRateSamples(session)).size();
            runTask(raw.source.loadCanBusChannels(session));
            reads.push_back(msSince(timer));
        }
        if (model)
            model->dispose();
        model.reset();
        library = std::make_unique<bench::FolderSource>(root.path());
        model = std::make_unique<DesktopLapAnalysisViewModel>(library->source, session, units, options);
        model->openLap(session.laps[10]);
        settle();
        timer.restart();
        runTask(model->load());
        loads.push_back(msSince(timer));
    }
    const double readMs = bench::median(reads);
    const double loadMs = bench::median(loads);
    DesktopLapAnalysisViewModel &vm = *model;
    for (int lap = 1; lap <= 5; ++lap)
        runTask(vm.addComparisonLap(ComparisonLap(other, other->laps[lap], ComparisonLapOrigin::ownSession), library->source));
    const auto drawn = vm.drawnLaps();
    const auto subject = *vm.subjectLap();

    // One cursor move: every drawn lap's series and delta, its car on the map, and the rotation reading.
    const auto cursorMove = [&](qint64 cursor) {
        double sink = 0;
        for (const auto &lap : drawn) {
            sink += double(vm.seriesForLap(lap)->size());
            if (const auto delta = vm.deltaSeriesForLap(lap))
                sink += double(delta->pointCount());
            if (const auto fix = vm.gpsAtTrackPositionOf(lap, cursor))
                sink += fix->elapsedMs();
        }
        timer.restart();
        if (const auto rotations = vm.cornerRotations(); rotations && !rotations->empty())
            if (const auto at = lapCornerRotationAt(*rotations, 0.3))
                sink += at->second.analyzedDegrees;
        return sink;
    };
    const qint64 start = subject.lap().startedAtMs;
    QElapsedTimer queries;
    queries.start();
    double sink = cursorMove(start + 1000);
    const double uncachedUs = msSince(queries) * 1000;
    const double rotationMs = msSince(timer);
    constexpr int kMoves = 400;
    queries.restart();
    for (int i = 0; i < kMoves; ++i)
        sink += cursorMove(start + 1000 + i * 50);
    const double queryUs = msSince(queries) * 1000 / kMoves;

    // Painting: the raw points of six traces, against the stack's four rows of six laps each.
    QImage image(1600, 900, QImage::Format_ARGB32_Premultiplied);
    std::vector<LapChartTrace> traces;
    for (const auto &lap : drawn) {
        const auto series = vm.seriesForLap(lap);
        const auto found = std::find_if(series->begin(), series->end(), [](const auto &s) { return s.id == QStringLiteral("speed"); });
        if (found != series->end())
            traces.push_back({*found, Qt::cyan, start, start + lap.lap().durationMs, nullptr, 1.0});
    }
    constexpr int kFrames = 100;
    const auto rawFrame = [&] {
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const auto &trace : traces) {
            QPainterPath path;
            const auto &points = *trace.series.points;
            const double span = double(std::max<qint64>(1, trace.endMs - trace.startMs));
            for (size_t i = 0; i < points.size(); ++i) {
                const QPointF p(double(points[i].elapsedMs - trace.startMs) / span * 1600, 900 - points[i].value * 4);
                i == 0 ? path.moveTo(p) : path.lineTo(p);
            }
            painter.setPen(QPen(trace.color, 1.0));
            painter.drawPath(path);
        }
    };
    rawFrame(); // warm, as the stack's rows are after their first frame
    timer.restart();
    for (int f = 0; f < kFrames; ++f)
        rawFrame();
    const double rawPaintMs = msSince(timer) / kFrames;
    // Each row keeps its drawn traces while only the cursor moves, as the page's rows do, and
    // like the view only the area that changed is painted again over the last frame.
    std::vector<std::shared_ptr<LapTraceLayerCache>> layers;
    std::vector<std::shared_ptr<const LapLineTracePainter>> shown(4);
    for (int row = 0; row < 4; ++row)
        layers.push_back(std::make_shared<LapTraceLayerCache>());
    const QSizeF rowSize(1600, 225);
    timer.restart();
    for (int f = 0; f < kFrames; ++f) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int row = 0; row < 4; ++row) {
            auto next = std::make_shared<const LapLineTracePainter>(traces, 0.4 + f * 0.001, Qt::darkGray, Qt::white, LapChartWindow{},
                                                                    layers[size_t(row)]);
            const auto area = shown[size_t(row)] ? next->changedArea(*shown[size_t(row)], rowSize) : std::nullopt;
            painter.save();
            painter.translate(0, 225 * row);
            const QRectF clip = area.value_or(QRectF(QPointF(0, 0), rowSize));
            painter.setClipRect(clip);
            painter.fillRect(clip, Qt::black);
            next->paint(painter, rowSize);
            painter.restore();
            shown[size_t(row)] = std::move(next);
        }
    }
    const double paintMs = msSince(timer) / kFrames;
    // One frame of the stack with nothing kept: what a rebuild or a zoom step costs.
    timer.restart();
    {
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int row = 0; row < 4; ++row) {
            const LapLineTracePainter rowPainter(traces, 0.4, Qt::darkGray, Qt::white, LapChartWindow{});
            rowPainter.paint(painter, QSizeF(1600, 225));
            painter.translate(0, 225);
        }
    }
    const double coldPaintMs = msSince(timer);

    std::printf("rows=%lld laps=%lld added=%lld drawn=%lld traces=%lld rotations=%lld cold_paint_ms=%.2f sink=%.0f\n", qlonglong(rows),
                qlonglong(session.laps.size()), qlonglong(vm.addedLaps().size()), qlonglong(drawn.size()), qlonglong(traces.size()),
                qlonglong(vm.cornerRotations() ? vm.cornerRotations()->size() : 0), coldPaintMs, sink);
    std::printf("read_ms=%.2f load_ms=%.1f load_ratio=%.2f uncached_query_us=%.0f query_us=%.1f query_ratio=%.4f raw_paint_ms=%.2f "
                "paint_ms=%.2f paint_ratio=%.2f rotation_ms=%.2f\n",
                readMs, loadMs, loadMs / std::max(readMs, 1e-3), uncachedUs, queryUs, queryUs / uncachedUs, rawPaintMs, paintMs,
                paintMs / rawPaintMs, rotationMs);
    vm.dispose();
    return 0;
}
