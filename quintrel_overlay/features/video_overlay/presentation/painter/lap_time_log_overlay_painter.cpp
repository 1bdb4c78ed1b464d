#include "quintrel_overlay/features/video_overlay/presentation/painter/lap_time_log_overlay_painter.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <array>

namespace quintrel {

namespace {

int lapLogRowCount(const LapTimeLogOverlayConfig &config)
{
    return std::clamp(config.visibleLapCount, 1, LapTimeLogOverlayConfig::kMaxVisibleLapCount);
}

// From one line's middle to the next, in font sizes.
constexpr double kSessionBestLineStep = 1.2;
// The least gap between two column captions, in font sizes.
constexpr double kLapLogCaptionGap = 1.5;
// The accent bar across the element's top, in reference heights.
constexpr double kLapLogAccentHeight = 0.014;

double lapLogTitleTop(const LapTimeLogOverlayConfig &config) { return config.showTitle ? 0.1 : 0.0; }

// A rectangle whose top corners are rounded and bottom corners square.
QPainterPath lapLogTopRounded(const QRectF &rect, double radius)
{
    const double r = std::max(0.0, std::min({radius, rect.width() / 2, rect.height()}));
    QPainterPath path;
    path.moveTo(rect.left(), rect.bottom());
    path.lineTo(rect.left(), rect.top() + r);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
    path.lineTo(rect.right() - r, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(rect.right(), rect.bottom());
    path.closeSubpath();
    return path;
}

struct LapLogLayout {
    OverlayRect element;
    OverlayRect reference;
    double H = 0;
    double t0 = 0;
    int rows = 1;

    QRectF band(double top, double height) const
    {
        return QRectF(element.left, element.top + top * H, element.width, height * H);
    }
    QRectF titleBand() const { return band(0, 0.1); }
    QRectF sessionBest() const { return band(t0, 0.14); }
    QRectF header() const { return band(t0 + 0.14, 0.1); }
    QRectF row(int i) const { return band(t0 + 0.24 + i * 0.095, 0.095); }
    double lapX() const { return element.left + 0.055 * element.width; }
    double timeX() const { return element.left + 0.285 * element.width; }
    double deltaRightX() const { return element.right() - 0.055 * element.width; }
};

LapLogLayout lapLogLayoutOf(const OverlayRect &rect, const LapTimeLogOverlayConfig &config)
{
    LapLogLayout layout;
    layout.element = rect;
    layout.reference = LapTimeLogOverlayPainter::referenceRectOf(rect, config);
    layout.H = layout.reference.height;
    layout.t0 = lapLogTitleTop(config);
    layout.rows = lapLogRowCount(config);
    return layout;
}

// The size, at most the given one, at which the texts of the three columns (widthsAt(size)
// gives their widths) fit: the lap text ends a gap before the time column and the time text a
// gap before the delta. Small text does not scale in proportion, so the fit is measured again.
template <typename WidthsAt>
double lapLogColumnsFit(const LapLogLayout &layout, double size, double gapFraction, WidthsAt &&widthsAt)
{
    for (int attempt = 0; attempt < 4 && size > 0; ++attempt) {
        const auto [lapWidth, timeWidth, deltaWidth] = widthsAt(size);
        const double gap = gapFraction * size;
        double k = 1.0;
        const auto limit = [&k](double room, double needed) {
            if (needed > 0 && needed > room)
                k = std::min(k, std::max(0.0, room) / needed);
        };
        limit(layout.timeX() - layout.lapX(), lapWidth + gap);
        limit(layout.deltaRightX() - layout.timeX(), timeWidth + (deltaWidth > 0 ? gap + deltaWidth : 0.0));
        if (k >= 1.0)
            break;
        size *= std::min(k, 0.99);
    }
    return size;
}

} // namespace

OverlayRect LapTimeLogOverlayPainter::referenceRectOf(const OverlayRect &rect, const LapTimeLogOverlayConfig &config)
{
    const double factor = 0.14 + lapLogTitleTop(config) + 0.1 + lapLogRowCount(config) * 0.095;
    return {rect.left, rect.top, rect.width, rect.height / factor};
}

void LapTimeLogOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    const LapLogLayout layout = lapLogLayoutOf(rect, widget.lapTimeLogConfig);
    const double radius = 0.035 * std::min(layout.reference.width, layout.reference.height);
    context.fillBackground(rect, widget.background, radius);
    if (!widget.background.visible)
        return;
    const double s = context.lapTimeLogScale(layout.reference);
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (widget.lapTimeLogConfig.showTitle)
        painter.fillPath(lapLogTopRounded(layout.titleBand(), radius), QColor::fromRgba(0xE60A0D10));
    painter.fillPath(lapLogTopRounded(layout.band(0, kLapLogAccentHeight), radius), QColor::fromRgba(overlay_colors::kAccent));
    const QRectF best = layout.sessionBest();
    painter.fillRect(best, QColor::fromRgba(0x242DD4BF));
    const double inset = 0.009 * layout.H;
    painter.fillRect(best.adjusted(inset, inset, -inset, -inset), QColor::fromRgba(0x142DD4BF));
    painter.fillRect(layout.header(), QColor::fromRgba(0xE60A0D10));
    for (int i = 0; i < layout.rows; ++i)
        painter.fillRect(layout.row(i), QColor::fromRgba(i % 2 == 0 ? 0xCC0A0D10 : 0xCC11161B));
    painter.setPen(QPen(QColor::fromRgba(0x26E8EDF2), 0.0006 * context.scaleBasis() * s));
    const double y = layout.header().bottom();
    painter.drawLine(QPointF(rect.left, y), QPointF(rect.right(), y));
    painter.restore();
}

SessionBestLabelFit fitSessionBestLabel(const QString &label, double fontSize, double room,
                                       const std::function<double(const QString &, double)> &widthOf, double twoLineSize)
{
    if (label.isEmpty() || widthOf(label, fontSize) <= room)
        return {label, fontSize};
    if (!(room > 0))
        return {label, fontSize * kSessionBestLabelMinShrink};
    const double shrink = room / widthOf(label, fontSize);
    if (shrink >= kSessionBestLabelMinShrink)
        return {label, fontSize * shrink};
    const double smallest = fontSize * kSessionBestLabelMinShrink;
    // Two lines: the break between words that leaves the wider line narrowest.
    const QStringList words = label.simplified().split(QLatin1Char(' '));
    SessionBestLabelFit twoLines;
    double narrowest = 0;
    for (qsizetype cut = 1; cut < words.size(); ++cut) {
        const QString first = words.mid(0, cut).join(QLatin1Char(' '));
        const QString second = words.mid(cut).join(QLatin1Char(' '));
        const double wider = std::max(widthOf(first, fontSize), widthOf(second, fontSize));
        if (cut == 1 || wider < narrowest) {
            narrowest = wider;
            twoLines = {first, std::min({fontSize, twoLineSize, fontSize * room / wider}), second};
        }
    }
    if (twoLines.fontSize >= smallest)
        return twoLines;
    const QString ellipsis = QStringLiteral("\u2026");
    // Longest start that fits with the ellipsis, cut between whole characters.
    QString kept = label.trimmed();
    while (!kept.isEmpty() && widthOf(kept + ellipsis, smallest) > room) {
        kept.chop(1);
        if (!kept.isEmpty() && kept.back().isLowSurrogate())
            kept.chop(1);
    }
    return {kept.trimmed() + ellipsis, smallest};
}

void LapTimeLogOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    const LapLogLayout layout = lapLogLayoutOf(rect, widget.lapTimeLogConfig);
    const double unit = context.scaleBasis() * context.lapTimeLogScale(layout.reference);
    OverlayTextOptions base;
    base.middle = true;
    base.outlined = !widget.background.visible;

