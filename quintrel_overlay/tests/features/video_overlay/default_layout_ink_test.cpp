/*
 * Paints the shipped landscape and portrait layouts off screen and judges them by the pixels
 * alone. One fixed frame and its traces are built once per test and shared by the painters; each
 * test adds a layout loaded from the assets. The first test paints the elements one at a time to
 * learn where each leaves ink, then compares those boxes with the frame and with each other. The
 * other two paint whole layouts twice by different routes through the chrome cache and compare the
 * results, one within a small tolerance and one exactly.
 */
#include "quintrel_core/features/video_overlay/data/asset_default_video_overlay_layout_source.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

// A busy mid-lap frame: every element of the default layouts has something to draw.
SessionVideoOverlayFrame defaultInkBusyFrame()
{
    SessionVideoOverlayFrame frame;
    frame.videoMs = 300'000;
    frame.emittedTelemetryMs = 300'000;
    frame.speedMetric = overlayMetricText(u"Speed"_qs, u"128 km/h"_qs);
    frame.speedKph = 128;
    frame.revsMetric = overlayMetricText(u"RPM"_qs, u"7400"_qs);
    frame.gearMetric = overlayMetricText(u"Gear"_qs, u"4"_qs);
    frame.heartRateBpm = 142;
    frame.heartRateMetric = overlayMetricText(u"HR"_qs, u"142 bpm"_qs);
    frame.throttleMetric = overlayMetricText(u"Throttle"_qs, u"64%"_qs);
    frame.brakeMetric = overlayMetricText(u"Brake"_qs, u"0%"_qs);
    frame.throttlePercent = 64;
    frame.brakePercent = 0;
    // The texts are set by hand and agree with the numbers: sqrt(0.9² + 1.4²) is about 1.66, the
    // value in the G readout. Keep both in step when changing either, since nothing here derives
    // one from the other.
    frame.longitudinalG = -0.9;
    frame.lateralG = 1.4;
    frame.gForceMetric = overlayMetricText(u"G"_qs, u"1.66 g"_qs);
    frame.lapMetric = overlayMetricText(u"Lap"_qs, u"12"_qs);
    frame.lapTimeMetric = overlayMetricText(u"Lap time"_qs, u"1:02.345"_qs);
    frame.deltaMetric = overlayMetricText(u"Delta"_qs, u"-0.42"_qs);
    frame.lapIsTimed = true;
    frame.sessionBestLapMetric = overlayMetricText(u"Session best"_qs, u"1:41.002"_qs);
    // The third column is the gap to the best lap, 1:41.002: 1:42.310 is 1.308 s slower and reads
    // +1.31.
    frame.lapLog = {{u"11"_qs, u"1:41.002"_qs, u"0.00"_qs}, {u"10"_qs, u"1:42.310"_qs, u"+1.31"_qs},
        {u"9"_qs, u"1:43.777"_qs, u"+2.78"_qs}};
    return frame;
}

struct DefaultInkPainting {
    // Holds everything but the layout, which each user sets on its own copy, so one instance
    // serves many paintings.
    SessionVideoOverlayPainterInputs base;

