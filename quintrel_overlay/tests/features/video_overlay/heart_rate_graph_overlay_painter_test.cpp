/*
 * Checks the heart rate graph in two ways: its range, window, peak and label rules are called
 * directly, and its drawing is judged by counting red pixels in parts of a 400 by 200 canvas. The
 * graphs are built on the telemetry clock, so the frame's telemetry time decides which points are
 * shown.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/heart_rate_graph_overlay_painter.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using Trace = QList<SessionVideoHeartRateTracePoint>;

HeartRateGraphOverlayPainter graphOf(Trace trace, QString peakLabel = {})
{
    return HeartRateGraphOverlayPainter(
        std::make_shared<const Trace>(std::move(trace)), u"HR"_qs, std::move(peakLabel), OverlayTraceClock::telemetry);
}

TEST(HeartRateGraphOverlayPainter, RangeWindowAndPeak)
{
    // With no data the range falls back to 80 to 140. A flat trace at 60 still gets a span of 40
    // around it, so the scale never collapses to nothing.
    EXPECT_EQ(HeartRateGraphOverlayPainter::bpmRange({}, std::nullopt, std::nullopt), (OverlayBpmRange {80, 140}));
    EXPECT_EQ(HeartRateGraphOverlayPainter::bpmRange({{0, 60}, {1000, 60}}, 60, 60), (OverlayBpmRange {40, 80}));

    const auto graph = graphOf({{0, 100}, {10'000, 100}, {20'000, 150}, {250'000, 120}, {260'000, std::nullopt}, {270'000, 130}});
    // The point exactly 240 s back is in; repeats and points without bpm are not.
    EXPECT_EQ(graph.visiblePoints(250'000), (Trace {{10'000, 100}, {20'000, 150}, {250'000, 120}}));
    // The window now starts at 30,000, which drops the points at 10,000 and 20,000.
    EXPECT_EQ(graph.visiblePoints(270'000), (Trace {{250'000, 120}, {270'000, 130}}));
    // Only points up to the given time count, so the 150 at 20,000 is not yet known. A higher
    // current value wins over the trace, and before the first point there is no peak.
    EXPECT_EQ(graph.peakBpm(15'000, std::nullopt), 100);
    EXPECT_EQ(graph.peakBpm(300'000, 160), 160);
    EXPECT_EQ(graph.peakBpm(-1, std::nullopt), std::nullopt);
}

TEST(HeartRateGraphOverlayPainter, CompactPeakLabel)
{
    // The heart rate abbreviation goes in either letter case, along with the spaces and dashes
    // around it, but only as a whole word: the HR inside CHRONO stays.
    for (const auto &[label, compact] : {std::pair {u"Peak HR"_qs, u"Peak"_qs}, {u"HR peak"_qs, u"peak"_qs},
             {u"hr"_qs, QString()}, {u"  Max - FC "_qs, u"Max"_qs}, {u"CHRONO"_qs, u"CHRONO"_qs}})
        EXPECT_EQ(graphOf({}, label).compactPeakLabel(), compact) << label.toStdString();
}

TEST(HeartRateGraphOverlayPainter, TraceEndsAtTheRightEdgeAndNothingWithoutData)
{
    SessionVideoLayoutWidget widget(OverlayWidgetType::heartRateGraph, OverlayBoundsPlacement {0, 0, 1, 1});
    widget.background.visible = false;
    const auto redPixels = [&](const HeartRateGraphOverlayPainter &graph, std::optional<int> bpm, const QRect &area) {
        QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            const OverlayPaintContext context(painter, QSizeF(image.size()));
            SessionVideoOverlayFrame frame;
            frame.emittedTelemetryMs = 300'000;
            frame.heartRateBpm = bpm;
            graph.drawValues(context, widget, frame);
        }
        // Counts opaque, clearly red pixels, so faint fills and pale text are left out.
        int red = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                red += qAlpha(image.pixel(x, y)) == 255 && qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 100;
        return red;
    };
    // The graph spans x 40..386 and y 76..186; the header sits above it.
    const QRect graphArea(40, 76, 346, 110);
    EXPECT_EQ(redPixels(graphOf({}), std::nullopt, graphArea), 0);
    const auto graph = graphOf({{30'000, 120}, {200'000, 140}, {290'000, 150}});
    // The last point is 10 s old and would fall near x = 372 on an even time scale, so red from
    // 376 on shows the trace reaching past it to the edge.
    EXPECT_GT(redPixels(graph, 150, QRect(376, 76, 12, 110)), 0);
    // Points from before the window are gone: the left fifth stays empty.
    EXPECT_EQ(redPixels(graph, 150, QRect(40, 76, 60, 110)), 0);
}

} // namespace
} // namespace quintrel
