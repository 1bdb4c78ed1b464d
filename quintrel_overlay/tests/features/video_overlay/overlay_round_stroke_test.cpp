#include "quintrel_overlay/features/video_overlay/presentation/overlay_round_stroke.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/input_telemetry_overlay_painter.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quintrel {
namespace {

constexpr int kStrokeCanvasWidth = 360;
constexpr int kStrokeCanvasHeight = 200;
const QColor kStrokeColour = QColor::fromRgba(0xFFE5484D);

// A canvas with a half-covered panel under part of the line, so blending shows.
QImage strokeCanvas()
{
    QImage image(kStrokeCanvasWidth, kStrokeCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRectF(40.5, 20, 200, 150), QColor(20, 24, 30, 150));
    return image;
}

QImage strokedByThePainter(const QPainterPath &path, double width)
{
    QImage image = strokeCanvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, QPen(kStrokeColour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    return image;
}

// An input trace as the telemetry element builds it: 4 s of samples every 33 ms, a throttle
// that eases up and down, steps to full, holds, drops, with one long gap that breaks the line.
QPainterPath inputTrace()
{
    InputTracePathBuilder builder(0, QRectF(20, 20, 317, 145));
    for (qint64 t = 0; t <= InputTracePathBuilder::kWindowMs; t += 33) {
        if (t > 2500 && t < 3200) {
            builder.addSample(t, std::nullopt);
            continue;
        }
        const double value = t < 1200 ? 50 + 40 * std::sin(t / 150.0) : (t < 1800 ? 100 : (t < 2100 ? 0 : 30 + t / 100.0));
        builder.addSample(t, value);
    }
    return builder.build();
}

QPainterPath pathOf(const std::function<void(QPainterPath &)> &make)
{
    QPainterPath path;
    make(path);
    return path;
}

struct StrokeCase {
    const char *name;
    QPainterPath path;
};

QList<StrokeCase> strokeCases()
{
    return {
        {"input trace", inputTrace()},
        {"dot", pathOf([](QPainterPath &p) {
             p.moveTo(100.3, 80.6);
             p.lineTo(100.301, 80.6);
         })},
        {"diagonal", pathOf([](QPainterPath &p) {
             p.moveTo(30.2, 170.7);
             p.lineTo(310.9, 25.1);
         })},
        {"sharp turn", pathOf([](QPainterPath &p) {
             p.moveTo(60, 150);
             p.lineTo(150.5, 40.25);
             p.lineTo(160.5, 150);
         })},
        // a move that ends the path draws nothing, as it does through the painter
        {"line and a last move", pathOf([](QPainterPath &p) {
             p.moveTo(50, 50);
             p.lineTo(90.5, 60);
             p.moveTo(200, 120);
         })},
        {"wide curve", pathOf([](QPainterPath &p) {
             p.moveTo(30, 100);
             p.cubicTo(90, -40, 200, 260, 330, 90);
         })},
    };
}

int inkOf(QRgb pixel) { return qAlpha(pixel); }

// A line covered by distance draws the painter's line: the same pixels to within a pixel's
// rim, the same amount of ink, and shades that differ a little at most, near the edges.
TEST(OverlayRoundStroke, DrawsWhatThePaintersStrokeDraws)
{
    for (const StrokeCase &c : strokeCases()) {
        for (const double width : {1.5, 3.5, 8.0}) {
            const QImage expected = strokedByThePainter(c.path, width);
            QImage image = strokeCanvas();
            {
                QPainter painter(&image);
                OverlayRoundStroke stroke;
                stroke.stroke(painter, c.path, width, kStrokeColour);
            }
            const QImage under = strokeCanvas();
            qint64 expectedInk = 0;
            qint64 ink = 0;
            int strayPixels = 0;
            int largestShadeDifference = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb before = under.pixel(x, y);
                    const QRgb want = expected.pixel(x, y);
                    const QRgb got = image.pixel(x, y);
                    expectedInk += qRed(want) - qRed(before);
                    ink += qRed(got) - qRed(before);
                    for (const auto channel : {qRed, qGreen, qBlue, inkOf})
                        largestShadeDifference = std::max(largestShadeDifference, std::abs(channel(got) - channel(want)));
                    if (got == before)
                        continue;
                    bool nearTheLine = false;
                    for (int dy = -1; dy <= 1 && !nearTheLine; ++dy)
                        for (int dx = -1; dx <= 1 && !nearTheLine; ++dx)
                            nearTheLine = QRect(0, 0, image.width(), image.height()).contains(x + dx, y + dy)
                                && expected.pixel(x + dx, y + dy) != under.pixel(x + dx, y + dy);
                    strayPixels += nearTheLine ? 0 : 1;
                }
            }
            const std::string label = std::string(c.name) + " at width " + std::to_string(width);
            EXPECT_EQ(strayPixels, 0) << label;
            // shaded by distance a disc's rim holds a twelfth of pi of a pixel more: each end of
            // a line is that much darker
            const double ends = 2 * M_PI / 12 * kStrokeColour.red();
            EXPECT_NEAR(double(ink), double(expectedInk), 0.04 * double(expectedInk) + ends) << label;
            EXPECT_LE(largestShadeDifference, 110) << label;
        }
    }
}