    if (widget.lapTimeLogConfig.showTitle && !m_title.isEmpty()) {
        OverlayTextOptions options = base;
        options.center = true;
        options.color = QColor::fromRgba(overlay_colors::kText);
        context.drawLabel(m_title.toUpper(), QPointF(rect.left + rect.width / 2, layout.titleBand().center().y()),
            0.011 * unit, options);
    }

    QString bestLabel = OverlayPaintContext::metricLabel(frame.sessionBestLapMetric).toUpper();
    const QString bestValue = OverlayPaintContext::metricValueOf(frame.sessionBestLapMetric);
    const double a = 0.011 * unit, b = 0.02 * unit;
    const double labelLeft = rect.left + 0.03 * rect.width;
    const double valueWidth = context.measure(bestValue, b);
    // A gap of at least a narrow space of the value, or the label reads as part of the time.
    const double bestGap = std::max(0.01 * rect.width, 0.35 * b);
    const double room = layout.deltaRightX() - valueWidth - labelLeft - bestGap;
    // A label too wide for its room keeps every word: it shrinks, and past a limit it is cut
    // short with an ellipsis. Keeping one word loses the meaning in languages whose last word
    // is not the one that says "best".
    // Two lines of the label, with a little leading, stay inside the band and clear of the
    // accent bar drawn over its top when there is no title.
    const QRectF bestBand = widget.lapTimeLogConfig.showTitle
        ? layout.sessionBest()
        : layout.sessionBest().adjusted(0, kLapLogAccentHeight * layout.H, 0, 0);
    const double twoLineSize = bestBand.height() / (2 * kSessionBestLineStep + 0.3);
    const SessionBestLabelFit fit = fitSessionBestLabel(
        bestLabel, a, room, [&context](const QString &text, double size) { return context.measureLabel(text, size); },
        twoLineSize);
    bestLabel = fit.text;
    const double labelSize = fit.fontSize;
    const double available = std::max(0.0, layout.deltaRightX() - labelLeft);
    const double labelWidth = std::max(context.measureLabel(bestLabel, labelSize),
        fit.secondLine.isEmpty() ? 0.0 : context.measureLabel(fit.secondLine, labelSize));
    const double needed = labelWidth + bestGap + valueWidth;
    const double k = needed > 0 && needed > available ? std::clamp(available / needed, 0.0, 1.0) : 1.0;
    const double bestY = layout.sessionBest().center().y();
    OverlayTextOptions bestLabelOptions = base;
    bestLabelOptions.color = QColor::fromRgba(overlay_colors::kAccent);
    if (fit.secondLine.isEmpty()) {
        context.drawLabel(bestLabel, QPointF(labelLeft, bestY), labelSize * k, bestLabelOptions);
    } else {
        const double step = kSessionBestLineStep * labelSize * k;
        const double middle = bestBand.center().y();
        context.drawLabel(bestLabel, QPointF(labelLeft, middle - step / 2), labelSize * k, bestLabelOptions);
        context.drawLabel(fit.secondLine, QPointF(labelLeft, middle + step / 2), labelSize * k, bestLabelOptions);
    }
    OverlayTextOptions right = base;
    right.right = true;
    context.drawValue(bestValue, QPointF(layout.deltaRightX(), bestY), b * k, right);

