/*
 * Paints a speed dial, a friction circle and a row of shift lights, each in two passes: the chrome
 * lays down the backing, scale or dark lights, and the values go on top of it. Both passes work
 * out the geometry again from the same widget, which is what keeps them aligned. Areas painted
 * directly by the value passes are reported to the context through touched() first. The speed arc
 * and the backing of the g readout go through memos, whose keys must name every input that changes
 * their pixels.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/gauge_overlay_painters.h"

#include "quintrel_core/features/obd/domain/rev_lights.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

namespace {

// The point at k radii from the centre. As y grows downwards, degrees run clockwise on screen: 0
// is right, 90 is down and 270 is up.
QPointF gaugePainterPolar(const OverlayGaugeGeometry &g, double k, double degrees)
{
    const double a = degrees * std::numbers::pi / 180.0;
    return QPointF(g.centerX + k * g.radius * std::cos(a), g.centerY + k * g.radius * std::sin(a));
}

QColor gaugePainterColor(QRgb rgb, double opacity = 1.0)
{
    QColor c = QColor::fromRgba(rgb);
    // Scales the alpha the colour already has instead of replacing it.
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// NaN fails the first test and infinity the second, so the drawing code divides and multiplies by
// usable radii only.
bool gaugePainterDrawable(const OverlayGaugeGeometry &g) { return g.radius > 0 && std::isfinite(g.radius); }

void gaugePainterDisc(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const OverlayGaugeGeometry &g)
{
    // A square whose corner radius is half its side is a circle: radius 100 gives a side of 220
    // and corners of 110, a disc a tenth larger than the gauge.
    const double side = 2.2 * g.radius;
    context.fillBackground({g.centerX - side / 2, g.centerY - side / 2, side, side}, widget.background, 1.1 * g.radius);
}

void gaugePainterRing(QPainter &painter, const OverlayGaugeGeometry &g, double k, double width, const QColor &color)
{
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(g.centerX, g.centerY), k * g.radius, k * g.radius);
}

std::optional<double> gaugePainterNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The box of a circular arc of radius k about the gauge's centre, from `from` degrees through
// `sweep` (QPainterPath's angles: counter-clockwise, so clockwise sweeps are negative), grown by
// `pad` on every side: its ends and the quarter points it passes.
QRectF gaugePainterArcReach(const OverlayGaugeGeometry &g, double k, double from, double sweep, double pad)
{
    // A clockwise sweep is negative, so the end may lie below the start; the loop over the
    // quarters needs them in order.
    const double low = std::min(from, from + sweep);
    const double high = std::max(from, from + sweep);
    const auto at = [&](double degrees) {
        const double radians = degrees * std::numbers::pi / 180.0;
        // Minus on the sine, because these angles run counter-clockwise while y grows downwards.
        return QPointF(g.centerX + k * std::cos(radians), g.centerY - k * std::sin(radians));
    };
    // by hand: QRectF drops a rectangle without area from a union
    double left = g.centerX, right = g.centerX, top = g.centerY, bottom = g.centerY;
    bool first = true;
    const auto take = [&](QPointF p) {
        left = first ? p.x() : std::min(left, p.x());
        right = first ? p.x() : std::max(right, p.x());
        top = first ? p.y() : std::min(top, p.y());
        bottom = first ? p.y() : std::max(bottom, p.y());
        first = false;
    };
    take(at(from));
    take(at(from + sweep));
    // An arc reaches furthest at its ends or where it crosses an axis. The full dial runs from
    // -405 to -135 and passes -360, -270 and -180, that is right, top and left; the bottom stays
    // out, as the dial is open there.
    for (double quarter = std::ceil(low / 90.0) * 90.0; quarter <= high; quarter += 90.0)
        take(at(quarter));
    return QRectF(QPointF(left - pad, top - pad), QPointF(right + pad, bottom + pad));
}

} // namespace

// The highest speed as displayed, in whatever unit the metric text carries. Frames without a
// readable number are skipped; if none has one, the result is empty and the dial falls back to its
// minimum.
std::optional<double> SpeedGaugeOverlayPainter::maxDisplaySpeedOf(const QList<SessionVideoOverlayFrame> &frames)
{
    std::optional<double> best;
    for (const SessionVideoOverlayFrame &frame : frames) {
        const auto [number, unit] = OverlayPaintContext::splitValueUnitOf(OverlayPaintContext::metricValueOf(frame.speedMetric));
        if (const std::optional<double> value = gaugePainterNumber(number))
            best = best ? std::max(*best, *value) : *value;
    }
    return best;
}

OverlayDialScale SpeedGaugeOverlayPainter::dialScaleFor(const std::optional<QString> &unit) const
{
    // A missing unit, like any other than these two, takes the 120 dial in steps of 20.
    const bool metric = unit && (*unit == u"kph" || *unit == u"km/h");
    const double minimum = metric ? 200 : 120;
    double step = metric ? 40 : 20;
    // The dial never ends below its minimum, and a stray reading counts as 1000 at most, which
    // keeps the loop below short.
    const double top = m_maxDisplaySpeed && std::isfinite(*m_maxDisplaySpeed)
                           ? std::max(minimum, std::min(*m_maxDisplaySpeed, 1000.0))
                           : minimum;
    // Rounded up to a whole step, so that the last number sits at the very end of the dial.
    double maximum = std::ceil(top / step) * step;
    // At most seven steps, or the numbers crowd. At 290 km/h the first try is 320 in steps of 40,
    // which is eight steps; doubling gives 320 in steps of 80.
    while (maximum / step > 7) {
        step *= 2;
        maximum = std::ceil(top / step) * step;
    }
    return {maximum, step};
}

void SpeedGaugeOverlayPainter::drawChrome(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame *frame) const
{
    const OverlayGaugeGeometry g = context.gaugeOf(widget);
    if (!gaugePainterDrawable(g))
        return;
    const double scale = context.gaugeScale(g);
    const double basis = context.scaleBasis();
    gaugePainterDisc(context, widget, g);
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen straddles the circle, so this ring covers 0.89 to 0.95 of the radius, outside the
    // ticks, which end at 0.74.
    gaugePainterRing(painter, g, 0.92, 0.06 * g.radius, gaugePainterColor(overlay_colors::kCaption, 0.55));

    // The frame may be null; the dial then has no unit to go by. Otherwise the unit is read just
    // as in drawValues, so the numbers and the arc follow one scale.
    const std::optional<QString> unit =
        frame ? OverlayPaintContext::splitValueUnitOf(OverlayPaintContext::metricValueOf(frame->speedMetric)).second
              : std::nullopt;
    const OverlayDialScale dial = dialScaleFor(unit);
    const QPen major(gaugePainterColor(overlay_colors::kCaption), 0.022 * g.radius, Qt::SolidLine, Qt::RoundCap);
    const QPen minor(gaugePainterColor(overlay_colors::kCaption, 0.5), 0.013 * g.radius, Qt::SolidLine, Qt::RoundCap);
    OverlayTextOptions numbers;
    numbers.center = true;
    numbers.middle = true;
    numbers.color = QColor::fromRgba(overlay_colors::kCaption);
    // A step of 0 would never end the loop. Steps are whole numbers, so v reaches the maximum
    // exactly and the last tick is not lost to rounding.
    for (double v = 0; dial.step > 0 && v <= dial.maximum; v += dial.step) {
        // On a dial to 120, 0 sits at 135 degrees (lower left), 60 at 270 (top) and 120 at 405
        // (lower right).
        const double angle = overlayDialAngleDegrees(std::clamp(v / dial.maximum, 0.0, 1.0));
        painter.setPen(major);
        painter.drawLine(gaugePainterPolar(g, 0.64, angle), gaugePainterPolar(g, 0.74, angle));
        context.drawValue(QString::number(qint64(v)), gaugePainterPolar(g, 0.5, angle), 0.009 * basis * scale, numbers);
        // A short tick halfway to the next number, with none after the last: a dial to 120 in
        // steps of 20 has them at 10, 30 and so on to 110.
        if (v + dial.step <= dial.maximum) {
            const double half = overlayDialAngleDegrees((v + dial.step / 2) / dial.maximum);
            painter.setPen(minor);
            painter.drawLine(gaugePainterPolar(g, 0.68, half), gaugePainterPolar(g, 0.74, half));
        }
    }
    painter.restore();
}

void SpeedGaugeOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayGaugeGeometry g = context.gaugeOf(widget);
    if (!gaugePainterDrawable(g))
        return;
    const double scale = context.gaugeScale(g);
    const double basis = context.scaleBasis();
    const auto [number, unit] = OverlayPaintContext::splitValueUnitOf(OverlayPaintContext::metricValueOf(frame.speedMetric));
    const OverlayDialScale dial = dialScaleFor(unit);
    QPainter &painter = context.painter();
    // Text that is not a number draws no arc, but still appears as the readout below.
    if (const std::optional<double> speed = gaugePainterNumber(number); speed && dial.maximum > 0) {
        // A speed beyond the dial's end fills the arc and goes no further.
        const double f = std::clamp(*speed / dial.maximum, 0.0, 1.0);
        // At 0 the round caps could still leave a dot, so nothing is drawn.
        if (f > 0) {
            const double k = 0.82 * g.radius;
            // The arc's radius, half its pen of 0.1 radius, and 3 pixels to spare for
            // antialiasing.
            const double reach = k + 0.05 * g.radius + 3;
            // The memo gets the box of the whole circle, which stays the same at each speed, while
            // touched() gets the smaller box of the swept part.
            const QRectF arcReach(g.centerX - reach, g.centerY - reach, 2 * reach, 2 * reach);
            // only the swept part of the dial: at low speeds a small corner of it
            context.touched(gaugePainterArcReach(g, k, -135.0, -270.0 * f, 0.05 * g.radius + 3));
            // The key holds all the arc depends on; the box and the pen follow from the radius.
            // Anything new that the lambda draws from must join it, or an old arc could be
            // repeated.
            m_arcMemo.paint(painter, arcReach,
                {g.centerX, g.centerY, g.radius, f}, [&] {
                    painter.save();
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.setPen(
                        QPen(QColor::fromRgba(overlay_colors::kAccent), 0.1 * g.radius, Qt::SolidLine, Qt::RoundCap));
                    QPainterPath arc;
                    const QRectF box(g.centerX - k, g.centerY - k, 2 * k, 2 * k);
                    // QPainterPath angles run counter-clockwise: clockwise sweeps are negative.
                    arc.arcMoveTo(box, -135.0);
                    // Starts at the lower left, under the chrome's 0 tick, as -135
                    // counter-clockwise is 135 clockwise. Half speed sweeps -135 and ends at -270,
                    // straight up.
                    arc.arcTo(box, -135.0, -270.0 * f);
                    painter.drawPath(arc);
                    painter.restore();
                });
        }
    }
    OverlayTextOptions centred;
    centred.center = true;
    centred.middle = true;
    context.drawValue(number, QPointF(g.centerX, g.centerY + 0.04 * g.radius), 0.015 * basis * scale, centred);
    if (unit) {
        const QString text = unit->toUpper();
        double size = 0.008 * basis * scale;
        const double measured = context.measureLabel(text, size);
        // Long units shrink to 0.31 of the radius: at radius 100, a text 40 wide is scaled by 31 /
        // 40.
        if (measured > 0.31 * g.radius && measured > 0)
            size *= 0.31 * g.radius / measured;
        context.drawLabel(text, QPointF(g.centerX, g.centerY + 0.42 * g.radius), size, centred);
    }
}

void GForceOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayGaugeGeometry g = context.gaugeOf(widget);
    if (!gaugePainterDrawable(g))
        return;
    gaugePainterDisc(context, widget, g);
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    gaugePainterRing(painter, g, 0.92, 0.06 * g.radius, gaugePainterColor(overlay_colors::kCaption, 0.55));
    gaugePainterRing(painter, g, 0.61, 0.018 * g.radius, gaugePainterColor(overlay_colors::kCaption, 0.3));
    gaugePainterRing(painter, g, 0.31, 0.018 * g.radius, gaugePainterColor(overlay_colors::kCaption, 0.3));
    painter.setPen(QPen(gaugePainterColor(overlay_colors::kCaption, 0.35), 0.0012 * context.scaleBasis() * context.gaugeScale(g)));
    // The cross ends on the centre line of the outer ring, so its ends merge into the ring.
    const double k = 0.92 * g.radius;
    painter.drawLine(QPointF(g.centerX - k, g.centerY), QPointF(g.centerX + k, g.centerY));
    painter.drawLine(QPointF(g.centerX, g.centerY - k), QPointF(g.centerX, g.centerY + k));
    painter.restore();
}

void GForceOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayGaugeGeometry g = context.gaugeOf(widget);
    if (!gaugePainterDrawable(g))
        return;
    const double scale = context.gaugeScale(g);
    const double basis = context.scaleBasis();
    // A missing or non-finite reading puts the dot in the centre on that axis; the others are held
    // to 2 g either way.
    const auto finiteOrZero = [](std::optional<double> v) { return v && std::isfinite(*v) ? std::clamp(*v, -2.0, 2.0) : 0.0; };
    const double ay = finiteOrZero(frame.lateralG);
    const double ax = finiteOrZero(frame.longitudinalG);
    // 2 g moves the dot 0.8 radius, so at radius 100 each g is 40 pixels. Positive lateral g goes
    // left and positive longitudinal g goes down.
    const QPointF dot(g.centerX - ay / 2 * 0.8 * g.radius, g.centerY + ax / 2 * 0.8 * g.radius);
    const double dotRadius = 0.009 * basis * scale;
    context.touched(QRectF(dot.x() - dotRadius, dot.y() - dotRadius, 2 * dotRadius, 2 * dotRadius));
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(overlay_colors::kAccent));
    painter.drawEllipse(dot, dotRadius, dotRadius);
    painter.restore();
    const QString readout = OverlayPaintContext::metricValueOf(frame.gForceMetric);
    const double size = 0.011 * basis * scale;
    const QPointF at(g.centerX + 0.8 * g.radius, g.centerY - 1.08 * g.radius);
    // The readout sits off the disc, so it gets a pill of the element's backing (or an outline
    // without one); bare, it vanishes on bright footage.
    if (!readout.isEmpty() && size > 0) {
        // Padding of 0.4 of the text size at each side of the readout.
        const double width = context.measure(readout, size) + 0.8 * size;
        const OverlayRect pill {at.x() - width / 2, at.y() - 0.05 * size, width, 1.4 * size};
        const OverlayWidgetBackground &b = widget.background;
        const double margin = 0.0012 * context.scaleBasis() + 3; // the border's pen and its antialiasing
        const QRectF pillReach = toQRectF(pill).adjusted(-margin, -margin, margin, margin);
        context.touched(pillReach);
        // The pill repeats while the readout keeps its width, even if its digits change, as the
        // text is drawn afterwards and is not part of the memo. The scale basis is in the key
        // because the border's pen follows it, and -1 tells an unset corner radius from one of 0.
        m_pillMemo.paint(painter, pillReach,
            {pill.left, pill.top, pill.width, pill.height, size, context.scaleBasis(), double(b.visible), b.opacity,
                b.cornerRadius.value_or(-1)},
            [&] { context.fillBackground(pill, b, 0.7 * size); });
    }
    OverlayTextOptions options;
    options.center = true;
    options.outlined = !widget.background.visible;
    context.drawValue(readout, at, size, options);
}

QRectF RevLightsOverlayPainter::ledBoxOf(const OverlayRect &rect, int index)
{
    // Each light gets an equal cell and leaves 8% of it free at both sides. In a row 300 wide a
    // cell is 20, so light 0 runs from 1.6 to 18.4 and light 1 from 21.6 to 38.4.
    const double cell = rect.width / kRevLightCount;
    const QRectF box(QPointF(rect.left + index * cell + 0.08 * cell, rect.top + 0.1 * rect.height),
        QPointF(rect.left + (index + 1) * cell - 0.08 * cell, rect.bottom() - 0.1 * rect.height));
    // A row too small to hold a light gives an empty box, which drawLed skips.
    return box.width() > 0 && box.height() > 0 ? box : QRectF();
}

void RevLightsOverlayPainter::drawLed(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
    const QRectF &box, const QColor &color, bool lit) const
{
    if (box.isEmpty())
        return;
    // The shorter side sets the circle's diameter, the corners and the outline, so a light in a
    // tall or wide box is not stretched.
    const double m = std::min(box.width(), box.height());
    // the outline's pen reaches half its width past the shape
    context.touched(box.adjusted(-0.06 * m, -0.06 * m, 0.06 * m, 0.06 * m));
    const bool circle = widget.revLightsConfig.shape == RevLightsLedShape::circle;
    QPainterPath shape;
    if (circle)
        shape.addEllipse(box.center(), m / 2, m / 2);
    else
        shape.addRoundedRect(box, 0.28 * m, 0.28 * m);
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, color);
    if (lit) {
        QPainterPath gloss;
        if (circle) {
            // Stays inside the light: with m = 100 its top is 17 + 30 = 47 above the centre, where
            // the circle ends at 50.
            gloss.addEllipse(QPointF(box.center().x(), box.center().y() - 0.17 * m), 0.2 * m, 0.3 * m);
        } else {
            const double inset = 0.16 * box.width();
            gloss.addRoundedRect(QRectF(QPointF(box.left() + inset, box.top() + 0.14 * box.height()),
                                     QPointF(box.right() - inset, box.top() + 0.46 * box.height())),
                0.7 * 0.28 * m, 0.7 * 0.28 * m);
        }
        painter.fillPath(gloss, QColor::fromRgba(0x47FFFFFF));
    }
    // Stroked last, so the outline lies over the edges of both the fill and the gloss.
    painter.strokePath(shape, QPen(QColor::fromRgba(0x40000000), 0.06 * m));
    painter.restore();
}

void RevLightsOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    context.fillBackground(rect, widget.background, 0.5 * rect.height);
    // All lights are drawn dark here; drawValues paints the lit ones over them in the same boxes
    // and leaves the rest showing.
    for (int i = 0; i < kRevLightCount; ++i)
        drawLed(context, widget, ledBoxOf(rect, i), QColor::fromRgba(0xFF161B21), false);
}

void RevLightsOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    // A frame without revs, or with a text that is no number, counts as 0 rpm.
    const double rpm = frame.revsMetric ? gaugePainterNumber(OverlayPaintContext::metricValueOf(*frame.revsMetric)).value_or(0) : 0;
    const double f = revLightsRpmFraction(rpm, m_fullScaleRpm);
    // Near the top the zones give way to the whole row flashing in one colour. In the off phase
    // nothing is painted, so the dark lights of the chrome show. The phase comes from the frame's
    // telemetry time and not from a clock, so painting a frame again gives the same picture.
    if (f >= 0.965) {
        if (!revLightsFlashOn(frame.emittedTelemetryMs))
            return;
        for (int i = 0; i < kRevLightCount; ++i)
            drawLed(context, widget, ledBoxOf(rect, i), QColor::fromRgba(overlay_colors::kAccent), true);
        return;
    }
    const int lit = revLightsLitCount(f);
    // Lights fill from the left. The colour depends on a light's place in the row and not on the
    // revs, so lights already on keep theirs as more join.
    for (int i = 0; i < lit; ++i) {
        QRgb color = overlay_colors::kGreen;
        switch (revLightsZoneForLed(i)) {
        case RevLightsZone::red: color = overlay_colors::kRed; break;
        case RevLightsZone::amber: color = overlay_colors::kAmber; break;
        case RevLightsZone::green: break;
        }
        drawLed(context, widget, ledBoxOf(rect, i), QColor::fromRgba(color), true);
    }
}

} // namespace quintrel
