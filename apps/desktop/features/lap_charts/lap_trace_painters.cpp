/*
 * Draws the rows of the lap charts: line traces, a delta chart with filled areas, and a distance
 * ruler. A trace is thinned to a point budget set by the row's width, its times are mapped to an
 * axis fraction and through the window to x, and the points are joined into a path. The two trace
 * painters keep that result in a layer picture when they are given one and lay the cursor over it
 * afterwards, so a cursor move costs a picture copy instead of new paths. shouldRepaint compares a
 * painter with the previous one, and for line charts changedArea can narrow the repaint.
 */
#include "apps/desktop/features/lap_charts/lap_trace_painters.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace quintrel {

namespace {

// A mapper wins over the lap's own times. Without one the place is linear: a lap from 1000 to 5000
// ms puts t = 2000 at 0.25. A lap of no length, a fraction that is not finite, or one the window
// does not project gives none, and callers leave the point out.
std::optional<double> lapTraceX(const LapChartTrace &trace, const LapChartWindow &window, qint64 t, double width)
{
    std::optional<double> f;
    if (trace.fractionAt) {
        f = (*trace.fractionAt)(t);
    } else if (trace.endMs - trace.startMs > 0) {
        f = double(t - trace.startMs) / double(trace.endMs - trace.startMs);
    }
    if (!f || !std::isfinite(*f))
        return std::nullopt;
    const auto p = window.project(f);
    if (!p)
        return std::nullopt;
    return *p * width;
}

// The reduction covers the lap from startMs to endMs, not the visible window, while the budget
// follows the row's width. A series without points gives an empty list, which the painters skip
// because they need at least two points.
std::vector<TelemetryTracePoint> lapTraceReduced(const LapChartTrace &trace, double width)
{
    if (!trace.series.points)
        return {};
    return downsampleTracePoints(*trace.series.points, trace.startMs, trace.endMs, trace.series.downsampleStrategy,
                                 lapChartPointBudget(width));
}

// An open path; a point whose value is not finite leaves a gap, the next one starts anew.
template <typename Normalize, typename X>
QPainterPath lapTracePath(const std::vector<TelemetryTracePoint> &points, const QSizeF &size, const Normalize &normalize, const X &x,
                          std::optional<std::chrono::milliseconds> holdWindow, bool stepped)
{
    QPainterPath path;
    path.reserve(int(points.size()) * (stepped ? 2 : 1));
    bool hasPrevious = false;
    qint64 previousT = 0;
    double previousY = 0;
    for (const auto &point : points) {
        // A point without an x is passed over and leaves the previous point standing, so the next
        // one with a place still joins to it.
        const auto px = x(point.elapsedMs);
        if (!px)
            continue;
        if (!std::isfinite(point.value)) {
            hasPrevious = false;
            continue;
        }
        // Heights are measured downwards, so the scale is turned over: a normalized 0.25 in a row
        // 80 high lands at y = 60.
        const double y = (1 - std::clamp(normalize(point.value), 0.0, 1.0)) * size.height();
        if (!hasPrevious) {
            path.moveTo(*px, y);
        } else if (!stepped) {
            path.lineTo(*px, y);
        } else if (!holdWindow || point.elapsedMs - previousT <= holdWindow->count()) {
            path.lineTo(*px, previousY);
            path.lineTo(*px, y);
        } else {
            // The old level is drawn out to the end of the hold window and a new stretch begins at
            // the point. With a hold of 500 ms, points at 1000 and 1400 ms join, while points at
            // 1000 and 2000 ms leave a gap from 1500 to 2000.
            if (const auto held = x(previousT + holdWindow->count()))
                path.lineTo(*held, previousY);
            path.moveTo(*px, y);
        }
        hasPrevious = true;
        previousT = point.elapsedMs;
        previousY = y;
    }
    return path;
}

void paintLapCursor(QPainter &painter, const QSizeF &size, double x, const QColor &color)
{
    painter.setPen(QPen(color, 1));
    painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
}

bool sameLapMapper(const LapFractionMapperPtr &a, const LapFractionMapperPtr &b) { return a.get() == b.get(); }

bool sameLapWindow(const LapChartWindow &a, const LapChartWindow &b) { return a.start == b.start && a.end == b.end; }

// Names the traces by the addresses of their points and mappers, which paintLapTraceLayer must
// then keep alive. The pixel size and ratio depend on the device and are filled in there.
LapTraceLayerCache::Key lapTraceLayerKey(const std::vector<LapChartTrace> &traces, const LapChartWindow &window, QColor grid, int kind)
{
    LapTraceLayerCache::Key key;
    for (const auto &trace : traces)
        key.traces.emplace_back(trace.series.points.get(), trace.color.rgba(), trace.fractionAt.get(), trace.strokeWidth, trace.startMs,
                                trace.endMs);
    key.windowStart = window.start;
    key.windowEnd = window.end;
    key.grid = grid.rgba();
    key.kind = kind;
    return key;
}

// Draws the kept picture of the traces, drawing it into the layer first when it was drawn for
// another key. Only a moved picture can be reused: without a layer, or under a scale or
// rotation, nothing is drawn and the caller draws afresh.
bool paintLapTraceLayer(QPainter &painter, const QSizeF &size, LapTraceLayerCache *layer, LapTraceLayerCache::Key key,
                        const std::vector<LapChartTrace> &traces, const std::function<void(QPainter &)> &draw)
{
    if (!layer || !painter.device() || painter.transform().type() > QTransform::TxTranslate)
        return false;
    const double ratio = painter.device()->devicePixelRatioF();
    // Rounded up so that a fractional size is covered whole: a width of 100.5 at ratio 1.5 is
    // 150.75 and takes 151 pixels. Both fields must be set before the keys are compared, or a
    // change of pixel ratio would go unnoticed.
    key.pixels = QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    key.pixelRatio = ratio;
    if (layer->key != key) {
        if (layer->layer.size() != key.pixels)
            layer->layer = QImage(key.pixels, QImage::Format_ARGB32_Premultiplied);
        // Set before the layer's painter opens, so that the drawing function works in the same
        // logical units as on the screen.
        layer->layer.setDevicePixelRatio(ratio);
        layer->layer.fill(Qt::transparent);
        QPainter layerPainter(&layer->layer);
        draw(layerPainter);
        // The key compares bare addresses, so the held objects are renewed together with it.
        // Letting one go while the key still names it could let new points at the same address
        // pass for the old ones.
        layer->key = std::move(key);
        layer->held.clear();
        for (const auto &trace : traces) {
            layer->held.push_back(trace.series.points);
            layer->held.push_back(trace.fractionAt);
        }
    }
    // A partial repaint copies only the part of the picture it shows.
    if (painter.hasClipping()) {
        const QRectF clip = painter.clipBoundingRect().intersected(QRectF(QPointF(0, 0), size));
        // The target is in logical units but the source in image pixels: a clip at x 10, 20 wide,
        // at ratio 2 reads from pixel 20 over 40 pixels.
        const QRectF source(clip.x() * ratio, clip.y() * ratio, clip.width() * ratio, clip.height() * ratio);
        painter.drawImage(clip, layer->layer, source);
    } else {
        painter.drawImage(QPointF(0, 0), layer->layer);
    }
    return true;
}

} // namespace