    // The three column captions shrink together until each clears the next column by a gap;
    // the lap time and delta captions share the room between the time column and the right edge.
    // The gap is wide enough that two captions of several words never read as one phrase.
    const double headerY = layout.header().center().y();
    const double headerSize = 0.0105 * unit;
    const QString lapCaption = OverlayPaintContext::metricLabel(frame.lapMetric).toUpper();
    const QString timeCaption = OverlayPaintContext::metricLabel(frame.lapTimeMetric).toUpper();
    const QString deltaCaption = OverlayPaintContext::metricLabel(frame.deltaMetric).toUpper();
    const double headerFit = lapLogColumnsFit(layout, headerSize, kLapLogCaptionGap, [&](double size) {
        return std::array {context.measureLabel(lapCaption, size), context.measureLabel(timeCaption, size),
            context.measureLabel(deltaCaption, size)};
    });
    context.drawLabel(lapCaption, QPointF(layout.lapX(), headerY), headerFit, base);
    context.drawLabel(timeCaption, QPointF(layout.timeX(), headerY), headerFit, base);
    context.drawLabel(deltaCaption, QPointF(layout.deltaRightX(), headerY), headerFit, right);

    const double c = 0.0135 * unit;
    const auto drawRow = [&](int i, const QString &lap, const std::optional<QString> &time, const std::optional<QString> &delta) {
        const double y = layout.row(i).center().y();
        // a row too wide for its columns (a lap time past the hour) shrinks as a whole
        const double size = lapLogColumnsFit(layout, c, 0.4, [&](double at) {
            return std::array {context.measure(lap, at), time ? context.measure(*time, at) : 0.0,
                delta ? context.measure(*delta, at) : 0.0};
        });
        context.drawValue(lap, QPointF(layout.lapX(), y), size, base);
        if (time)
            context.drawValue(*time, QPointF(layout.timeX(), y), size, base);
        if (delta) {
            OverlayTextOptions options = right;
            options.color = OverlayPaintContext::deltaColor(*delta);
            context.drawValue(*delta, QPointF(layout.deltaRightX(), y), size, options);
        }
    };
    const QString lapValue = OverlayPaintContext::metricValueOf(frame.lapMetric);
    if (frame.lapIsTimed)
        drawRow(0, lapValue, OverlayPaintContext::metricValueOf(frame.lapTimeMetric),
            OverlayPaintContext::metricValueOf(frame.deltaMetric));
    else
        drawRow(0, lapValue, std::nullopt, std::nullopt);
    for (int j = 1; j < layout.rows && j - 1 < frame.lapLog.size(); ++j) {
        const SessionVideoLapLogEntry &entry = frame.lapLog[j - 1];
        drawRow(j, entry.lap, entry.time, entry.delta);
    }
}

} // namespace quintrel
