/*
 * Paints three timing elements: a row of coloured sector segments with a result column, a lap and
 * delta pill, and a card for the current corner. The sector and pill painters split their work
 * into drawChrome, which takes no frame, and drawValues, which reads one; the corner card does
 * both in drawValues. The classes have no fields, so each call works out its sizes again from the
 * element's rectangle. Layout numbers used by both passes, such as the 606 by 84 box of the sector
 * element, must therefore agree between them. Text too wide for its place is made smaller through
 * timingPainterFit.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/timing_overlay_painters.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace quintrel {

namespace {

bool timingPainterDrawable(const OverlayRect &rect) { return rect.width > 0 && rect.height > 0; }

// Scales a font size down in proportion to the measured text, on the basis that width grows
// linearly with size: size 20 measuring 150 in a width of 100 gives 13.3. Text that fits keeps its
// size and is not enlarged. A zero width or measurement also returns the size unchanged, which
// avoids dividing by zero.
double timingPainterFit(double size, double measured, double width)
{
    return measured > width && measured > 0 && width > 0 ? size * width / measured : size;
}

} // namespace

QColor overlaySectorStatusColor(SessionVideoSectorStatus status)
{
    // There is no default case; a value outside the four enumerators falls through to the pending
    // colour after the switch.
    switch (status) {
    case SessionVideoSectorStatus::pending: return QColor::fromRgba(overlay_colors::kPending);
    case SessionVideoSectorStatus::offTarget: return QColor::fromRgba(overlay_colors::kAmber);
    case SessionVideoSectorStatus::sessionBest: return QColor::fromRgba(overlay_colors::kGreen);
    case SessionVideoSectorStatus::allTimeBest: return QColor::fromRgba(overlay_colors::kPurple);
    }
    return QColor::fromRgba(overlay_colors::kPending);
}

void SectorStatusOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect r = context.rectOf(widget);
    if (!timingPainterDrawable(r))
        return;
    // Positions are written for a 606 by 84 box: a scales them across and b down, while c, the
    // smaller of the two, is for radii, pens and text so they don't distort. A 1212 by 84 box
    // gives a 2, b 1 and c 1, so the row spreads out but the text keeps its size.
    const double a = r.width / 606, b = r.height / 84, c = std::min(a, b);
    context.fillBackground(r, widget.background, 13 * c);
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(overlay_colors::kBorder), 2 * c, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(r.left + 485 * a, r.top + 20 * b), QPointF(r.left + 485 * a, r.top + 65 * b));
    painter.restore();
}

void SectorStatusOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayRect r = context.rectOf(widget);
    if (!timingPainterDrawable(r))
        return;
    const double a = r.width / 606, b = r.height / 84, c = std::min(a, b);
    // Without a background the text lies straight on the video, so it gets an outline instead.
    const bool outlined = !widget.background.visible;
    const SessionVideoSectorComparison &comparison = frame.sectorComparisons.comparison;
    const SessionVideoSectorProgress &progress = frame.sectorProgress;
    const int n = int(comparison.statuses.size());
    // Sector deltas switch the element to its summary form: each segment gets its own delta above
    // it, the benchmark label gives up that space, and the column on the right shows the lap
    // delta.
    const bool summary = n > 0 && !comparison.sectorDeltas.isEmpty();
    QPainter &painter = context.painter();

    OverlayTextOptions baselineText;
    baselineText.baseline = true;
    baselineText.outlined = outlined;
    if (!summary && !comparison.benchmarkLabel.isEmpty())
        context.drawLabel(comparison.benchmarkLabel, QPointF(r.left + 25 * a, r.top + 33 * b), 18 * c, baselineText);

    const double trackLeft = r.left + 25 * a, trackRight = r.left + 460 * a, trackWidth = 435 * a;
    const double top = r.top + 46 * b, g = 12 * b;
    if (n > 0 && g > 0 && trackWidth > 0) {
        // The gap is at most 6 units and at most half of an even share, so many sectors can't
        // squeeze the segments to nothing. With a 435 wide track and three sectors the gap is 6
        // and each segment (435 - 12) / 3 = 141 wide, starting at 25, 172 and 319.
        const double gap = n >= 2 ? std::min(6 * c, trackWidth / (2 * n)) : 0;
        const double m = std::max(0.0, (trackWidth - (n - 1) * gap) / n);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < n; ++i) {
            const double left = trackLeft + i * (m + gap);
            // The last segment takes what is left up to the track's right edge, so rounding in the
            // sums above can't leave it short or long.
            const double width = i == n - 1 ? trackRight - left : m;
            const QRectF segment(left, top, width, g);
            // The corner radius is held to half the shorter side, so a very narrow segment still
            // has a valid rounded shape.
            const double e = std::min(3 * c, std::min(width, g) / 2);
            const QColor colour = overlaySectorStatusColor(comparison.statuses[i]);
            QPainterPath shape;
            shape.addRoundedRect(segment, e, e);
            painter.fillPath(shape, colour);
            if (summary) {
                const QString delta = i < comparison.sectorDeltas.size() && comparison.sectorDeltas[i]
                                          ? *comparison.sectorDeltas[i]
                                          : kOverlayUnknownValue;
                const double size = timingPainterFit(20 * c, context.measure(delta, 20 * c), width - 2 * c);
                if (size > 0) {
                    OverlayTextOptions options = baselineText;
                    options.center = true;
                    // A sector without a delta shows the placeholder in the caption colour, so it
                    // doesn't look like a result.
                    options.color = delta == kOverlayUnknownValue ? QColor::fromRgba(overlay_colors::kCaption) : colour;
                    context.drawValue(delta, QPointF(left + width / 2, r.top + 33 * b), size, options);
                }
            } else if (progress.sectorIndex && *progress.sectorIndex == i) {
                // The ring around the running sector is inset by half its pen, which keeps the
                // stroke inside the segment and out of the gap. At full scale the pen is 2, the
                // inset 1, and the radius drops from 3 to 2 to follow the segment's corner. The
                // 0.4 limit keeps the pen from filling a tiny segment.
                const double sw = std::min(2 * c, 0.4 * std::min(width, g));
                const double inset = std::min(sw / 2, std::min(width, g) / 2);
                const QRectF ring = segment.adjusted(inset, inset, -inset, -inset);
                if (!ring.isEmpty()) {
                    painter.setPen(QPen(QColor::fromRgba(overlay_colors::kAccent), sw));
                    painter.setBrush(Qt::NoBrush);
                    const double radius = std::max(0.0, e - inset);
                    painter.drawRoundedRect(ring, radius, radius);
                }
            }
        }
        painter.restore();
    }

    // The right column has three sources, tried in order: the lap delta in a summary, the finished
    // sector's delta while its result is held, and otherwise the running sector's label and time.
    // A held result with an empty label or delta falls through to the running time. A summary
    // without a lap delta leaves both texts unset and the column blank.
    std::optional<QString> caption;
    std::optional<QString> value;
    QColor colour = QColor::fromRgba(overlay_colors::kAccent);
    bool defaultCaptionColour = false;
    if (summary) {
        if (comparison.lapDelta)
            caption = QStringLiteral("Δ");
        value = comparison.lapDelta;
        colour = comparison.lapDelta ? OverlayPaintContext::deltaColor(*comparison.lapDelta).value_or(
                                           QColor::fromRgba(overlay_colors::kText))
                                     : QColor::fromRgba(overlay_colors::kText);
        defaultCaptionColour = true;
    } else if (progress.holdingResult && comparison.sectorLabel && !comparison.sectorLabel->isEmpty() &&
               comparison.sectorDelta && !comparison.sectorDelta->isEmpty()) {
        caption = (*comparison.sectorLabel + QStringLiteral(" Δ")).trimmed();
        value = comparison.sectorDelta;
        // The colour follows the result status if there is one. Otherwise the loop keeps the last
        // status that isn't pending: off target, session best, pending gives session best. If none
        // has a result, the colour is that of pending.
        SessionVideoSectorStatus status = SessionVideoSectorStatus::pending;
        if (progress.resultStatus) {
            status = *progress.resultStatus;
        } else {
            for (const SessionVideoSectorStatus s : comparison.statuses)
                if (s != SessionVideoSectorStatus::pending)
                    status = s;
        }
        colour = overlaySectorStatusColor(status);
    } else {
        caption = progress.sectorLabel;
        value = progress.sectorElapsed;
    }
    // The middle of the column between the divider at 485 and the right edge at 606.
    const double x = r.left + 545.5 * a;
    if (caption && !caption->isEmpty()) {
        OverlayTextOptions options = baselineText;
        options.center = true;
        if (!defaultCaptionColour)
            options.color = colour;
        context.drawLabel(*caption, QPointF(x, r.top + 33 * b), 18 * c, options);
    }
    if (value && !value->isEmpty()) {
        // Two limits apply in turn. Beyond six characters the size falls with length, so eight
        // characters start from 26 * 6 / 8 = 19.5; then the measured text is fitted to the 121
        // wide column less 4 units. The max with 1 guards the division.
        double size = 26 * c * std::min(1.0, 6.0 / std::max<qsizetype>(1, value->size()));
        size = timingPainterFit(size, context.measure(*value, size), std::max(0.0, 121 * a - 4 * c));
        OverlayTextOptions options = baselineText;
        options.center = true;
        options.color = colour;
        context.drawValue(*value, QPointF(x, r.top + 63 * b), size, options);
    }
}

void TimingPillOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect r = context.rectOf(widget);
    if (!timingPainterDrawable(r))
        return;
    // A radius of half the height gives the pill fully round ends.
    context.fillBackground(r, widget.background, r.height / 2);
}

void TimingPillOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    const OverlayRect r = context.rectOf(widget);
    if (!timingPainterDrawable(r))
        return;
    const double s = context.pillScale(r);
    const double basis = context.scaleBasis();
    const double p = 0.035 * basis * s;
    const double z = 0.026 * basis * s;
    const double midY = r.top + r.height / 2;
    OverlayTextOptions options;
    options.middle = true;
    // Each pair keeps to its half, less the inset on either side: a long caption shrinks its
    // pair rather than run into the other half.
    const double halfRoom = std::max(0.0, r.width / 2 - 2 * p);
    // Label and value are measured together at one size and shrunk together, so they still match
    // in height. The value starts where the label ended, using the width drawLabel returns; the
    // space added to the label is the gap between them.
    const auto drawPair = [&](const QString &metric, double x, std::optional<QColor> valueColour) {
        const QString label = OverlayPaintContext::metricLabel(metric).toUpper() + QLatin1Char(' ');
        const QString value = OverlayPaintContext::metricValueOf(metric);
        const double size = timingPainterFit(z, context.measureLabel(label, z) + context.measure(value, z), halfRoom);
        const double labelWidth = context.drawLabel(label, QPointF(x, midY), size, options);
        OverlayTextOptions valueOptions = options;
        valueOptions.color = valueColour;
        context.drawValue(value, QPointF(x + labelWidth, midY), size, valueOptions);
    };
    // The lap value passes no colour of its own, whereas the delta is coloured from its own text.
    // The right pair starts at the middle plus the inset, which matches the room taken off in
    // halfRoom.
    drawPair(frame.lapMetric, r.left + p, std::nullopt);
    drawPair(frame.deltaMetric, r.left + r.width / 2 + p,
        OverlayPaintContext::deltaColor(OverlayPaintContext::metricValueOf(frame.deltaMetric)));
}

void CurrentCornerOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    // The background is painted in this pass and not as chrome because it depends on the frame:
    // without a corner metric the card has to vanish whole.
    if (!frame.cornerMetric)
        return;
    const OverlayRect r = context.rectOf(widget);
    if (!timingPainterDrawable(r))
        return;
    const double unit = context.scaleBasis() * context.currentCornerScale(r);
    const QString caption = OverlayPaintContext::metricLabel(*frame.cornerMetric);
    const QString name = OverlayPaintContext::metricValueOf(*frame.cornerMetric);
    const double p = 0.0104 * unit;
    const double usable = std::max(0.0, r.width - 2 * p);
    // Caption and name are fitted to the width separately, so a long name doesn't shrink a short
    // caption.
    const double captionSize = timingPainterFit(0.0104 * unit, context.measureLabel(caption, 0.0104 * unit), usable);
    const double nameSize = timingPainterFit(0.0167 * unit, context.measure(name, 0.0167 * unit), usable);
    const double v = 0.0031 * unit;
    const double block = 1.2 * captionSize + v + 1.2 * nameSize;
    const double available = r.height - 2 * 0.0052 * unit;
    // One factor then fits the stacked block to the height, on top of the width fits. With unit
    // 1000 and nothing shrunk, the block is 12.48 + 3.1 + 20.04 = 35.62; a height of 40 leaves
    // 29.6 and k is about 0.83. Each later size and gap must be multiplied by k, or the block is
    // no longer centred.
    const double k = block > available && block > 0 ? std::max(0.0, available) / block : 1.0;
    context.fillBackground(r, widget.background, 0.12 * std::min(r.width, r.height));
    const double top = r.top + (r.height - block * k) / 2;
    OverlayTextOptions options;
    options.middle = true;
    options.outlined = !widget.background.visible;
    // Text is placed by its vertical middle, so each line sits half of its 1.2 line height below
    // the line's top.
    context.drawLabel(caption, QPointF(r.left + p, top + 1.2 * captionSize * k / 2), captionSize * k, options);
    context.drawValue(name, QPointF(r.left + p, top + 1.2 * captionSize * k + v * k + 1.2 * nameSize * k / 2), nameSize * k, options);
}

} // namespace quintrel