bool sameLapChartTraces(const std::vector<LapChartTrace> &a, const std::vector<LapChartTrace> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].series.points != b[i].series.points || a[i].color != b[i].color || !sameLapMapper(a[i].fractionAt, b[i].fractionAt))
            return false;
    }
    return true;
}

// A width of 800 gives 400 points, 100 is raised to 64 and 5000 is held at 2048.
int lapChartPointBudget(double width) { return int(std::clamp<double>(std::round(width / 2), 64, 2048)); }

// --- Line chart ---

LapLineTracePainter::LapLineTracePainter(std::vector<LapChartTrace> traces, std::optional<double> cursorFraction, QColor gridColor,
                                         QColor cursorColor, LapChartWindow window, std::shared_ptr<LapTraceLayerCache> layer)
    : m_traces(std::move(traces))
    , m_layer(std::move(layer))
    , m_cursorFraction(cursorFraction)
    , m_gridColor(gridColor)
    , m_cursorColor(cursorColor)
    , m_window(window)
{
}

// Paints what the layer keeps, so it must not depend on the cursor: the cursor is not in the
// layer's key, and anything drawn from it here would stay frozen in the picture.
void LapLineTracePainter::paintGridAndTraces(QPainter &painter, const QSizeF &size) const
{
    // Grid and cursor are crisp one-pixel lines; only the traces are smoothed.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(m_gridColor, 1));
    for (int i = 1; i <= 3; ++i) {
        const double y = std::floor(size.height() * i / 4);
        painter.drawLine(QPointF(0, y), QPointF(size.width(), y));
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_traces.empty())
        return;
    const auto &first = m_traces.front().series;
    const auto normalize = [&first](double v) { return first.normalize(v); };
    painter.setBrush(Qt::NoBrush);
    // Drawn from last to first, so that the first lap ends up on top.
    for (auto it = m_traces.rbegin(); it != m_traces.rend(); ++it) {
        const auto points = lapTraceReduced(*it, size.width());
        if (points.size() < 2)
            continue;
        const auto &trace = *it;
        const auto path = lapTracePath(
            points, size, normalize, [&](qint64 t) { return lapTraceX(trace, m_window, t, size.width()); }, trace.series.holdWindow,
            trace.series.stepped);
        QPen pen(trace.color, trace.strokeWidth);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawPath(path);
    }
}

