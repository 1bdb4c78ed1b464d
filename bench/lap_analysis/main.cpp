// The lap analysis view model over a session of 30 laps at the four-corner loop with five laps
// of another session added to the comparison. Baselines in the same run: reading the four
// streams raw through the playback source (read_ms), the queries of one cursor move made on
// cold caches (uncached_query_us), and every raw point of the six traces stroked into the same
// 1600x900 image (raw_paint_ms), warmed by one frame. The stack's figure is a cursor move as
// the rows paint it (kept trace layers, only the changed strips), its first frame included;
// cold_paint_ms is one frame of the four rows with nothing kept. Goals: load_ratio <= 2.5, query_us <= 50 and
// query_ratio <= 0.1, paint_ratio <= 0.5 for the four-row stack, rotations once per lap pair.
#include "apps/desktop/features/lap_analysis/presentation/charts/lap_trace_painters.h"
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"

#include "quintrel_core/features/session_playback/domain/lap_corner_rotation.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

LoopSession laps(int count, int seed)
{
    std::vector<std::array<double, 4>> speeds;
    for (int lap = 0; lap < count; ++lap) {
        std::array<double, 4> corner{};
        for (int c = 0; c < 4; ++c)
            corner[size_t(c)] = 62 + ((lap * 5 + c * 3 + seed * 7) % 13);
        speeds.push_back(corner);
    }
    return LoopSession(speeds);
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const LoopSession here = laps(30, 0);
    const LoopSession there = laps(8, 1);
    LapAnalysisStreams streams;
    LapAnalysisUnits units;
    streams.gps.insert(QStringLiteral("here"), here.gps->rows());
    streams.gps.insert(QStringLiteral("there"), there.gps->rows());
    const SessionRecordingSummary session = loopSummary(QStringLiteral("here"), here);
    const auto other = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("there"), there));

    QElapsedTimer timer;
    timer.start();
    runTask(streams.loadGpsSamples(session));
    runTask(streams.loadObdSamples(session));
    runTask(streams.loadHeartRateSamples(session));
    runTask(streams.loadCanBusChannels(session));
    const double readMs = msSince(timer);

    DesktopLapAnalysisViewModel::Options options;
    options.loadTrackCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{loopTrack()}; };
    DesktopLapAnalysisViewModel vm(streams, session, units, options);
    vm.openLap(session.laps[10]);
    timer.restart();
    runTask(vm.load());
    const double loadMs = msSince(timer);
    for (int lap = 1; lap <= 5; ++lap)
        runTask(vm.addComparisonLap(ComparisonLap(other, other->laps[lap], ComparisonLapOrigin::ownSession), streams));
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

    std::printf("laps=%lld added=%lld drawn=%lld traces=%lld cold_paint_ms=%.2f sink=%.0f\n", qlonglong(session.laps.size()),
                qlonglong(vm.addedLaps().size()), qlonglong(drawn.size()), qlonglong(traces.size()), coldPaintMs, sink);
    std::printf("read_ms=%.2f load_ms=%.1f load_ratio=%.2f uncached_query_us=%.0f query_us=%.1f query_ratio=%.4f raw_paint_ms=%.2f "
                "paint_ms=%.2f paint_ratio=%.2f rotation_ms=%.2f\n",
                readMs, loadMs, loadMs / std::max(readMs, 1e-3), uncachedUs, queryUs, queryUs / uncachedUs, rawPaintMs, paintMs,
                paintMs / rawPaintMs, rotationMs);
    vm.dispose();
    return 0;
}
