/*
 * Paints the brake and throttle panel in two passes: drawChrome lays down the background, side
 * label and trace field, and drawValues adds the moving parts for one frame. For each channel
 * drawValues feeds a fresh InputTracePathBuilder with samples in time order, ending with the
 * frame's own value, and then calls build once. The builder collects points into a run and turns
 * it into a smooth subpath when a gap or the end is reached. Bars and a dial with speed and
 * optional gear stand to the right of the traces.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/input_telemetry_overlay_painter.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

QRectF inputTraceRectOf(const OverlayRect &r)
{
    return QRectF(QPointF(r.left + 0.1 * r.width, r.top + 0.08 * r.height),
        QPointF(r.left + 0.585 * r.width, r.top + 0.92 * r.height));
}

// Applied to the curves' control points: since a cubic stays within their hull, the smoothed line
// cannot swing below 0 or above 100 percent.
QPointF inputTraceClamp(const QPointF &p, const QRectF &rect)
{
    return QPointF(std::clamp(p.x(), rect.left(), rect.right()), std::clamp(p.y(), rect.top(), rect.bottom()));
}

using InputChannel = std::optional<double> SessionVideoInputTracePoint::*;

} // namespace

void InputTracePathBuilder::addSample(qint64 timeMs, std::optional<double> value, std::optional<qint64> readAtMs)
{
    // A missing value only marks a possible gap; whether the line breaks is decided when the next
    // good value arrives.
    if (!value || !std::isfinite(*value)) {
        m_gap = true;
        return;
    }
    const qint64 readAt = readAtMs.value_or(timeMs);
    // Breaks only if a value was missing and the good readings around it lie over 600 ms apart.
    // With readings at 1000 and 1500 around a missing one the line is joined; with 1000 and 1700
    // it splits. A long interval with no missing sample between is bridged.
    if (m_gap && m_lastReadMs && readAt - *m_lastReadMs > kMaxBridgedGapMs)
        flushRun();
    m_gap = false;
    m_lastReadMs = readAt;
    // A sample 1000 ms into the window lands a quarter of the way across, and a value of 25 a
    // quarter of the way up.
    m_run.append(QPointF(m_rect.left() + double(timeMs - m_windowStartMs) / kWindowMs * m_rect.width(),
        m_rect.bottom() - std::clamp(*value, 0.0, 100.0) / 100.0 * m_rect.height()));
}

void InputTracePathBuilder::flushRun()
{
    // Takes the points and leaves m_run empty for the next run. Flushing an empty run adds nothing
    // to the path.
    const QList<QPointF> run = std::exchange(m_run, {});
    if (run.isEmpty())
        return;
    const qsizetype n = run.size();
    m_path.moveTo(run[0]);
    if (n == 1) {
        // A path drops a line to its own end point; a hair's length keeps the dot.
        m_path.lineTo(run[0] + QPointF(1e-3, 0));
    } else if (n == 2) {
        m_path.lineTo(run[1]);
    } else {
        // The same spline as in the heart-rate graph, with clamped control points. For values 0,
        // 0, 100, 100 the first segment would otherwise dip to about -17 before the rise.
        for (qsizetype i = 0; i + 1 < n; ++i)
            m_path.cubicTo(inputTraceClamp(run[i] + (run[i + 1] - run[std::max<qsizetype>(i - 1, 0)]) / 6.0, m_rect),
                inputTraceClamp(run[i + 1] - (run[std::min<qsizetype>(i + 2, n - 1)] - run[i]) / 6.0, m_rect), run[i + 1]);
    }
}

// The last run is still pending until here, so the path is complete only after this flush.
QPainterPath InputTracePathBuilder::build()
{
    flushRun();
    return m_path;
}

// A null trace becomes an empty list, so drawValues can index and measure it without a check.
InputTelemetryOverlayPainter::InputTelemetryOverlayPainter(
    std::shared_ptr<const QList<SessionVideoInputTracePoint>> inputTrace, OverlayTraceClock traceClock, QString label)
    : m_trace(inputTrace ? std::move(inputTrace) : std::make_shared<const QList<SessionVideoInputTracePoint>>()),
      m_traceClock(traceClock), m_label(std::move(label))
{
}

void InputTelemetryOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect r = context.rectOf(widget);
    if (!(r.width > 0) || !(r.height > 0))
        return;
    const double unit = context.scaleBasis() * context.inputTelemetryScale(r);
    context.fillBackground(r, widget.background, 0.08 * std::min(r.width, r.height));
    QPainter &painter = context.painter();
    if (widget.showLabel && !m_label.isEmpty()) {
        painter.save();
        // Moving the origin before rotating makes the label turn about its own centre; it then
        // reads from bottom to top.
        painter.translate(r.left + 0.045 * r.width, r.top + r.height / 2);
        painter.rotate(-90);
        OverlayTextOptions options;
        options.center = true;
        options.middle = true;
        context.drawLabel(m_label.toUpper(), QPointF(0, 0), 0.009 * unit, options);
        painter.restore();
    }
    const QRectF trace = inputTraceRectOf(r);
    painter.save();
    painter.fillRect(trace, QColor::fromRgba(0x14E8EDF2));
    painter.setPen(QPen(QColor::fromRgba(0x33E8EDF2), 0.0008 * unit));
    painter.drawLine(trace.bottomLeft(), trace.bottomRight());
    painter.restore();
}

void InputTelemetryOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayRect r = context.rectOf(widget);
    if (!(r.width > 0) || !(r.height > 0))
        return;
    const double unit = context.scaleBasis() * context.inputTelemetryScale(r);
    const QRectF traceRect = inputTraceRectOf(r);
    const double b = 0.0018 * unit;
    const qint64 t = m_traceClock == OverlayTraceClock::video ? frame.videoMs : frame.emittedTelemetryMs;
    const qint64 t0 = t - InputTracePathBuilder::kWindowMs;
    QPainter &painter = context.painter();

    // The member pointer selects the channel, so both traces follow the same rules for window and
    // gaps.
    const auto strokeChannel = [&](InputChannel channel, std::optional<double> current, QRgb colour) {
        InputTracePathBuilder builder(t0, traceRect);
        const auto timeOf = [](const SessionVideoInputTracePoint &p) { return p.elapsedMs; };
        const int first = firstIndexAtOrAfter(*m_trace, t0, timeOf);
        // The last sample before the window is drawn on the left edge, so the line does not start
        // in mid-field. Its real time goes along for the gap test: read 500 ms before the window,
        // with a missing value and then a reading 200 ms into it, the pause counts as 700 ms and
        // breaks the line.
        if (first > 0) {
            const SessionVideoInputTracePoint &before = (*m_trace)[first - 1];
            builder.addSample(t0, before.*channel, before.elapsedMs);
        }
        for (int i = first; i < m_trace->size() && (*m_trace)[i].elapsedMs <= t; ++i)
            builder.addSample((*m_trace)[i].elapsedMs, (*m_trace)[i].*channel);
        // Extends the line to the right edge. If the current value is missing, the line ends at
        // the last good sample instead.
        builder.addSample(t, current);
        const QPainterPath path = builder.build();
        context.touched(path.controlPointRect().adjusted(-b, -b, b, b));
        m_traceStroke.stroke(painter, path, b, QColor::fromRgba(colour));
    };
    // Throttle is stroked second and so covers brake where the two cross.
    strokeChannel(&SessionVideoInputTracePoint::brakePercent, frame.brakePercent, overlay_colors::kRed);
    strokeChannel(&SessionVideoInputTracePoint::throttlePercent, frame.throttlePercent, overlay_colors::kGreen);

    const auto drawBar = [&](double centreX, std::optional<double> value, QRgb colour) {
        const double width = 0.045 * r.width;
        const QRectF bar(QPointF(centreX - width / 2, r.top + 0.3 * r.height), QPointF(centreX + width / 2, r.top + 0.88 * r.height));
        context.touched(bar);
        painter.fillRect(bar, QColor::fromRgba(0x33E8EDF2));
        const bool known = value && std::isfinite(*value);
        if (known) {
            // Only the fill is clamped; the number above is not. A value of 104 fills the bar and
            // still reads 104.
            const double filled = std::clamp(*value, 0.0, 100.0) / 100.0 * bar.height();
            painter.fillRect(QRectF(bar.left(), bar.bottom() - filled, bar.width(), filled), QColor::fromRgba(colour));
        }
        OverlayTextOptions options;
        options.center = true;
        options.middle = true;
        options.color = QColor::fromRgba(colour);
        options.alpha = known ? 1.0 : 0.4;
        context.drawValue(known ? QString::number(std::lround(*value)) : kOverlayUnknownValue,
            QPointF(centreX, r.top + 0.19 * r.height), 0.01 * unit, options);
    };
    drawBar(r.left + 0.645 * r.width, frame.brakePercent, overlay_colors::kRed);
    drawBar(r.left + 0.715 * r.width, frame.throttlePercent, overlay_colors::kGreen);

    const QPointF dial(r.left + 0.875 * r.width, r.top + 0.5 * r.height);
    const double rho = 0.36 * r.height;
    // Half of the ring's 0.08 rho pen lies outside its radius, hence 1.04, with 3 units more for
    // soft edges.
    const double reach = 1.04 * rho + 3;
    const QRectF dialReach(dial.x() - reach, dial.y() - reach, 2 * reach, 2 * reach);
    context.touched(dialReach);
    // Centre and radius are the only values the ring varies with, as its colour is fixed and its
    // pen width follows rho.
    m_dialMemo.paint(painter, dialReach, {dial.x(), dial.y(), rho},
        [&] {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor::fromRgba(overlay_colors::kAccent), 0.08 * rho));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(dial, rho, rho);
            painter.restore();
        });
    OverlayTextOptions centred;
    centred.center = true;
    centred.middle = true;
    // With the gear on, the dial stacks gear, unit and speed from top to bottom. Without it, speed
    // takes the middle in a larger size and the unit moves below it.
    const bool showGear = widget.inputTelemetryConfig.showGear;
    if (showGear)
        context.drawValue(frame.gearMetric ? OverlayPaintContext::metricValueOf(*frame.gearMetric) : QStringLiteral("-"),
            QPointF(dial.x(), dial.y() - 0.28 * rho), 0.024 * unit, centred);
    const auto [number, speedUnit] = OverlayPaintContext::splitValueUnitOf(OverlayPaintContext::metricValueOf(frame.speedMetric));
    if (speedUnit)
        context.drawLabel(speedUnit->toUpper(), QPointF(dial.x(), dial.y() + (showGear ? 0.22 : 0.42) * rho), 0.0065 * unit, centred);
    // An empty number becomes the placeholder, so the dial is not left blank.
    const QString speedText = number.isEmpty() ? kOverlayUnknownValue : number;
    if (showGear)
        context.drawValue(speedText, QPointF(dial.x(), dial.y() + 0.62 * rho), 0.011 * unit, centred);
    else
        context.drawValue(speedText, QPointF(dial.x(), dial.y() - 0.12 * rho), 0.018 * unit, centred);
}

} // namespace quintrel