void LapLineTracePainter::paint(QPainter &painter, const QSizeF &size) const
{
    painter.save();
    if (!paintLapTraceLayer(painter, size, m_layer.get(), lapTraceLayerKey(m_traces, m_window, m_gridColor, 0), m_traces,
                            [&](QPainter &layerPainter) { paintGridAndTraces(layerPainter, size); }))
        paintGridAndTraces(painter, size);
    if (m_traces.empty()) {
        painter.restore();
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    const auto cursorX = lapChartCursorX(m_cursorFraction, m_window, size.width());
    if (cursorX) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        paintLapCursor(painter, size, *cursorX, m_cursorColor);
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (const auto y = crossingY(*cursorX, size)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_traces.front().color);
            painter.drawEllipse(QPointF(*cursorX, *y), 3, 3);
        }
    }
    painter.restore();
}

// Walks the full points, not the reduced ones, and takes the first neighbouring pair whose x
// values enclose the cursor. The value is interpolated by x: between 100 at x 10 and 140 at x 20,
// a cursor at 15 gives 120, or 100 for a stepped series.
std::optional<double> LapLineTracePainter::crossingY(double cursorX, const QSizeF &size) const
{
    if (m_traces.empty() || !m_traces.front().series.points)
        return std::nullopt;
    const auto &trace = m_traces.front();
    const auto &series = trace.series;
    std::optional<TelemetryTracePoint> a;
    double xa = 0;
    for (const auto &b : *series.points) {
        const auto xb = lapTraceX(trace, m_window, b.elapsedMs, size.width());
        if (!xb)
            continue;
        if (a && xa <= cursorX && cursorX <= *xb) {
            // A value that is not finite is a gap: no dot there.
            if (!std::isfinite(a->value) || !std::isfinite(b.value))
                return std::nullopt;
            const double e = *xb - xa > 0 ? (cursorX - xa) / (*xb - xa) : 0;
            // Past the hold window the level no longer counts: halfway between points 2000 ms
            // apart is 1000 ms, which a hold of 500 ms turns into a gap.
            if (series.holdWindow && double(b.elapsedMs - a->elapsedMs) * e > double(series.holdWindow->count()))
                return std::nullopt;
            // A cursor exactly on a point is found as the end of the earlier pair, with e = 1, so
            // a stepped series must take the new value there.
            const double value = series.stepped ? (e >= 1 ? b.value : a->value) : a->value + (b.value - a->value) * e;
            return size.height() * (1 - std::clamp(series.normalize(value), 0.0, 1.0));
        }
        // A point whose value is not finite is kept as a neighbour too, or the pair around it
        // would bridge the gap.
        a = b;
        xa = *xb;
    }
    return std::nullopt;
}

// Answers none, meaning the whole row, as soon as something compared here besides the cursor
// differs. The result is one rectangle around both places: cursors at x 100 and 300 give 95 to
// 305. With neither cursor visible it is an empty rectangle.
std::optional<QRectF> LapLineTracePainter::changedArea(const LapChartPainter &previous, const QSizeF &size) const
{
    const auto *old = dynamic_cast<const LapLineTracePainter *>(&previous);
    if (!old || !sameLapChartTraces(m_traces, old->m_traces) || !sameLapWindow(m_window, old->m_window) || m_gridColor != old->m_gridColor
        || m_cursorColor != old->m_cursorColor)
        return std::nullopt;
    // The cursor line and its dot, with room for the smoothing around them.
    constexpr double kReach = 5;
    QRectF area;
    for (const auto &fraction : {old->m_cursorFraction, m_cursorFraction})
        if (const auto x = lapChartCursorX(fraction, m_window, size.width()))
            area = area.united(QRectF(*x - kReach, 0, 2 * kReach, size.height()));
    return area;
}

