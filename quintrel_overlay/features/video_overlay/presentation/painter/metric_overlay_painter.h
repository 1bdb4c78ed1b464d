/*
 * Declares the painter for metric readouts and strips, and the lookup that turns a frame and a
 * metric into display text. For each form the chrome call comes before the values call, which
 * draws over it. The painter holds no state, so one instance can serve several widgets.
 */
#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/video_overlay/domain/overlay_metric.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

#include <QtGui/QColor>

#include <optional>

namespace quintrel {

class OverlayPaintContext;

// The metric text of a frame for a metric; none when the session has no such value.
std::optional<QString> overlayMetricTextOf(const SessionVideoOverlayFrame &frame, OverlayMetric metric);

// Single metric readouts, plain panels and metric strips.
class MetricOverlayPainter {
public:
    void drawMetricValueChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    // Uses the widget's channel if it has one, else its metric, and picks a private readout by
    // metricReadoutSizing.
    void drawMetricValueValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;
    void drawStripChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    void drawStripValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;

private:
    // The label is taken from text; value is the part the caller has already split off.
    void drawFittedReadout(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const QString &text, const QString &value, const std::optional<QColor> &color) const;
    void drawScaledReadout(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const QString &text, const QString &value, const std::optional<QColor> &color) const;
};

} // namespace quintrel
