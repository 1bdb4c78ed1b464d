/*
 * Paints the heart-rate element in two passes: drawChrome lays down the background and grid, and
 * drawValues adds the readouts, axis numbers and curve for one frame. Both take their geometry
 * from heartRateGraphRect, so the numbers meet the grid lines. For a frame, visiblePoints picks
 * the samples, peakBpm looks up the maximum so far, and bpmRange turns them into the axis on which
 * the curve is placed. The lookups need the trace in ascending elapsedMs order. In mini mode both
 * passes stop early, leaving the background, a heart and the current number.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/heart_rate_graph_overlay_painter.h"

#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr QRgb kHeartRateGridColour = 0x22E8EDF2;

// The outline starts at the bottom tip, 0.62 k below c, climbs the left side to the notch 0.38 k
// above c and mirrors back. A cubic stays inside the hull of its control points, so nothing
// reaches beyond 1.05 k sideways or 0.86 k upwards; heartReach in drawValues depends on these
// limits.
void heartRateDrawHeart(QPainter &painter, QPointF c, double k)
{
    QPainterPath path;
    path.moveTo(c.x(), c.y() + 0.62 * k);
    path.cubicTo(QPointF(c.x() - 1.05 * k, c.y()), QPointF(c.x() - 0.78 * k, c.y() - 0.86 * k), QPointF(c.x(), c.y() - 0.38 * k));
    path.cubicTo(QPointF(c.x() + 0.78 * k, c.y() - 0.86 * k), QPointF(c.x() + 1.05 * k, c.y()), QPointF(c.x(), c.y() + 0.62 * k));
    path.closeSubpath();
    // The render hint is restored afterwards, so it does not leak into what the caller paints
    // next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, QColor::fromRgba(overlay_colors::kRed));
    painter.restore();
}

// A Catmull-Rom spline written as cubics: the curve passes through each point, with control points
// a sixth of the way along the line between its neighbours. For x values 0, 60, 120 the control
// point after the middle one is at 60 + 120 / 6 = 80. The end points stand in for their own
// missing neighbours. A single point gives only a move, which strokes nothing.
QPainterPath heartRateSmoothedPath(const QList<QPointF> &p)
{
    QPainterPath path;
    if (p.isEmpty())
        return path;
    path.moveTo(p[0]);
    const qsizetype n = p.size();
    if (n == 2)
        path.lineTo(p[1]);
    else if (n > 2)
        for (qsizetype i = 0; i + 1 < n; ++i)
            path.cubicTo(p[i] + (p[i + 1] - p[std::max<qsizetype>(i - 1, 0)]) / 6.0,
                p[i + 1] - (p[std::min<qsizetype>(i + 2, n - 1)] - p[i]) / 6.0, p[i + 1]);
    return path;
}

// Leaves a tenth of the width on the left for the axis numbers and starts below the header, which
// ends at 0.3 of the height. A 400 by 200 element gives a graph of 346 by 110 at (40, 76).
QRectF heartRateGraphRect(const OverlayRect &r)
{
    return QRectF(QPointF(r.left + 0.1 * r.width, r.top + 0.38 * r.height),
        QPointF(r.right() - 0.035 * r.width, r.bottom() - 0.07 * r.height));
}

} // namespace

// A null trace becomes an empty list, so the other methods dereference m_trace without a check.
HeartRateGraphOverlayPainter::HeartRateGraphOverlayPainter(std::shared_ptr<const QList<SessionVideoHeartRateTracePoint>> trace,
    QString heartRateShort, QString peakHeartRateLabel, OverlayTraceClock traceClock)
    : m_trace(trace ? std::move(trace) : std::make_shared<const QList<SessionVideoHeartRateTracePoint>>()),
      m_heartRateShort(std::move(heartRateShort)), m_peakHeartRateLabel(std::move(peakHeartRateLabel)),
      m_traceClock(traceClock)
{
    // Running peaks once per painter, so a peak at any time is a search and a lookup.
    m_runningPeaks.reserve(size_t(m_trace->size()));
    std::optional<int> peak;
    for (const SessionVideoHeartRateTracePoint &point : *m_trace) {
        if (point.bpm)
            peak = peak ? std::max(*peak, *point.bpm) : *point.bpm;
        // One entry is stored per sample, with or without a reading, so the indexes match the
        // trace. Readings of none, 90, none, 120, 110 give none, 90, 90, 120, 120.
        m_runningPeaks.push_back(peak);
    }
}

QList<SessionVideoHeartRateTracePoint> HeartRateGraphOverlayPainter::visiblePoints(qint64 t) const
{
    const auto timeOf = [](const SessionVideoHeartRateTracePoint &p) { return p.elapsedMs; };
    // Both ends of the window are inclusive: a sample exactly kWindowMs old and one exactly at t
    // are kept.
    const int from = firstIndexAtOrAfter(*m_trace, t - kWindowMs, timeOf);
    const int to = firstIndexAfter(*m_trace, t, timeOf);
    QList<SessionVideoHeartRateTracePoint> points;
    for (int i = from; i < to; ++i) {
        const SessionVideoHeartRateTracePoint &p = (*m_trace)[i];
        // Compares with the last kept point, so a missing reading between two equal ones does not
        // start a new point: 90, 90, none, 90, 95 leaves 90 and 95. Each returned point has a bpm,
        // which drawValues needs when it dereferences it.
        if (!p.bpm || (!points.isEmpty() && points.last().bpm == p.bpm))
            continue;
        points.append(p);
    }
    return points;
}

std::optional<int> HeartRateGraphOverlayPainter::peakBpm(qint64 t, std::optional<int> current) const
{
    const int after = firstIndexAfter(*m_trace, t, [](const SessionVideoHeartRateTracePoint &p) { return p.elapsedMs; });
    // The index after t is also the number of samples up to t, so the entry before it holds the
    // peak so far. Before the first sample there is no entry to read.
    const std::optional<int> running = after > 0 ? m_runningPeaks[size_t(after - 1)] : std::nullopt;
    // The frame's own reading can be higher than any sample up to t: a running peak of 150 with a
    // current 152 gives 152.
    if (running && current)
        return std::max(*running, *current);
    return running ? running : current;
}

OverlayBpmRange HeartRateGraphOverlayPainter::bpmRange(
    const QList<SessionVideoHeartRateTracePoint> &points, std::optional<int> current, std::optional<int> peak)
{
    // The peak counts only when there is no current reading, so an old maximum outside the window
    // does not stretch the axis. With no data at all, 90 and 130 lead to an axis from 80 to 140.
    double low = current ? *current : peak ? *peak : 90;
    double high = current ? *current : peak ? *peak : 130;
    for (const SessionVideoHeartRateTracePoint &p : points)
        if (p.bpm)
            low = std::min(low, double(*p.bpm)), high = std::max(high, double(*p.bpm));
    // Adds at least 10 bpm of margin and rounds outwards to tens: readings from 128 to 151 give
    // 110 to 170. The axis does not start below 40.
    int lo = std::max(int(std::floor((low - 10) / 10) * 10), 40);
    int hi = int(std::ceil((high + 10) / 10) * 10);
    // A short span is widened around its middle so small changes do not fill the graph: 72 alone
    // gives 60 to 90, then 55 to 95. The floor of 40 can still keep it shorter, as with 45 alone,
    // which ends at 40 to 70.
    if (hi - lo < 40) {
        const int mid = int(std::lround((lo + hi) / 2.0));
        lo = std::max(mid - 20, 40);
        hi = mid + 20;
    }
    return {lo, hi};
}

QString HeartRateGraphOverlayPainter::compactPeakLabel() const
{
    QString label = m_peakHeartRateLabel.trimmed();
    if (label.isEmpty())
        return label;
    QStringList abbreviations;
    for (const QString &a : {m_heartRateShort.trimmed(), QStringLiteral("HR"), QStringLiteral("H.R."), QStringLiteral("HF"),
             QStringLiteral("FC")})
        if (!a.isEmpty() && !abbreviations.contains(a))
            abbreviations.append(a);
    for (const QString &a : abbreviations) {
        // Matches the abbreviation only as a whole word between spaces, hyphens, slashes or the
        // ends of the label. The lookahead leaves the following separator in place, so it can also
        // open the next match. Escaping keeps the dots of "H.R." literal.
        const QRegularExpression word(QStringLiteral("(^|[\\s\\-/])") + QRegularExpression::escape(a) +
                                          QStringLiteral("(?=$|[\\s\\-/])"),
            QRegularExpression::CaseInsensitiveOption);
        label.replace(word, QStringLiteral("\\1"));
    }
    // Removing a word leaves its separators behind: "HR-Peak" becomes "-Peak" and then "Peak",
    // while "Max HR bpm" needs its double space collapsed below. A label made only of
    // abbreviations ends up empty, and drawValues then leaves the caption out.
    label.remove(QRegularExpression(QStringLiteral("^[\\s\\-/]+|[\\s\\-/]+$")));
    label.replace(QRegularExpression(QStringLiteral("\\s{2,}")), QStringLiteral(" "));
    return label;
}

void HeartRateGraphOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect r = context.rectOf(widget);
    // Written as a negated comparison so that a NaN size is rejected too.
    if (!(r.width > 0) || !(r.height > 0))
        return;
    context.fillBackground(r, widget.background, 0.035 * std::min(r.width, r.height));
    if (widget.heartRateConfig.mode == HeartRateOverlayMode::mini)
        return;
    const double unit = context.scaleBasis() * context.heartRateGraphScale(r);
    const double headerBottom = r.top + 0.3 * r.height;
    QPainter &painter = context.painter();
    painter.save();
    const QColor grid = QColor::fromRgba(kHeartRateGridColour);
    painter.setPen(QPen(grid, 0.0008 * unit));
    painter.drawLine(QPointF(r.left, headerBottom), QPointF(r.right(), headerBottom));
    painter.setPen(QPen(grid, 0.0006 * unit));
    painter.drawLine(QPointF(r.left + r.width / 2, r.top), QPointF(r.left + r.width / 2, headerBottom));
    painter.setPen(QPen(grid, 0.00055 * unit));
    const QRectF g = heartRateGraphRect(r);
    // Six lines bound five bands. The axis numbers in drawValues use the same steps, so the two
    // loops must change together.
    for (int i = 0; i <= 5; ++i)
        painter.drawLine(QPointF(g.left(), g.top() + i * g.height() / 5), QPointF(g.right(), g.top() + i * g.height() / 5));
    // Twelve columns over the four-minute window make each one 20 seconds wide.
    for (int i = 0; i <= 12; ++i)
        painter.drawLine(QPointF(g.left() + i * g.width() / 12, g.top()), QPointF(g.left() + i * g.width() / 12, g.bottom()));
    painter.restore();
}

void HeartRateGraphOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayRect r = context.rectOf(widget);
    if (!(r.width > 0) || !(r.height > 0))
        return;
    const std::optional<int> current = frame.heartRateBpm;
    const QString currentText = current ? QString::number(*current) : kOverlayUnknownValue;
    OverlayTextOptions centred;
    centred.center = true;
    centred.middle = true;
    QPainter &painter = context.painter();
    const double basis = context.scaleBasis();
    if (widget.heartRateConfig.mode == HeartRateOverlayMode::mini) {
        const QSizeF f = context.referenceFrame();
        const OverlayRect formula = formulaHeartRateGraphRect(f.width(), f.height());
        // The size is relative to half the width and 0.3 of the height of the formula rectangle,
        // and the tighter side wins. Against 400 by 200, an element of 300 by 60 gives min(1.5, 1)
        // = 1.
        const double sm = formula.width > 0 && formula.height > 0
                              ? std::min(r.width / (0.5 * formula.width), r.height / (0.3 * formula.height))
                              : 1.0;
        const double midY = r.top + r.height / 2;
        context.touchedAnywhere();
        heartRateDrawHeart(painter, QPointF(r.left + 0.13 * r.width, midY), 0.36 * r.height);
        context.drawValue(currentText, QPointF(r.left + 0.56 * r.width, midY), 0.0215 * basis * sm, centred);
        return;
    }
    const double unit = basis * context.heartRateGraphScale(r);
    // The time must come from the clock the trace's elapsedMs runs on, or the window would select
    // the wrong samples.
    const qint64 t = m_traceClock == OverlayTraceClock::video ? frame.videoMs : frame.emittedTelemetryMs;
    const QList<SessionVideoHeartRateTracePoint> points = visiblePoints(t);
    const std::optional<int> peak = peakBpm(t, current);
    const OverlayBpmRange range = bpmRange(points, current, peak);

    const double yh = r.top + 0.15 * r.height;
    const QPointF heart(r.left + 0.065 * r.width, yh);
    const double heartSize = 0.066 * r.height;
    // Encloses the heart's limits plus 3 units on each side for soft edges. For a size of 10 it
    // spans 14 to either side, 12 up and 10 down.
    const QRectF heartReach(
        heart.x() - 1.1 * heartSize - 3, heart.y() - 0.9 * heartSize - 3, 2.2 * heartSize + 6, 1.6 * heartSize + 6);
    context.touched(heartReach);
    m_heartMemo.paint(painter, heartReach, {heart.x(), heart.y(), heartSize}, [&] { heartRateDrawHeart(painter, heart, heartSize); });
    context.drawValue(currentText, QPointF(r.left + 0.28 * r.width, yh), 0.0215 * unit, centred);
    const QString peakLabel = compactPeakLabel().toUpper();
    const QString peakText = peak ? QString::number(*peak) : kOverlayUnknownValue;
    const double peakSize = 0.0205 * unit;
    if (!peakLabel.isEmpty()) {
        OverlayTextOptions options;
        options.middle = true;
        // the caption ends a gap before the centred peak value, shrinking when it is longer
        const double room = 0.25 * r.width - context.measure(peakText, peakSize) / 2 - 0.3 * peakSize;
        double labelSize = 0.0094 * unit;
        const double labelWidth = context.measureLabel(peakLabel, labelSize);
        // The caption starts at 0.55 of the width and the peak is centred at 0.8, hence the 0.25
        // in the room. A caption of 158 in a room of 79 is halved; with no room left the size
        // becomes 0 and it is not drawn.
        if (labelWidth > room && labelWidth > 0)
            labelSize *= std::max(0.0, room) / labelWidth;
        if (labelSize > 0)
            context.drawLabel(peakLabel, QPointF(r.left + 0.55 * r.width, yh + 0.01 * r.height), labelSize, options);
    }
    context.drawValue(peakText, QPointF(r.left + 0.8 * r.width, yh), peakSize, centred);

    const QRectF g = heartRateGraphRect(r);
    OverlayTextOptions axis;
    axis.middle = true;
    axis.alpha = 0.7;
    axis.color = QColor::fromRgba(overlay_colors::kCaption);
    for (int i = 0; i <= 5; ++i) {
        // Subtracting from the top makes the first and last numbers exactly the range's ends: 110
        // to 170 gives 170, 158, 146, 134, 122, 110.
        const int value = range.high - int(std::lround((range.high - range.low) * i / 5.0));
        context.drawValue(QString::number(value), QPointF(g.left() - 0.07 * g.width(), g.top() + i * g.height() / 5),
            0.0055 * unit, axis);
    }

    const qint64 t0 = t - kWindowMs;
    // The newest time lies on the right edge, so a sample 60 seconds old sits at 0.75 of the
    // width. Clamping keeps points inside the grid, and the minimum divisor of 1 prevents a
    // division by zero.
    const auto place = [&](qint64 time, int bpm) {
        const double x = g.left() + std::clamp(double(time - t0) / kWindowMs, 0.0, 1.0) * g.width();
        const double y = g.bottom() - std::clamp(double(bpm - range.low) / std::max(range.high - range.low, 1), 0.0, 1.0) * g.height();
        return QPointF(x, y);
    };
    QList<QPointF> placed;
    placed.reserve(points.size() + 1);
    for (const SessionVideoHeartRateTracePoint &p : points)
        placed.append(place(p.elapsedMs, *p.bpm));
    // Must be appended last: it carries the line to the right edge, and the dot below is drawn at
    // the last point.
    if (current)
        placed.append(place(t, *current));
    if (placed.isEmpty())
        return;
    const double b = 0.0015 * unit;
    const QPainterPath trace = heartRateSmoothedPath(placed);
    // The control points' rectangle contains the whole curve without solving for its extremes. The
    // margin is twice the half-width of the stroke.
    context.touched(trace.controlPointRect().adjusted(-b, -b, b, b));
    const double dot = std::max(0.0038 * unit, b);
    context.touched(QRectF(placed.last().x() - dot, placed.last().y() - dot, 2 * dot, 2 * dot));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(trace,
        QPen(QColor::fromRgba(overlay_colors::kRed), b, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without a current reading the line ends at its last change and gets no dot.
    if (current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(overlay_colors::kRed));
        painter.drawEllipse(placed.last(), 0.0038 * unit, 0.0038 * unit);
        painter.setBrush(QColor::fromRgba(overlay_colors::kText));
        painter.drawEllipse(placed.last(), b, b);
    }
    painter.restore();
}

} // namespace quintrel