bool LapLineTracePainter::shouldRepaint(const LapChartPainter &previous) const
{
    const auto *old = dynamic_cast<const LapLineTracePainter *>(&previous);
    if (!old)
        return true;
    return !sameLapChartTraces(m_traces, old->m_traces) || !sameLapWindow(m_window, old->m_window) || m_cursorFraction != old->m_cursorFraction
        || m_gridColor != old->m_gridColor || m_cursorColor != old->m_cursorColor;
}

// --- Delta chart ---

LapDeltaTracePainter::LapDeltaTracePainter(LapChartTrace filled, std::vector<LapChartTrace> others, std::optional<double> cursorFraction,
                                           QColor zeroLineColor, QColor cursorColor, LapChartWindow window,
                                           std::shared_ptr<LapTraceLayerCache> layer)
    : m_filled(std::move(filled))
    , m_others(std::move(others))
    , m_layer(std::move(layer))
    , m_cursorFraction(cursorFraction)
    , m_zeroLineColor(zeroLineColor)
    , m_cursorColor(cursorColor)
    , m_window(window)
{
    // Read from the members, since the parameters have been moved from. The scale is shared:
    // ranges of −0.4 to 0.9 and −1.2 to 0.3 give an extent of 1.2. A result that is not finite
    // counts as 0.
    const auto extentOf = [](const TelemetryTraceSeries &s) {
        const double m = std::max(std::abs(s.minValue), std::abs(s.maxValue));
        return std::isfinite(m) ? m : 0.0;
    };
    m_extent = extentOf(m_filled.series);
    for (const auto &trace : m_others)
        m_extent = std::max(m_extent, extentOf(trace.series));
}

// Zero maps to 0.5 and the extent to about 0.963, as 1 / 2.16 + 0.5, so the largest swing stays a
// little clear of the edge. Without an extent, values fall on the middle line, which also avoids a
// division by zero.
double LapDeltaTracePainter::normalize(double value) const
{
    if (!(m_extent > 0))
        return 0.5;
    return std::clamp(value / (2 * 1.08 * m_extent) + 0.5, 0.0, 1.0);
}

void LapDeltaTracePainter::paintTraces(QPainter &painter, const QSizeF &size) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double zeroY = size.height() * (1 - normalize(0));
    painter.setPen(QPen(m_zeroLineColor, 1));
    painter.drawLine(QPointF(0, zeroY), QPointF(size.width(), zeroY));
    const auto normalizer = [this](double v) { return normalize(v); };
    painter.setBrush(Qt::NoBrush);
    for (const auto &trace : m_others) {
        const auto points = lapTraceReduced(trace, size.width());
        if (points.size() < 2)
            continue;
        const auto path = lapTracePath(
            points, size, normalizer, [&](qint64 t) { return lapTraceX(trace, m_window, t, size.width()); }, std::nullopt, false);
        painter.setPen(QPen(trace.color, 1));
        painter.drawPath(path);
    }
    std::vector<std::pair<double, double>> placed; // (value, x)
    for (const auto &point : lapTraceReduced(m_filled, size.width()))
        if (const auto x = lapTraceX(m_filled, m_window, point.elapsedMs, size.width()))
            placed.emplace_back(point.value, *x);
    if (placed.size() < 2)
        return;
    // Two closed shapes run over the same x values. A negative value lifts the gain shape off the
    // zero line, a positive one the loss shape, while the other shape stays on zero. Both start
    // and end there, which keeps the closing edge flat.
    QPainterPath gain;
    QPainterPath loss;
    gain.moveTo(placed.front().second, zeroY);
    loss.moveTo(placed.front().second, zeroY);
    for (const auto &[value, x] : placed) {
        // A value that is not finite draws nothing: both areas fall back to the zero line.
        const bool finite = std::isfinite(value);
        const double y = finite ? size.height() * (1 - normalize(value)) : zeroY;
        gain.lineTo(x, finite && value < 0 ? y : zeroY);
        loss.lineTo(x, finite && value > 0 ? y : zeroY);
    }
    gain.lineTo(placed.back().second, zeroY);
    loss.lineTo(placed.back().second, zeroY);
    gain.closeSubpath();
    loss.closeSubpath();
    painter.setPen(Qt::NoPen);
    QColor lost = QColor::fromRgba(kLostColor);
    lost.setAlphaF(kAreaOpacity);
    QColor gained = QColor::fromRgba(kGainedColor);
    gained.setAlphaF(kAreaOpacity);
    painter.fillPath(loss, lost);
    painter.fillPath(gain, gained);
}