    DefaultInkPainting()
    {
        QList<SessionVideoOutlinePoint> outline;
        QList<SessionVideoRoutePoint> route;
        QList<SessionVideoHeartRateTracePoint> heartRate;
        QList<SessionVideoInputTracePoint> inputs;
        // 73 points for 72 steps, so the last one repeats the first and closes the ellipse. It
        // spans 0 to 1 across and 0.2 to 0.8 down. The route follows the same curve at 4 s a step
        // and ends at 288,000 ms, within the frame's 300,000.
        for (int i = 0; i <= 72; ++i) {
            const double a = i * 2 * M_PI / 72;
            outline.append({0.5 + 0.5 * std::cos(a), 0.5 + 0.3 * std::sin(a)});
            route.append({i * 4'000, 0.5 + 0.5 * std::cos(a), 0.5 + 0.3 * std::sin(a)});
        }
        // One point each 5 s up to the frame's own time, with values cycling through 130 to 154.
        for (qint64 t = 0; t <= 300'000; t += 5'000)
            heartRate.append({t, int(130 + (t / 5'000) % 25)});
        // Covers the last 4 s before the frame. The first value climbs from 60 to 99 and wraps to
        // 0 at the final point, while the second runs half a cycle apart, from 10 to 50.
        for (qint64 t = 296'000; t <= 300'000; t += 100)
            inputs.append({t, double((t / 100) % 100), double((t / 100 + 50) % 100)});
        base.frameHolder = std::make_shared<OverlayFrameHolder>(std::optional<SessionVideoOverlayFrame>(defaultInkBusyFrame()));
        base.heartRateShortLabel = u"HR"_qs;
        base.peakHeartRateLabel = u"Peak HR"_qs;
        base.heartRateTrace = std::make_shared<const QList<SessionVideoHeartRateTracePoint>>(heartRate);
        base.lapTimeLogTitle = u"Lap times"_qs;
        base.fullScaleEngineRpm = 8'000;
        base.highestDisplaySpeed = 182;
        base.trackOutline = std::make_shared<const QList<SessionVideoOutlinePoint>>(outline);
        base.route = std::make_shared<const QList<SessionVideoRoutePoint>>(route);
        base.inputTelemetryLabel = u"Telemetry"_qs;
        base.inputTrace = std::make_shared<const QList<SessionVideoInputTracePoint>>(inputs);
        // The frame carries 300,000 ms on both its video and its telemetry clock, so the traces
        // line up with it under either one.
        base.traceClock = OverlayTraceClock::video;
    }

    // The bounding box of everything one element draws, alone on a clear canvas.
    QRect inkOf(const SessionVideoLayoutDocument &document, const SessionVideoLayoutWidget &widget, QSize size) const
    {
        // Works on a copy of the document reduced to one widget. The document's other settings
        // stay as loaded, and the caller's document is left untouched for the next element.
        auto single = std::make_shared<SessionVideoLayoutDocument>(document);
        single->widgets = {widget};
        SessionVideoOverlayPainterInputs inputs = base;
        inputs.layout = single;
        SessionVideoOverlayPainter painter(inputs);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the QPainter before the pixels are read.
            QPainter surface(&image);
            painter.paint(surface, size);
        }
        // Starts as a null rectangle, which adds nothing to a union. If no pixel passes the alpha
        // test it stays empty, and the caller reports the element as drawing nothing. Alpha of 8
        // or less is ignored, so the faintest fringe does not widen the box.
        QRect ink;
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(line[x]) > 8)
                    ink |= QRect(x, y, 1, 1);
        }
        return ink;
    }
};

struct DefaultInkCase {
    // Appears in the failure messages, to tell which layout broke.
    const char *name;
    AssetDefaultVideoOverlayLayoutSource source;
    QSize size;
};

// Every element of a shipped default layout keeps its ink inside the frame, clear of its edges,
// and off every element the layout does not place over it.
TEST(DefaultLayoutInk, ElementsStayInsideTheFrameAndApart)
{
    const DefaultInkPainting inputs;
    for (const DefaultInkCase &c : {DefaultInkCase {"landscape", AssetDefaultVideoOverlayLayoutSource::landscape(), {1920, 1080}},
             DefaultInkCase {"portrait", AssetDefaultVideoOverlayLayoutSource::portrait(), {1080, 1920}}}) {
        const SessionVideoLayoutDocument document = c.source.load();
        // Without this an empty or nearly empty document would pass, as the loops below would have
        // little or nothing to check.
        ASSERT_GE(document.widgets.size(), 6) << c.name;
        // One hundredth of the shorter side, rounded up. Both layouts have a shorter side of 1080,
        // so 10.8 becomes 11 pixels.
        const int margin = int(std::ceil(0.01 * std::min(c.size.width(), c.size.height())));
        const QRect inside = QRect(QPoint(0, 0), c.size).adjusted(margin, margin, -margin, -margin);
        QList<QRect> inks;
        QList<QRectF> boxes;
        for (const SessionVideoLayoutWidget &widget : document.widgets) {
            const QRect ink = inputs.inkOf(document, widget, c.size);
            // The box is where the layout places the element, the ink is what it really paints.
            // Ink may leave its box; the boxes only decide which pairs must stay apart.
            const OverlayRect box = resolveWidgetRect(widget, c.size.width(), c.size.height());
            const auto kind = int(widget.type);
            EXPECT_FALSE(ink.isEmpty()) << c.name << " element " << kind;
            EXPECT_TRUE(inside.contains(ink)) << c.name << " element " << kind << " ink " << ink.x() << "," << ink.y()
                                              << " " << ink.width() << "x" << ink.height();
            inks.append(ink);
            boxes.append(QRectF(box.left, box.top, box.width, box.height));
        }
        // Visits each pair once. Pairs whose boxes overlap are skipped, as the layout stacks them
        // on purpose; boxes that merely share an edge do not intersect and are still checked.
        for (int i = 0; i < inks.size(); ++i)
            for (int j = i + 1; j < inks.size(); ++j)
                if (!boxes[i].intersects(boxes[j])) {
                    EXPECT_FALSE(inks[i].intersects(inks[j]))
                        << c.name << " elements " << int(document.widgets[i].type) << " and "
                        << int(document.widgets[j].type);
                }
    }
}


// The unchanging chrome is copied from its cache only where it holds pixels; painted over a
// picture, the frame is the one a painter shifted by a whole pixel draws, which copies the
// cache whole.
TEST(DefaultLayoutInk, ChromeCopiedInPartsMatchesTheWholeCopy)
{
    const DefaultInkPainting inputs;
    for (const DefaultInkCase &c : {DefaultInkCase {"landscape", AssetDefaultVideoOverlayLayoutSource::landscape(), {1920, 1080}},
             DefaultInkCase {"portrait", AssetDefaultVideoOverlayLayoutSource::portrait(), {1080, 1920}}}) {
        SessionVideoOverlayPainterInputs painterInputs = inputs.base;
        painterInputs.layout = std::make_shared<SessionVideoLayoutDocument>(c.source.load());
        const QColor picture(90, 120, 60);
        QImage parts(c.size, QImage::Format_ARGB32_Premultiplied);
        parts.fill(picture);
        {
            SessionVideoOverlayPainter painter(painterInputs);
            QPainter surface(&parts);
            painter.paint(surface, c.size);
        }
        // One column wider, so the shifted drawing is not cut off at its right edge.
        QImage whole(c.size + QSize(1, 0), QImage::Format_ARGB32_Premultiplied);
        whole.fill(picture);
        {
            SessionVideoOverlayPainter painter(painterInputs);
            QPainter surface(&whole);
            // The size passed to the painter stays the same, so only the position changes. A whole
            // pixel keeps the drawing on the pixel grid, and each pixel should reappear one column
            // to the right.
            surface.translate(1, 0);
            painter.paint(surface, c.size);
        }
        int differing = 0;
        for (int y = 0; y < c.size.height(); ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(parts.constScanLine(y));
            // Skips the extra column on the left: x = 0 here is column 1 of the shifted image, the
            // partner of column 0 in the other.
            const auto *b = reinterpret_cast<const QRgb *>(whole.constScanLine(y)) + 1;
            for (int x = 0; x < c.size.width(); ++x) {
                // a gradient may round its last bit differently under a translation
                if (std::abs(qRed(a[x]) - qRed(b[x])) > 2 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 2
                    || std::abs(qBlue(a[x]) - qBlue(b[x])) > 2)
                    ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
    }
}

// On a clear canvas the chrome copied in gives the very pixels the blend gives, frame after
// frame of one painter, in every shipped layout.
TEST(DefaultLayoutInk, ChromeCopiedOntoAClearCanvasMatchesTheBlend)
{
    const DefaultInkPainting inputs;
    for (const DefaultInkCase &c : {DefaultInkCase {"landscape", AssetDefaultVideoOverlayLayoutSource::landscape(), {1920, 1080}},
             DefaultInkCase {"portrait", AssetDefaultVideoOverlayLayoutSource::portrait(), {1080, 1920}}}) {
        SessionVideoOverlayPainterInputs blendInputs = inputs.base;
        blendInputs.layout = std::make_shared<SessionVideoLayoutDocument>(c.source.load());
        // Shares the layout, frame and traces with the blending painter, so the clear canvas flag
        // is the sole difference between the two.
        SessionVideoOverlayPainterInputs copyInputs = blendInputs;
        copyInputs.clearCanvas = true;
        SessionVideoOverlayPainter blending(blendInputs);
        SessionVideoOverlayPainter copying(copyInputs);
        QImage clear(c.size, QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        const auto paint = [&clear, &c](SessionVideoOverlayPainter &painter) {
            // Each frame needs a fresh transparent image, because the copying painter is told that
            // its canvas is clear.
            QImage image = clear.copy();
            QPainter surface(&image);
            painter.paint(surface, c.size);
            // Ends painting before the image is returned, so no active painter is left on it when
            // the result is handed over.
            surface.end();
            return image;
        };
        // the first frame also fills the chrome cache
        for (int frame = 0; frame < 2; ++frame) {
            const QImage blended = paint(blending);
            // Guards the comparison below, which two blank images would also satisfy.
            EXPECT_NE(blended, clear) << c.name;
            EXPECT_EQ(paint(copying), blended) << c.name << " frame " << frame;
        }
    }
}

} // namespace
} // namespace quintrel
