/*
 * Paints metric readouts in two passes: a chrome pass that only fills the panel background, and a
 * values pass that draws the text of one frame. The values pass looks up the metric's text, splits
 * it into label and value through OverlayPaintContext, and shrinks each to its width before
 * drawing. A single readout goes to either the fitted or the scaled layout; a strip divides its
 * width among the metrics that have text in the frame. Nothing is kept between calls, and a
 * rectangle without area draws nothing.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/metric_overlay_painter.h"

#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <algorithm>

namespace quintrel {

namespace {

// Comparisons with NaN are false, so a NaN side is rejected along with zero and negative ones.
bool metricPainterRectDrawable(const OverlayRect &rect) { return rect.width > 0 && rect.height > 0; }

// The size at which a text measured at size fits the width; unchanged when it fits.
double metricPainterFitted(double size, double measured, double width)
{
    // Takes text width as proportional to font size: size 20 measured at 150 for a width of 100
    // gives 20 * 100 / 150, about 13.3. The two checks against zero keep the division and the
    // resulting size from going to zero or below.
    return measured > width && measured > 0 && width > 0 ? size * width / measured : size;
}

std::optional<QString> metricPainterTextOf(const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame)
{
    // A channel id takes precedence over widget.metric. If the frame lacks that channel the answer
    // is none, with no fallback to the metric; with duplicate ids the first one wins.
    if (widget.channelId) {
        for (const auto &[id, text] : frame.channelMetrics)
            if (id == *widget.channelId)
                return text;
        return std::nullopt;
    }
    return overlayMetricTextOf(frame, widget.metric);
}

} // namespace

std::optional<QString> overlayMetricTextOf(const SessionVideoOverlayFrame &frame, OverlayMetric metric)
{
    switch (metric) {
    case OverlayMetric::speed: return frame.speedMetric;
    case OverlayMetric::revs: return frame.revsMetric;
    case OverlayMetric::gear: return frame.gearMetric;
    case OverlayMetric::heartRate: return frame.heartRateMetric;
    case OverlayMetric::throttle: return frame.throttleMetric;
    case OverlayMetric::brake: return frame.brakeMetric;
    case OverlayMetric::gForce: return frame.gForceMetric;
    case OverlayMetric::lap: return frame.lapMetric;
    case OverlayMetric::lapTime: return frame.lapTimeMetric;
    case OverlayMetric::delta: return frame.deltaMetric;
    // An empty session best is turned into none, so callers skip it like a missing metric instead
    // of drawing a blank cell.
    case OverlayMetric::sessionBestLap:
        return frame.sessionBestLapMetric.isEmpty() ? std::nullopt : std::optional<QString>(frame.sessionBestLapMetric);
    case OverlayMetric::allTimeBestLap: return frame.allTimeBestLapMetric;
    }
    // Reached only by a value outside the cases above, for example one cast from an integer.
    return std::nullopt;
}

void MetricOverlayPainter::drawMetricValueChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!metricPainterRectDrawable(rect))
        return;
    // Follows the shorter side, so a 200 by 100 panel passes 8.
    context.fillBackground(rect, widget.background, 0.08 * std::min(rect.width, rect.height));
}

void MetricOverlayPainter::drawStripChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!metricPainterRectDrawable(rect))
        return;
    // Follows the width alone, whatever the strip's height: a width of 800 passes 17.5.
    context.fillBackground(rect, widget.background, 0.021875 * rect.width);
}

void MetricOverlayPainter::drawMetricValueValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    // Without text the label is left out as well, but the background stays, since the chrome pass
    // doesn't look at the frame.
    const std::optional<QString> text = metricPainterTextOf(widget, frame);
    if (!text)
        return;
    const QString value = OverlayPaintContext::metricValueOf(*text);
    // A channel widget still carries a metric field, so the channel test keeps a leftover delta
    // there from tinting an unrelated value.
    const std::optional<QColor> color =
        !widget.channelId && widget.metric == OverlayMetric::delta ? OverlayPaintContext::deltaColor(value) : std::nullopt;
    if (widget.metricReadoutSizing == MetricReadoutSizing::fitted)
        drawFittedReadout(context, widget, *text, value, color);
    else
        drawScaledReadout(context, widget, *text, value, color);
}

void MetricOverlayPainter::drawScaledReadout(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
    const QString &text, const QString &value, const std::optional<QColor> &color) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!metricPainterRectDrawable(rect))
        return;
    const double basis = context.scaleBasis();
    const double shorter = context.referenceFrame().height();
    // At scale 1 the box is 0.128 of the basis wide and 0.1 of the reference height tall, and the
    // tighter side decides. With both at 1000, a 256 by 150 rectangle gives min(2, 1.5) = 1.5, so
    // the label starts at size 21 and the value at 33.
    const double scale = std::min(rect.width / (0.128 * basis), rect.height / (0.1 * shorter));
    const double cx = rect.left + rect.width / 2;
    const double available = 0.9 * rect.width;
    // Without a panel the text lies directly on the picture, so it gets an outline.
    const bool outlined = !widget.background.visible;

    if (widget.showLabel) {
        const QString label = OverlayPaintContext::metricLabel(text).toUpper();
        double size = 0.014 * basis * scale;
        size = metricPainterFitted(size, context.measureLabel(label, size), available);
        OverlayTextOptions options;
        options.center = true;
        options.outlined = outlined;
        context.drawLabel(label, QPointF(cx, rect.top + 0.05 * rect.height), size, options);
    }
    // Fitted separately from the label, so a long value shrinks without changing the label's size.
    double size = 0.022 * basis * scale;
    size = metricPainterFitted(size, context.measure(value, size), available);
    OverlayTextOptions options;
    options.center = true;
    options.outlined = outlined;
    options.color = color;
    if (widget.showLabel) {
        context.drawValue(value, QPointF(cx, rect.top + 0.42 * rect.height), size, options);
    } else {
        options.middle = true;
        context.drawValue(value, QPointF(cx, rect.top + rect.height / 2), size, options);
    }
}

void MetricOverlayPainter::drawFittedReadout(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
    const QString &text, const QString &value, const std::optional<QColor> &color) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!metricPainterRectDrawable(rect))
        return;
    // Chosen by the kind of metric and not by the current text, so the layout doesn't shift as
    // digits change from frame to frame. Channel widgets always take the descending ink.
    const bool descending = widget.channelId || widget.metric == OverlayMetric::speed ||
                            widget.metric == OverlayMetric::heartRate || widget.metric == OverlayMetric::gForce;
    const OverlayInk ink = descending ? kOverlayDescendingValueInk : kOverlayValueInk;
    const MetricReadoutLayout layout = metricReadoutLayout(rect, widget.background.visible, widget.showLabel, ink);
    const double cx = rect.left + rect.width / 2;
    const bool outlined = !widget.background.visible;

    // Both values are optional and are dereferenced below, so the label is drawn only when the
    // layout supplies the two of them.
    if (layout.labelSize && layout.labelCenterY) {
        const QString label = OverlayPaintContext::metricLabel(text).toUpper();
        const double fitted =
            metricPainterFitted(*layout.labelSize, context.measureLabel(label, *layout.labelSize), layout.innerWidth);
        // The width-limited size goes in beside the layout size, and the result holds a size and a
        // baseline that belong together. Draw with line.size, not with fitted.
        const MetricReadoutLine line =
            fitMetricReadoutLine(kOverlayLabelInk, overlayLabelTextInk(label), *layout.labelCenterY, *layout.labelSize, fitted);
        OverlayTextOptions options;
        options.center = true;
        // The y passed to the draw call is a baseline here, unlike in drawScaledReadout, so this
        // flag has to go with it.
        options.baseline = true;
        options.outlined = outlined;
        context.drawLabel(label, QPointF(cx, line.baselineY), line.size, options);
    }
    const double fitted =
        metricPainterFitted(layout.valueSize, context.measure(value, layout.valueSize), layout.innerWidth);
    const MetricReadoutLine line =
        fitMetricReadoutLine(layout.referenceInk, overlayValueTextInk(value), layout.valueCenterY, layout.valueSize, fitted);
    OverlayTextOptions options;
    options.center = true;
    options.baseline = true;
    options.outlined = outlined;
    options.color = color;
    context.drawValue(value, QPointF(cx, line.baselineY), line.size, options);
}

void MetricOverlayPainter::drawStripValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!metricPainterRectDrawable(rect))
        return;
    const double scale = context.stripScale(rect);
    const double basis = context.scaleBasis();
    // Counted before drawing because the cell width depends on it; metrics without text leave no
    // gap. Four metrics with one missing in a 600 wide strip give three cells of 200, centred 100,
    // 300 and 500 from the left, with 184 usable in each.
    int count = 0;
    for (const OverlayMetric metric : widget.metrics)
        if (overlayMetricTextOf(frame, metric))
            ++count;
    if (count == 0)
        return;
    const double cell = count >= 2 ? rect.width / count : rect.width;
    const double usable = 0.92 * cell;
    const double labelSize = 0.014 * basis * scale;
    const double valueSize = 0.022 * basis * scale;
    // Counts drawn cells, not positions in widget.metrics. The loop must skip exactly what the
    // counting loop skipped, or cells would run past the right edge or leave space unused.
    int i = 0;
    for (const OverlayMetric metric : widget.metrics) {
        const std::optional<QString> text = overlayMetricTextOf(frame, metric);
        if (!text)
            continue;
        const double x = rect.left + i * cell + cell / 2;
        ++i;
        if (widget.showLabel) {
            const QString label = OverlayPaintContext::metricLabel(*text).toUpper();
            const double size = metricPainterFitted(labelSize, context.measureLabel(label, labelSize), usable);
            OverlayTextOptions options;
            options.center = true;
            context.drawLabel(label, QPointF(x, rect.top + 0.175 * rect.height), size, options);
        }
        const QString value = OverlayPaintContext::metricValueOf(*text);
        const double size = metricPainterFitted(valueSize, context.measure(value, valueSize), usable);
        OverlayTextOptions options;
        options.center = true;
        if (metric == OverlayMetric::delta)
            options.color = OverlayPaintContext::deltaColor(value);
        if (widget.showLabel) {
            // A shrunk value is moved down by the size it lost, to stay roughly in line with
            // full-size neighbours: shrinking from 30 to 24 lowers it by 6.
            context.drawValue(value, QPointF(x, rect.top + 0.45 * rect.height + (valueSize - size)), size, options);
        } else {
            options.middle = true;
            context.drawValue(value, QPointF(x, rect.top + rect.height / 2), size, options);
        }
    }
}

} // namespace quintrel