// A painter shifted by whole pixels draws the very pixels shifted, as the painter's own stroke
// does: a frame painted in place and one painted a pixel over agree.
TEST(OverlayRoundStroke, APainterShiftedByWholePixelsDrawsTheSameLineShifted)
{
    const QPainterPath path = inputTrace();
    QImage plain(kStrokeCanvasWidth + 3, kStrokeCanvasHeight + 2, QImage::Format_ARGB32_Premultiplied);
    plain.fill(QColor(20, 24, 30, 150));
    const auto drawn = [&path, &plain](QPoint shift) {
        QImage image = plain.copy();
        QPainter painter(&image);
        painter.translate(shift);
        OverlayRoundStroke().stroke(painter, path, 3.5, kStrokeColour);
        return image;
    };
    const QImage inPlace = drawn(QPoint(0, 0));
    EXPECT_NE(inPlace, plain);
    EXPECT_EQ(drawn(QPoint(3, 2)).copy(3, 2, kStrokeCanvasWidth, kStrokeCanvasHeight),
        inPlace.copy(0, 0, kStrokeCanvasWidth, kStrokeCanvasHeight));
}

// Where the pixels cannot be covered in place (a transformed, clipped, translucent or composing
// painter, another format, a line under a pixel wide), the painter strokes the line itself.
TEST(OverlayRoundStroke, StrokesThroughThePainterWhereItCannotCoverThePixelsItself)
{
    const QPainterPath path = inputTrace();
    const struct {
        const char *name;
        QImage::Format format;
        double width;
        std::function<void(QPainter &)> setUp;
    } cases[] = {
        {"scaled", QImage::Format_ARGB32_Premultiplied, 3.5, [](QPainter &p) { p.scale(0.7, 0.7); }},
        {"shifted by part of a pixel", QImage::Format_ARGB32_Premultiplied, 3.5, [](QPainter &p) { p.translate(3.25, 1); }},
        {"clipped", QImage::Format_ARGB32_Premultiplied, 3.5, [](QPainter &p) { p.setClipRect(QRect(50, 0, 120, 200)); }},
        {"translucent", QImage::Format_ARGB32_Premultiplied, 3.5, [](QPainter &p) { p.setOpacity(0.5); }},
        {"composed", QImage::Format_ARGB32_Premultiplied, 3.5,
            [](QPainter &p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
        {"straight alpha", QImage::Format_ARGB32, 3.5, [](QPainter &) {}},
        {"hairline", QImage::Format_ARGB32_Premultiplied, 0.6, [](QPainter &) {}},
    };
    for (const auto &c : cases) {
        QImage expected = strokeCanvas().convertToFormat(c.format);
        {
            QPainter painter(&expected);
            c.setUp(painter);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.strokePath(path, QPen(kStrokeColour, c.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        QImage image = strokeCanvas().convertToFormat(c.format);
        {
            QPainter painter(&image);
            c.setUp(painter);
            OverlayRoundStroke stroke;
            stroke.stroke(painter, path, c.width, kStrokeColour);
        }
        EXPECT_EQ(image, expected) << c.name;
    }
}

} // namespace
} // namespace quintrel
