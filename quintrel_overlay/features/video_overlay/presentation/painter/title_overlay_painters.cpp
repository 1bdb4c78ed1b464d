/*
 * Paints the intro title card and the track and date caption, the latter as a one-line pill or a
 * stacked card. Both entry points return early without texts or with an empty rectangle, then hand
 * over to a helper that measures, shrinks and draws in one go. The two stacked layouts first fit
 * each text to the width, then add up the block's height and apply one factor k to everything. The
 * height sum and the drawing steps that follow it describe the same stack, so a change to one
 * needs the same change in the other. Backgrounds are painted here too, ahead of the text.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/title_overlay_painters.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QPainter>

#include <algorithm>

namespace quintrel {

namespace {

// Reduces a font size so that text measured at that size fits the width; a size of 30 that
// measures 300 in a width of 200 becomes 20. It doesn't enlarge, and it returns the size as it is
// when the width or the measurement is zero.
double titlePainterFit(double size, double measured, double width)
{
    return measured > width && measured > 0 && width > 0 ? size * width / measured : size;
}

// Gives a factor, not a size: 80 available for 100 needed is 0.8, and anything that fits is 1.
// Padding can make the available height negative in a very low box, which counts as zero.
double titlePainterShrink(double available, double needed)
{
    return needed > available && needed > 0 ? std::max(0.0, available) / needed : 1.0;
}

void titlePainterIntro(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const OverlayRect &r,
    const SessionVideoIntroTitleText &texts)
{
    const double U = context.scaleBasis() * context.introTitleScale(r);
    const bool outlined = !widget.background.visible;
    const double u = std::max(0.0, r.width - 2 * 0.0292 * U);
    double T = 0.0417 * U;
    // Lines are broken at the unshrunk size with the same 0.05 letter spacing used for measuring
    // and drawing below. If a line is still wider than u after that, the fit on the widest line
    // brings all lines down to one common size.
    const QStringList lines =
        balancedTitleLines(texts.title, [&](const QString &t) { return context.measureTitle(t, 0.0417 * U, 0.05); }, u);
    double widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, context.measureTitle(line, T, 0.05));
    T = titlePainterFit(T, widest, u);
    const double E = texts.subtitle ? titlePainterFit(0.0135 * U, context.measureLabel(*texts.subtitle, 0.0135 * U), u) : 0;
    const double D = texts.dateLine ? titlePainterFit(0.0146 * U, context.measure(*texts.dateLine, 0.0146 * U), u) : 0;
    // The accent bar's thickness doesn't fall below 1 before k is applied, so it stays visible in
    // a small preview.
    const double a = std::max(1.0, 0.0021 * U);
    // This sum mirrors the steps of y below: title lines at 1.2 times their size, the bar with its
    // gap, then the optional lines with theirs. With U 1000, one unshrunk title line and nothing
    // else it is 50.04 + 16.7 = 66.74; a height of 100 leaves 54.2 after padding, so k is about
    // 0.81.
    const double t = lines.size() * 1.2 * T + (0.0146 * U + a) + (texts.subtitle ? 1.2 * E + 0.0094 * U : 0) +
                     (texts.dateLine ? 1.2 * D + 0.0167 * U : 0);
    const double k = titlePainterShrink(r.height - 2 * 0.0229 * U, t);
    context.fillBackground(r, widget.background, 0.05 * std::min(r.width, r.height));

    const double cx = r.left + r.width / 2;
    double y = r.top + (r.height - t * k) / 2;
    const QRectF bar(cx - 0.0375 * U * k / 2, y, 0.0375 * U * k, a * k);
    QPainter &painter = context.painter();
    // The black rim has to go down first, one bar thickness larger on each side; the accent bar
    // then covers its middle.
    if (outlined)
        painter.fillRect(bar.adjusted(-a * k, -a * k, a * k, a * k), Qt::black);
    painter.fillRect(bar, QColor::fromRgba(overlay_colors::kAccent));
    y += (0.0146 * U + a) * k;
    for (const QString &line : lines) {
        OverlayTextOptions options;
        options.center = true;
        options.middle = true;
        options.outlined = outlined;
        // Letter spacing is passed as a length, so it is multiplied by the final size to keep the
        // proportion that was measured.
        context.drawText(line, QPointF(cx, y + 1.2 * T * k / 2), T * k, options, kOverlayLabelFamily, 700, 0.05 * T * k);
        y += 1.2 * T * k;
    }
    OverlayTextOptions centred;
    centred.center = true;
    centred.middle = true;
    centred.outlined = outlined;
    if (texts.subtitle) {
        y += 0.0094 * U * k;
        context.drawLabel(*texts.subtitle, QPointF(cx, y + 1.2 * E * k / 2), E * k, centred);
        y += 1.2 * E * k;
    }
    if (texts.dateLine) {
        y += 0.0167 * U * k;
        context.drawValue(*texts.dateLine, QPointF(cx, y + 1.2 * D * k / 2), D * k, centred);
    }
}

enum class TitlePainterPillKind { name, label, value };

// One piece of the pill's single line. The kind picks the font family of calls, and width and draw
// have to pick the same one, or the centring worked out from width won't match what is drawn. The
// suffix is read for the name kind alone.
struct TitlePainterPillSegment {
    QString text;
    std::optional<QString> suffix;
    TitlePainterPillKind kind;

    double width(const OverlayPaintContext &context, double size, double suffixGap) const
    {
        switch (kind) {
        case TitlePainterPillKind::name:
            return context.measureTitle(text, size) + (suffix ? suffixGap + context.measureLabel(*suffix, size) : 0);
        case TitlePainterPillKind::label: return context.measureLabel(text, size);
        case TitlePainterPillKind::value: return context.measure(text, size);
        }
        return 0;
    }

    // Returns how far the text reached, which the caller adds to its cursor. For a name with a
    // suffix that covers the title, the gap and the label.
    double draw(const OverlayPaintContext &context, QPointF at, bool outlined, double size, double suffixGap) const
    {
        OverlayTextOptions options;
        options.middle = true;
        options.outlined = outlined;
        switch (kind) {
        case TitlePainterPillKind::name: {
            double drawn = context.drawTitle(text, at, outlined, size);
            if (suffix)
                drawn += suffixGap + context.drawLabel(*suffix, QPointF(at.x() + drawn + suffixGap, at.y()), size, options);
            return drawn;
        }
        case TitlePainterPillKind::label: return context.drawLabel(text, at, size, options);
        case TitlePainterPillKind::value: return context.drawValue(text, at, size, options);
        }
        return 0;
    }
};

void titlePainterPill(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const OverlayRect &r,
    const SessionVideoTrackDateText &texts, const std::optional<QString> &time)
{
    const double basis = context.scaleBasis();
    const double P = basis * context.trackDateScale(r, TrackDateOverlayStyle::pill);
    // The separator's width comes from the frame's basis, not from the element's own scale, and it
    // isn't reduced with the text.
    const double sw = std::max(1.0, 0.0012 * basis);
    // The track name is put in unconditionally, so the list has at least one segment and the
    // separator count below can't go negative.
    QList<TitlePainterPillSegment> segments {{texts.trackName, texts.layoutName, TitlePainterPillKind::name}};
    if (texts.carName)
        segments.append({*texts.carName, std::nullopt, TitlePainterPillKind::label});
    if (texts.date)
        segments.append({*texts.date, std::nullopt, TitlePainterPillKind::value});
    if (time)
        segments.append({*time, std::nullopt, TitlePainterPillKind::value});
    // Each separator takes its own width plus one text size on either side, the same step the
    // cursor makes below. Three segments at size 12 with a separator of 1 add 2 * 25 = 50 to the
    // texts.
    const auto contentWidth = [&](double size, double gap) {
        double total = (segments.size() - 1) * (2 * size + sw);
        for (const TitlePainterPillSegment &segment : segments)
            total += segment.width(context, size, gap);
        return total;
    };
    const double z = 0.0125 * P, x = 0.0052 * P;
    const double content = contentWidth(z, x);
    const double u = std::max(0.0, r.width - 2 * 0.0167 * P);
    const double k = content > u && content > 0 && u > 0 ? u / content : 1.0;
    context.fillBackground(r, widget.background, r.height / 2);
    const double zk = z * k, xk = x * k;
    const bool outlined = !widget.background.visible;
    const double midY = r.top + r.height / 2;
    // The content is measured again at the final size because the separators don't shrink with k;
    // scaling the first total would put the line off centre.
    double cursor = r.left + r.width / 2 - contentWidth(zk, xk) / 2;
    QPainter &painter = context.painter();
    for (int i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            const QRectF bar(cursor + zk, midY - r.height / 4, sw, r.height / 2);
            QColor colour = QColor::fromRgba(overlay_colors::kCaption);
            // On bare video the separator gets a black rim and stays opaque; on a background a
            // faint 35 percent line is enough.
            if (outlined)
                painter.fillRect(bar.adjusted(-sw, -sw, sw, sw), Qt::black);
            else
                colour.setAlphaF(0.35f);
            painter.fillRect(bar, colour);
            cursor += zk + sw + zk;
        }
        cursor += segments[i].draw(context, QPointF(cursor, midY), outlined, zk, xk);
    }
}

void titlePainterCard(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const OverlayRect &r,
    const SessionVideoTrackDateText &texts, const std::optional<QString> &time)
{
    const double basis = context.scaleBasis();
    const double C = basis * context.trackDateScale(r, TrackDateOverlayStyle::card);
    const bool outlined = !widget.background.visible;
    const double c = 0.0125 * C;
    const double u = std::max(0.0, r.width - 2 * c);
    const QStringList lines =
        balancedTitleLines(texts.trackName, [&](const QString &t) { return context.measureTitle(t, 0.0177 * C); }, u);
    double widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, context.measureTitle(line, 0.0177 * C));
    const double T = titlePainterFit(0.0177 * C, widest, u);
    const double G = 0.0104 * C;
    // Each pair holds a text and the size that fits it, so a long car name shrinks without
    // touching the layout name. Missing lines are left out and take no height.
    QList<std::pair<QString, double>> info;
    for (const std::optional<QString> &line : {texts.layoutName, texts.carName})
        if (line)
            info.append({*line, titlePainterFit(G, context.measureLabel(*line, G), u)});
    const bool hasRow = texts.date || time;
    // The gap counts only when both date and time are there. It is called with unscaled sizes for
    // the width fit and with sizes times k for placing the row.
    const auto rowWidth = [&](double size, double gap) {
        return (texts.date ? context.measure(*texts.date, size) : 0) + (time ? context.measure(*time, size) : 0) +
               (texts.date && time ? gap : 0);
    };
    const double L = hasRow ? titlePainterFit(c, rowWidth(c, G), u) : 0;
    const double m = 0.0031 * C, rule = 0.0078 * C;
    double t = lines.size() * 1.2 * T;
    for (const auto &[text, size] : info)
        t += m + 1.2 * size;
    // With a background, the row is set off by a rule with equal space above and below it; without
    // one, the ordinary line gap is used. The reference position further down makes the same
    // choice.
    if (hasRow)
        t += (widget.background.visible ? 2 * rule : m) + 1.2 * L;
    const double k = titlePainterShrink(r.height - 2 * G, t);
    context.fillBackground(r, widget.background, 0.07 * std::min(r.width, r.height));

    // The anchor is the left edge, middle or right edge of the text according to the alignment,
    // and the options set below must name the same side.
    const OverlayTextAlignment align = widget.trackDateConfig.alignment;
    const double anchor = align == OverlayTextAlignment::left     ? r.left + c
                          : align == OverlayTextAlignment::center ? r.left + r.width / 2
                                                                  : r.right() - c;
    OverlayTextOptions options;
    options.middle = true;
    options.outlined = outlined;
    options.center = align == OverlayTextAlignment::center;
    options.right = align == OverlayTextAlignment::right;
    double y = r.top + (r.height - t * k) / 2;
    for (const QString &line : lines) {
        context.drawText(line, QPointF(anchor, y + 1.2 * T * k / 2), T * k, options, kOverlayLabelFamily, 700, 0.04 * T * k);
        y += 1.2 * T * k;
    }
    for (const auto &[text, size] : info) {
        y += m * k;
        context.drawLabel(text, QPointF(anchor, y + 1.2 * size * k / 2), size * k, options);
        y += 1.2 * size * k;
    }
    if (!hasRow)
        return;
    double reference = y + m * k;
    if (widget.background.visible) {
        QPainter &painter = context.painter();
        painter.save();
        painter.setPen(QPen(QColor::fromRgba(overlay_colors::kBorder), 0.0012 * basis));
        painter.drawLine(QPointF(r.left + c, y + rule * k), QPointF(r.right() - c, y + rule * k));
        painter.restore();
        reference = y + 2 * rule * k;
    }
    const double rowY = reference + 1.2 * L * k / 2;
    OverlayTextOptions rowOptions;
    rowOptions.middle = true;
    rowOptions.outlined = outlined;
    // A left-aligned card with a background spreads the row: date at the left padding, time ending
    // at the right. Other cases keep the two together as one run.
    if (widget.background.visible && align == OverlayTextAlignment::left && texts.date && time) {
        context.drawValue(*texts.date, QPointF(r.left + c, rowY), L * k, rowOptions);
        rowOptions.right = true;
        context.drawValue(*time, QPointF(r.right() - c, rowY), L * k, rowOptions);
        return;
    }
    // The run is placed by its left edge, whatever the alignment, because date and time are drawn
    // one after the other. That is why rowOptions sets neither center nor right here.
    const double run = rowWidth(L * k, G * k);
    double x = align == OverlayTextAlignment::left     ? r.left + c
               : align == OverlayTextAlignment::center ? r.left + r.width / 2 - run / 2
                                                       : r.right() - c - run;
    if (texts.date)
        x += context.drawValue(*texts.date, QPointF(x, rowY), L * k, rowOptions) + G * k;
    if (time)
        context.drawValue(*time, QPointF(x, rowY), L * k, rowOptions);
}

} // namespace

void IntroTitleOverlayPainter::drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
    const SessionVideoIntroTitleText *texts, double opacity) const
{
    if (!texts)
        return;
    const OverlayRect rect = context.rectOf(widget);
    // Written as a negated comparison so that a size that is not a number is turned away as well.
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    // The helper draws through the layer context it is given, not the outer one, so the opacity
    // applies to background, bar and text together.
    context.drawWithOpacity(
        rect, [&](const OverlayPaintContext &layer) { titlePainterIntro(layer, widget, rect, *texts); }, opacity);
}

void TrackDateOverlayPainter::drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
    const SessionVideoOverlayFrame &frame, const SessionVideoTrackDateText *texts) const
{
    if (!texts)
        return;
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    // The clock text is worked out for the frame's telemetry position; if there is none, both
    // styles leave the time out.
    const std::optional<QString> time = texts->timeAt(frame.emittedTelemetryMs);
    if (widget.trackDateConfig.style == TrackDateOverlayStyle::pill)
        titlePainterPill(context, widget, rect, *texts, time);
    else
        titlePainterCard(context, widget, rect, *texts, time);
}

} // namespace quintrel