void LapDeltaTracePainter::paint(QPainter &painter, const QSizeF &size) const
{
    painter.save();
    std::vector<LapChartTrace> drawn{m_filled};
    if (m_layer)
        drawn.insert(drawn.end(), m_others.begin(), m_others.end());
    if (!paintLapTraceLayer(painter, size, m_layer.get(), lapTraceLayerKey(drawn, m_window, m_zeroLineColor, 1), drawn,
                            [&](QPainter &layerPainter) { paintTraces(layerPainter, size); }))
        paintTraces(painter, size);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (const auto cursorX = lapChartCursorX(m_cursorFraction, m_window, size.width()))
        paintLapCursor(painter, size, *cursorX, m_cursorColor);
    painter.restore();
}

bool LapDeltaTracePainter::shouldRepaint(const LapChartPainter &previous) const
{
    const auto *old = dynamic_cast<const LapDeltaTracePainter *>(&previous);
    if (!old)
        return true;
    return m_filled.series.points != old->m_filled.series.points || !sameLapChartTraces(m_others, old->m_others)
        || !sameLapWindow(m_window, old->m_window) || m_cursorFraction != old->m_cursorFraction || m_zeroLineColor != old->m_zeroLineColor
        || m_cursorColor != old->m_cursorColor;
}

// --- Distance ruler ---

double lapDistanceRulerStep(double visibleMetres)
{
    // The steps must rise for the first match to be the finest: 2100 visible metres make 21, 10.5
    // and 8.4 steps before 500 m fits with 4.2. Beyond 40,000 m nothing fits and 5000 is used
    // regardless.
    for (const double step : {100.0, 200.0, 250.0, 500.0, 1000.0, 2000.0, 5000.0})
        if (visibleMetres / step <= 8)
            return step;
    return 5000;
}

QStringList lapChartTextLines(const QString &text, const QFontMetrics &metrics, int width, int maxLines)
{
    if (metrics.horizontalAdvance(text) <= width)
        return {text};
    QStringList lines;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // With a limit of 2, one finished line makes the next the last, which then takes the words
        // that are left. A limit of 0 means no limit.
        const bool last = maxLines > 0 && lines.size() == maxLines - 1;
        if (line.isEmpty() || last || metrics.horizontalAdvance(joined) <= width) {
            line = joined;
            continue;
        }
        lines << line;
        line = word;
    }
    lines << line;
    for (QString &l : lines)
        if (metrics.horizontalAdvance(l) > width)
            l = metrics.elidedText(l, Qt::ElideRight, width);
    return lines;
}

LapDistanceRulerPainter::LapDistanceRulerPainter(double axisMetres, LapChartWindow window, QColor tickColor, QColor labelColor)
    : m_length(axisMetres)
    , m_step(lapDistanceRulerStep(window.span() * axisMetres))
    , m_window(window)
    , m_tickColor(tickColor)
    , m_labelColor(labelColor)
{
}

void LapDistanceRulerPainter::paint(QPainter &painter, const QSizeF &size) const
{
    if (!(m_length > 0) || !std::isfinite(m_length))
        return;
    painter.save();
    const QFont font = DesktopTheme::monospaceFont(9);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double from = m_window.start * m_length;
    const double to = m_window.end * m_length;
    // Starts at the multiple of the step at or below the window's start, so ticks stay on round
    // metres while the window moves. From 1200 m with a step of 250, the loop starts at 1000,
    // skips it and draws 1250 first.
    for (double m = std::floor(from / m_step) * m_step; m <= to; m += m_step) {
        if (m < from)
            continue;
        const double x = m_window.project(m / m_length).value_or(0) * size.width();
        painter.setPen(QPen(m_tickColor, 1));
        painter.drawLine(QPointF(x, 0), QPointF(x, 4));
        const QString label = QString::number(std::llround(m));
        const double labelWidth = metrics.horizontalAdvance(label);
        // Labels are centred on their tick but pushed inside the row at its ends. The inner max
        // keeps the upper bound from falling below the lower, which std::clamp does not allow,
        // when a label is wider than the row.
        const double left = std::clamp(x - labelWidth / 2, 0.0, std::max(size.width() - labelWidth, 0.0));
        painter.setPen(m_labelColor);
        painter.drawText(QPointF(left, 5 + metrics.ascent()), label);
    }
    painter.restore();
}

bool LapDistanceRulerPainter::shouldRepaint(const LapChartPainter &previous) const
{
    const auto *old = dynamic_cast<const LapDistanceRulerPainter *>(&previous);
    if (!old)
        return true;
    return m_length != old->m_length || m_step != old->m_step || !sameLapWindow(m_window, old->m_window) || m_tickColor != old->m_tickColor
        || m_labelColor != old->m_labelColor;
}

} // namespace quintrel
