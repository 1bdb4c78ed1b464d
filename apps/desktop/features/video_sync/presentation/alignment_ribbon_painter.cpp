/*
 * Draws the ribbon around one mapping: a session time t stands at x = (t - cursorMs) / zoom +
 * width / 2, and the sampled curves run it backwards to find the time under a pixel. paint() goes
 * through the private helpers, which keep nothing between calls. Speed, revs, level and pitch are
 * sampled at every second pixel, so the number of lookups follows the width and not the length of
 * the data. Vertical positions are fixed constants, while the label font grows with labelScale.
 */
#include "apps/desktop/features/video_sync/presentation/alignment_ribbon_painter.h"

#include "quintrel_core/platform/number_text.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextOption>

#include <algorithm>
#include <cmath>

namespace quintrel {
namespace {

// The strips cover 0 to 42, 48 to 106 and 112 to 170, so the last one ends exactly at
// canvasHeight. The envelope (83 plus or minus 17) and the pitch curve (66 plus 34) share the band
// from 66 to 100, and the traces use 129 to 165. Moving one strip means moving the constants drawn
// inside it too.
constexpr double kRibbonRulerTop = 0;
constexpr double kRibbonRulerHeight = 42;
constexpr double kRibbonMediaTop = 48;
constexpr double kRibbonTelemetryTop = 112;
constexpr double kRibbonStripHeight = 58;
constexpr double kRibbonEnvelopeMid = 83;
constexpr double kRibbonEnvelopeHalf = 17;
constexpr double kRibbonTraceTop = 129;
constexpr double kRibbonTraceSpan = 36;
constexpr double kRibbonPitchTop = 66;
constexpr double kRibbonPitchSpan = 34;
constexpr double kRibbonPitchLowHz = 55;
constexpr double kRibbonPitchHighHz = 1100;

// The caller's family comes first, then common system faces, then the shipped ones, so a later
// face only fills in glyphs the earlier ones lack.
QFont ribbonLabelFont(const QString &family, double scale)
{
    QFont font;
    QStringList families;
    if (!family.isEmpty())
        families << family;
    families << QStringLiteral("Arial") << QStringLiteral("Helvetica Neue") << QStringLiteral("Noto Sans")
             << QStringLiteral("sans-serif");
    // Labels in any language: the shipped faces draw the scripts a machine's own faces lack.
    ensureShippedFontsRegistered();
    families << kShippedArabicFamily << kShippedThaiFamily << kShippedCjkFamily;
    font.setFamilies(families);
    // Qt refuses a pixel size of zero or less, so a tiny scale still gives 1; scale 1.25 gives 10.
    font.setPixelSize(std::max(1, int(std::lround(8 * scale))));
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return font;
}

QColor withOpacity(QColor color, double opacity)
{
    // Multiplies the alpha the colour already has instead of replacing it: 0.5 at opacity 0.25
    // becomes 0.125.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace

QString sessionVideoAlignmentBandName(SessionVideoAlignmentBand band)
{
    switch (band) {
    case SessionVideoAlignmentBand::both:
        return QStringLiteral("both");
    case SessionVideoAlignmentBand::video:
        return QStringLiteral("video");
    case SessionVideoAlignmentBand::telemetry:
        return QStringLiteral("telemetry");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new band is not handled.
    return {};
}

QString sessionVideoAlignmentBandText(SessionVideoAlignmentBand band)
{
    return QStringLiteral("SessionVideoAlignmentBand.") + sessionVideoAlignmentBandName(band);
}

qint64 AlignmentRibbonPainter::rulerStepMs(double zoom)
{
    static constexpr qint64 steps[] = {1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000,
                                       900000, 1800000, 3600000};
    // Zoom is ms per pixel, so this is the time 56 px cover: zoom 8 needs 448 ms and gets the 1 s
    // step, zoom 100 needs 5600 ms and gets 10 s.
    const double target = 56 * zoom;
    for (const qint64 step : steps) {
        if (double(step) >= target)
            return step;
    }
    // Past the table the step grows in whole hours, rounded up: a target of 3,920,000 ms gives two
    // hours.
    return qint64(std::ceil(target / 3600000.0)) * 3600000;
}

QString AlignmentRibbonPainter::rulerLabel(qint64 ms)
{
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    // The sign is split off first so that the divisions and remainders below work on a positive
    // number: -10000 becomes "-" and 10 seconds, hence "-0:10".
    const qint64 a = std::llabs(ms);
    const qint64 totalSeconds = a / 1000;
    const qint64 seconds = totalSeconds % 60;
    if (a < 3600000)
        return sign + QString::number(totalSeconds / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
    return sign + QString::number(totalSeconds / 3600) + QLatin1Char(':')
        + QStringLiteral("%1").arg((totalSeconds / 60) % 60, 2, 10, QLatin1Char('0')) + QLatin1Char(':')
        + QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
}

std::optional<double> AlignmentRibbonPainter::pointValueAt(const std::vector<SessionVideoAlignmentPoint> &points,
                                                           qint64 timeMs)
{
    // The points must be sorted by time. Since a time past the last point is turned away here,
    // lower_bound below always finds an element and the iterator can be dereferenced.
    if (points.empty() || timeMs < points.front().timeMs || timeMs > points.back().timeMs)
        return std::nullopt;
    const auto it = std::lower_bound(points.begin(), points.end(), timeMs,
                                     [](const SessionVideoAlignmentPoint &p, qint64 t) { return p.timeMs < t; });
    // An exact hit skips the interpolation and takes the first point with that time.
    if (it->timeMs != timeMs && it != points.begin()) {
        const auto &before = *(it - 1);
        if (before.timeMs == it->timeMs)
            return it->value;
        // Between (1000, 10) and (2000, 20), time 1250 gives a fraction of 0.25 and the value
        // 12.5.
        const double f = double(timeMs - before.timeMs) / double(it->timeMs - before.timeMs);
        return before.value + (it->value - before.value) * f;
    }
    return it->value;
}

bool AlignmentRibbonPainter::clipEnvelopeUsable(const SessionVideoAlignmentAudioEnvelope *envelope, double zoom)
{
    // Columns are drawn two pixels apart, so zoom * 2 is the time one column covers, and it may
    // span at most four bins. With bins of 10 ms the clip envelope serves up to zoom 20; beyond
    // that mediaLevelAt uses the overview.
    return envelope && !envelope->isEmpty() && zoom * 2 <= double(envelope->binMs()) * 4;
}

std::optional<double> AlignmentRibbonPainter::mediaLevelAt(qint64 positionMs) const
{
    if (clipEnvelopeUsable(clipEnvelope.get(), zoom)) {
        const qint64 bin = (positionMs - clipEnvelope->startMs()) / clipEnvelope->binMs();
        // A position outside the clip does not end the search; it falls through to the overview
        // envelope, so the two can meet in one strip.
        if (bin >= 0 && bin < clipEnvelope->count())
            return clipEnvelope->levels()[size_t(bin)] / clipEnvelope->maxAmplitude();
    }
    if (overviewEnvelope && !overviewEnvelope->isEmpty()) {
        const auto &levels = overviewEnvelope->levels();
        const qint64 bin = (positionMs - overviewEnvelope->startMs()) / overviewEnvelope->binMs();
        // A column takes the loudest of the bins it covers, so a short peak stays visible when
        // zoomed out: zoom 100 with bins of 50 ms covers 4 bins. When zoomed in it is still at
        // least one bin.
        const qint64 span = std::max<qint64>(1, qint64(zoom * 2 / overviewEnvelope->binMs()));
        const qint64 from = std::max<qint64>(bin, 0);
        const qint64 to = std::min<qint64>(overviewEnvelope->count(), bin + span);
        // Both ends were cut to the stored bins, so a position off the recording leaves an empty
        // range. It must not reach max_element, whose result is dereferenced.
        if (from < to) {
            const float largest = *std::max_element(levels.begin() + from, levels.begin() + to);
            return largest / overviewEnvelope->maxAmplitude();
        }
    }
    return std::nullopt;
}

// Later calls paint over earlier ones, so the order matters: backgrounds, then content, then
// names, and the centre line last so that nothing covers it. The save and restore pair hands the
// painter back with the caller's pen, brush, font and render hints.
void AlignmentRibbonPainter::paint(QPainter &painter, QSizeF size) const
{
    const double width = size.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintStripBackground(painter, width, kRibbonRulerTop, kRibbonRulerHeight, SessionVideoAlignmentBand::both);
    paintStripBackground(painter, width, kRibbonMediaTop, kRibbonStripHeight, SessionVideoAlignmentBand::video);
    paintStripBackground(painter, width, kRibbonTelemetryTop, kRibbonStripHeight, SessionVideoAlignmentBand::telemetry);
    paintBothStrip(painter, width);
    paintVideoStrip(painter, width);
    paintTelemetryStrip(painter, width);

    paintStripLabel(painter, labels.ruler, width, kRibbonRulerTop);
    paintStripLabel(painter, labels.media + QStringLiteral(" · ") + labels.clipAudio, width, kRibbonMediaTop);
    paintStripLabel(painter, labels.telemetry + QStringLiteral(" · ") + labels.speed, width, kRibbonTelemetryTop);
    // The same condition that lets paintVideoStrip draw the pitch curve, so the revs name shows
    // only where the clip envelope offers pitch.
    if (clipEnvelopeUsable(clipEnvelope.get(), zoom) && clipEnvelope->hasPitch())
        paintLabelAtEnd(painter, labels.revs, width, kRibbonMediaTop, colors.revs);
    if (revsPoints && !revsPoints->empty())
        paintLabelAtEnd(painter, labels.revs, width, kRibbonTelemetryTop, colors.revs);

    const double cx = width / 2;
    painter.setPen(QPen(colors.active, 1.5));
    painter.drawLine(QPointF(cx, 0), QPointF(cx, size.height()));
    QPainterPath triangle;
    triangle.moveTo(cx - 4, 0);
    triangle.lineTo(cx + 4, 0);
    triangle.lineTo(cx, 5);
    triangle.closeSubpath();
    painter.fillPath(triangle, colors.active);
    painter.restore();
}

void AlignmentRibbonPainter::paintStripBackground(QPainter &painter, double width, double top, double height,
                                                  SessionVideoAlignmentBand band) const
{
    const QRectF rect(0, top, width, height);
    QPainterPath path;
    path.addRoundedRect(rect, 8, 8);
    painter.fillPath(path, colors.stripFill);
    // An empty highlightedBand equals no band, so then no strip is highlighted.
    const bool highlighted = highlightedBand == band;
    if (highlighted)
        painter.fillPath(path, withOpacity(colors.active, 0.07));
    const double stroke = highlighted ? 1.5 : 1.0;
    painter.setPen(QPen(highlighted ? colors.active : colors.stripBorder, stroke));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the outline moves inwards by half its width; otherwise the
    // outer half would spill over the strip's edge.
    painter.drawRoundedRect(rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), 8, 8);
}

void AlignmentRibbonPainter::paintBothStrip(QPainter &painter, double width) const
{
    const double cx = width / 2;
    const qint64 step = rulerStepMs(zoom);
    const QFont font = ribbonLabelFont(labelFontFamily, labelScale);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    // Starts on the whole step at or before the left edge, so ticks stay on round times while the
    // cursor moves. With cursor 0, width 800 and zoom 8 the edge is -3200 ms, the start is -4000,
    // and the first visible tick, -3000, stands at x = 25.
    const qint64 first = qint64(std::floor((cursorMs - cx * zoom) / double(step))) * step;
    for (qint64 t = first;; t += step) {
        const double x = (t - cursorMs) / zoom + cx;
        if (x > width)
            break;
        if (x < 0)
            continue;
        painter.setPen(QPen(colors.tick, 1));
        painter.drawLine(QPointF(x, 30), QPointF(x, 34));
        // Signed times read left to right in a right-to-left page too ("-0:01", not "0:01-").
        const QString text = QChar(0x2066) + rulerLabel(t) + QChar(0x2069);
        const double textWidth = metrics.horizontalAdvance(text);
        double left = x - textWidth / 2;
        // The right limit is applied before the left one, so text wider than the strip starts at 0
        // and loses its end rather than its beginning.
        left = std::min(left, width - textWidth);
        left = std::max(left, 0.0);
        painter.setPen(colors.label);
        painter.drawText(QPointF(left, 18 + metrics.ascent()), text);
    }
    painter.setPen(QPen(colors.trace, 2));
    for (const int lap : lapStartsMs) {
        const double x = (lap - cursorMs) / zoom + cx;
        if (x >= 0 && x <= width)
            painter.drawLine(QPointF(x, 17), QPointF(x, 38));
    }
}

void AlignmentRibbonPainter::paintVideoStrip(QPainter &painter, double width) const
{
    const double cx = width / 2;
    const bool clipUsable = clipEnvelopeUsable(clipEnvelope.get(), zoom);
    const bool overviewUsable = overviewEnvelope && !overviewEnvelope->isEmpty();
    // The media position under the centre line. The cursor is widened first so that the sum runs
    // in 64 bits and cannot overflow an int. A cursor at 10000 with offset 2500 and no rebase
    // reads the media at 12500.
    const qint64 mediaAtCentre = qint64(cursorMs) + offsetMs + sourceRebaseMs;
    if (clipUsable || overviewUsable) {
        painter.setPen(QPen(colors.bar, 1.6));
        // The 1.6 px pen on a 2 px pitch leaves a thin gap between bars. This pitch is also the 2
        // in clipEnvelopeUsable and mediaLevelAt, so the three must change together.
        for (int x = 2; x <= width - 2; x += 2) {
            const qint64 p = mediaAtCentre + roundHalfAwayFromZero((x - cx) * zoom);
            const auto level = mediaLevelAt(p);
            // No level means no sound data for this time, which stays blank; a silent position
            // still gets a bar 1.5 px tall from the minimum below.
            if (!level)
                continue;
            const double half = std::max(*level * kRibbonEnvelopeHalf, 0.75);
            painter.drawLine(QPointF(x, kRibbonEnvelopeMid - half), QPointF(x, kRibbonEnvelopeMid + half));
        }
        if (clipUsable && clipEnvelope->hasPitch()) {
            const auto &pitch = clipEnvelope->pitch();
            // Pitch is placed on a logarithmic scale, so equal ratios take equal heights: an
            // octave is about 7.9 px anywhere in the band, with 55 Hz at y = 100 and 1100 Hz at y
            // = 66.
            const double logLow = std::log(kRibbonPitchLowHz);
            const double logRange = std::log(kRibbonPitchHighHz) - logLow;
            QPainterPath path;
            // Tells whether the previous column had a point. A gap clears it, so the next point
            // starts a new piece instead of being joined across the gap.
            bool open = false;
            for (int x = 2; x <= width - 2; x += 2) {
                const qint64 p = mediaAtCentre + roundHalfAwayFromZero((x - cx) * zoom);
                const qint64 bin = (p - clipEnvelope->startMs()) / clipEnvelope->binMs();
                // The pitch list is checked against its own size as well as the level count. The
                // negated comparison skips zero and NaN alike, which keeps both out of the
                // logarithm.
                if (bin < 0 || bin >= clipEnvelope->count() || bin >= qint64(pitch.size()) || !(pitch[size_t(bin)] > 0)) {
                    open = false;
                    continue;
                }
                const double f = std::clamp(double(pitch[size_t(bin)]), kRibbonPitchLowHz, kRibbonPitchHighHz);
                const double y = kRibbonPitchTop + kRibbonPitchSpan * (1 - (std::log(f) - logLow) / logRange);
                if (open)
                    path.lineTo(x, y);
                else
                    path.moveTo(x, y);
                open = true;
            }
            painter.strokePath(path, QPen(colors.revs, 1.8));
        }
    } else {
        // With neither envelope a faint flat line holds the place of the bars.
        painter.setPen(QPen(withOpacity(colors.bar, 0.25), 1));
        painter.drawLine(QPointF(4, kRibbonEnvelopeMid), QPointF(width - 4, kRibbonEnvelopeMid));
    }

    if (autoOffsetMs) {
        for (const int slate : slateTimesMs) {
            // A slate lies at slate + autoOffsetMs in the media, and taking off the current offset
            // turns that back into session time. When both offsets agree, these marks stand right
            // above those of the telemetry strip. With a slate at 5000, an automatic offset of 300
            // and a current one of 500, the mark stands at 4800, which is 25 px to the left at
            // zoom 8.
            const double x = (qint64(slate) + *autoOffsetMs - offsetMs - cursorMs) / zoom + cx;
            if (x < 0 || x > width)
                continue;
            painter.setPen(QPen(colors.slate, 2));
            painter.drawLine(QPointF(x, 65), QPointF(x, 101));
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors.slate);
            painter.drawEllipse(QPointF(x, 101), 2.5, 2.5);
            painter.setBrush(Qt::NoBrush);
        }
    }
}

void AlignmentRibbonPainter::paintTelemetryStrip(QPainter &painter, double width) const
{
    // Speed goes first, so the thinner revs line stays visible where they cross.
    if (speedPoints)
        paintTelemetryTrace(painter, width, *speedPoints, speedMax, colors.trace, 1.8);
    if (revsPoints && !revsPoints->empty())
        paintTelemetryTrace(painter, width, *revsPoints, revsMax, colors.revs, 1.4);
    const double cx = width / 2;
    for (const int slate : slateTimesMs) {
        // Slates are session times already, so no offset applies here and the marks stay put while
        // the video is shifted.
        const double x = (slate - cursorMs) / zoom + cx;
        if (x < 0 || x > width)
            continue;
        painter.setPen(QPen(colors.slate, 2));
        painter.drawLine(QPointF(x, kRibbonTraceTop), QPointF(x, kRibbonTraceTop + kRibbonTraceSpan));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.slate);
        painter.drawEllipse(QPointF(x, kRibbonTraceTop), 2.5, 2.5);
        painter.setBrush(Qt::NoBrush);
    }
}

void AlignmentRibbonPainter::paintTelemetryTrace(QPainter &painter, double width,
                                                 const std::vector<SessionVideoAlignmentPoint> &points, double maximum,
                                                 const QColor &color, double stroke) const
{
    if (points.empty())
        return;
    // Keeps the division below from meeting a zero or negative maximum.
    const double top = maximum <= 0 ? 1 : maximum;
    const double cx = width / 2;
    QPainterPath path;
    bool open = false;
    for (int x = 2; x <= width - 2; x += 2) {
        const qint64 t = cursorMs + roundHalfAwayFromZero((x - cx) * zoom);
        const auto value = pointValueAt(points, t);
        if (!value) {
            open = false;
            continue;
        }
        // With a maximum of 200, a value of 150 lands at 129 + 0.25 * 36 = 138. Values beyond the
        // range stick to the band's edge instead of leaving the strip.
        const double y = kRibbonTraceTop + (1 - std::clamp(*value / top, 0.0, 1.0)) * kRibbonTraceSpan;
        if (open)
            path.lineTo(x, y);
        else
            path.moveTo(x, y);
        open = true;
    }
    painter.strokePath(path, QPen(color, stroke));
}

void AlignmentRibbonPainter::paintStripLabel(QPainter &painter, const QString &text, double width, double top) const
{
    const QFont font = ribbonLabelFont(labelFontFamily, labelScale);
    const QFontMetricsF metrics(font);
    // The limit of 190 px is also the width of the rectangle below; the two must match, or the
    // text would be cut or drift from its corner.
    const QString shown = metrics.elidedText(text.toUpper(), Qt::ElideRight, 190);
    painter.setFont(font);
    painter.setPen(colors.label);
    // Time runs left to right in every language, but a strip's name stands where its page
    // starts reading: the right corner of a right-to-left page.
    const bool mirrored = direction == Qt::RightToLeft;
    // AlignAbsolute stops Qt from swapping left and right for right-to-left text; the side has
    // already been chosen here, and a second swap would undo it.
    QTextOption option((mirrored ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignTop);
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(QRectF(mirrored ? width - 6 - 190 : 6, top + 4, 190, metrics.height()), shown, option);
}

void AlignmentRibbonPainter::paintLabelAtEnd(QPainter &painter, const QString &text, double width, double top,
                                             const QColor &color) const
{
    const QFont font = ribbonLabelFont(labelFontFamily, labelScale);
    const QFontMetricsF metrics(font);
    // The room follows the ribbon's width, so a narrow ribbon shortens this label.
    const double most = width / 3;
    const QString shown = metrics.elidedText(text.toUpper(), Qt::ElideRight, most);
    painter.setFont(font);
    painter.setPen(color);
    // The strip's name holds the reading start, the revs label the opposite corner.
    const bool mirrored = direction == Qt::RightToLeft;
    QTextOption option((mirrored ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute | Qt::AlignTop);
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(QRectF(mirrored ? 6 : width - 6 - most, top + 4, most, metrics.height()), shown, option);
}

bool AlignmentRibbonPainter::shouldRepaint(const AlignmentRibbonPainter &previous) const
{
    // Envelopes are compared by pointer, so changed levels are noticed only when they come in a
    // new envelope object. Labels and colours are compared by value.
    return cursorMs != previous.cursorMs || offsetMs != previous.offsetMs || sourceRebaseMs != previous.sourceRebaseMs
        || highlightedBand != previous.highlightedBand || zoom != previous.zoom
        || autoOffsetMs != previous.autoOffsetMs || clipEnvelope != previous.clipEnvelope
        || overviewEnvelope != previous.overviewEnvelope || speedPoints != previous.speedPoints
        || revsPoints != previous.revsPoints || labels != previous.labels
        || labelFontFamily != previous.labelFontFamily || labelScale != previous.labelScale
        || colors != previous.colors || direction != previous.direction;
}

} // namespace quintrel
