/*
 * Paints a single readout or a metric strip into a transparent 480 by 270 image and judges the
 * result by counting pixels near a palette colour or by comparing whole images. The paint helper
 * picks the chrome and values calls from the widget's type and can leave the values out, which
 * gives a baseline for "nothing was added". Since only a signed delta turns green or red, the
 * tests also use green to find where a delta value was drawn.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/metric_overlay_painter.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

QImage paintMetric(const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame, bool values = true)
{
    QImage image(480, 270, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const OverlayPaintContext context(painter, QSizeF(image.size()));
    const MetricOverlayPainter metricPainter;
    // Chrome goes first in both branches, since the values are painted on top of the panel. A type
    // other than metricStrip takes the single-readout pair.
    if (widget.type == OverlayWidgetType::metricStrip) {
        metricPainter.drawStripChrome(context, widget);
        if (values)
            metricPainter.drawStripValues(context, widget, frame);
    } else {
        metricPainter.drawMetricValueChrome(context, widget);
        if (values)
            metricPainter.drawMetricValueValues(context, widget, frame);
    }
    return image;
}

int pixelsNear(const QImage &image, QRgb colour, const QRect &area = {})
{
    // A null area, the default argument, means the whole image.
    const QRect box = area.isNull() ? image.rect() : area;
    const QColor want = QColor::fromRgba(colour);
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() == 255 && std::abs(c.red() - want.red()) < 12 && std::abs(c.green() - want.green()) < 12 &&
                std::abs(c.blue() - want.blue()) < 12)
                ++count;
        }
    return count;
}

SessionVideoLayoutWidget readout(OverlayMetric metric)
{
    // The placement is x, y, width and height as shares of the frame: here 48 to 240 across and 27
    // to 135 down.
    SessionVideoLayoutWidget widget(OverlayWidgetType::metricValue, OverlayBoundsPlacement {0.1, 0.1, 0.4, 0.4});
    widget.metric = metric;
    return widget;
}

TEST(MetricOverlayPainter, DeltaColoursOnlyForSignedDeltaReadouts)
{
    SessionVideoOverlayFrame frame;
    for (const auto &[delta, green, red] : {std::tuple {u"-0.412"_qs, true, false}, {u"+0.250"_qs, false, true},
             {u"--"_qs, false, false}, {u"0.000"_qs, false, false}}) {
        frame.deltaMetric = overlayMetricText(u"Delta"_qs, delta);
        const QImage image = paintMetric(readout(OverlayMetric::delta), frame);
        EXPECT_EQ(pixelsNear(image, overlay_colors::kGreen) > 0, green) << delta.toStdString();
        EXPECT_EQ(pixelsNear(image, overlay_colors::kRed) > 0, red) << delta.toStdString();
        // Some caption or value ink must exist; otherwise the "no green, no red" rows would also
        // pass on an empty readout.
        EXPECT_GT(pixelsNear(image, overlay_colors::kCaption) + pixelsNear(image, overlay_colors::kText), 0);
    }
    // A channel readout keeps the value colour whatever its sign.
    SessionVideoLayoutWidget channel = readout(OverlayMetric::delta);
    // A set channelId takes over from the metric, so the readout shows -4 from channelMetrics;
    // treated as a delta, its minus sign would turn it green.
    channel.channelId = u"oil_temp"_qs;
    frame.channelMetrics = {{u"oil_temp"_qs, overlayMetricText(u"Oil"_qs, u"-4"_qs)}};
    EXPECT_EQ(pixelsNear(paintMetric(channel, frame), overlay_colors::kGreen), 0);
}

TEST(MetricOverlayPainter, AbsentTextDrawsOnlyTheBackground)
{
    const SessionVideoOverlayFrame frame; // no revs
    const QImage withValues = paintMetric(readout(OverlayMetric::revs), frame);
    EXPECT_EQ(withValues, paintMetric(readout(OverlayMetric::revs), frame, false));
    // The point lies 12 pixels right of and 13 below the panel's corner, so it shows the bare
    // panel at its default opacity.
    EXPECT_NEAR(qAlpha(withValues.pixel(60, 40)), qRound(255 * OverlayWidgetBackground::kDefaultOpacity), 1);
}

TEST(MetricOverlayPainter, StripCellsWidenOverAbsentMetrics)
{
    // On 270 pixels of height the strip starts at 135 and is 81 high, which the areas below
    // repeat. Heart rate has no text in the frame, so two of the three metrics share 480 pixels.
    SessionVideoLayoutWidget strip(OverlayWidgetType::metricStrip, OverlayBoundsPlacement {0, 0.5, 1, 0.3});
    strip.metrics = {OverlayMetric::lap, OverlayMetric::heartRate, OverlayMetric::delta};
    SessionVideoOverlayFrame frame;
    frame.lapMetric = overlayMetricText(u"Lap"_qs, u"3"_qs);
    frame.deltaMetric = overlayMetricText(u"Delta"_qs, u"-0.100"_qs);
    const QImage image = paintMetric(strip, frame);
    // Two cells of 240 px: the delta value sits in the right half only.
    EXPECT_GT(pixelsNear(image, overlay_colors::kGreen, QRect(240, 135, 240, 81)), 0);
    EXPECT_EQ(pixelsNear(image, overlay_colors::kGreen, QRect(0, 135, 240, 81)), 0);

    frame.lapMetric.clear();
    frame.deltaMetric.clear();
    // With no metric present there is no cell to divide the width among, and the values step must
    // leave the chrome as it was.
    strip.metrics = {OverlayMetric::heartRate};
    EXPECT_EQ(paintMetric(strip, frame), paintMetric(strip, frame, false));
}

} // namespace
} // namespace quintrel
