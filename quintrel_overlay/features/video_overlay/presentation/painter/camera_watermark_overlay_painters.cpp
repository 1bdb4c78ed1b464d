#include "quintrel_overlay/features/video_overlay/presentation/painter/camera_watermark_overlay_painters.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace quintrel {

void CameraOverlayPainter::drawChrome(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const QString &label) const
{
    const OverlayRect rect = context.rectOf(widget);
    // Negated comparisons also turn away NaN sizes, which a plain <= 0 test would let through.
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    const double m = std::min(rect.width, rect.height);
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(toQRectF(rect), 0.06 * m, 0.06 * m);
    QColor fill = QColor::fromRgba(overlay_colors::kPanel);
    // With its background switched off the tile keeps a panel of 0.35 opacity rather than none.
    fill.setAlphaF(static_cast<float>(widget.background.visible ? std::clamp(widget.background.opacity, 0.0, 1.0) : 0.35));
    painter.fillPath(panel, fill);
    painter.strokePath(panel, QPen(QColor::fromRgba(overlay_colors::kAccent), std::max(1.0, 0.012 * m)));

    // The camera's parts are all fractions of its body, so they keep their proportions: a tile 400
    // wide gives a body of 136 by 97.92.
    const double bw = 0.34 * rect.width;
    const double bh = 0.72 * bw;
    // Raised by 0.12 of the height to leave room for the label, which sits 0.22 below the middle.
    const QPointF bodyCentre(rect.left + rect.width / 2, rect.top + rect.height / 2 - 0.12 * rect.height);
    const QRectF body(bodyCentre.x() - bw / 2, bodyCentre.y() - bh / 2, bw, bh);
    painter.setPen(QPen(QColor::fromRgba(overlay_colors::kCaption), std::max(1.0, 0.06 * bw), Qt::SolidLine, Qt::RoundCap,
        Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 0.18 * bh, 0.18 * bh);
    // Left open at the bottom, where the top edge of the body closes the shape.
    QPainterPath finder;
    finder.moveTo(body.left() + 0.18 * bw, body.top());
    finder.lineTo(body.left() + 0.28 * bw, body.top() - 0.18 * bh);
    finder.lineTo(body.left() + 0.46 * bw, body.top() - 0.18 * bh);
    finder.lineTo(body.left() + 0.56 * bw, body.top());
    painter.drawPath(finder);
    painter.drawEllipse(QPointF(bodyCentre.x(), bodyCentre.y() + 0.04 * bh), 0.26 * bh, 0.26 * bh);
    // Restored before the label, so the pen and brush of the glyph do not carry over into the text
    // drawing.
    painter.restore();

    OverlayTextOptions options;
    options.center = true;
    options.middle = true;
    options.outlined = true;
    options.color = QColor::fromRgba(overlay_colors::kText);
    context.drawLabel(label, QPointF(rect.left + rect.width / 2, rect.top + rect.height / 2 + 0.22 * rect.height),
        std::max(8.0, 0.13 * m), options);
}

OverlayWidgetBackground WatermarkOverlayPainter::effectiveBackground(const OverlayWidgetBackground &background)
{
    // Only an untouched default is replaced. A changed opacity, a set corner radius or a hidden
    // background is a choice in the layout and passes through as it is.
    if (background.visible && background.opacity == OverlayWidgetBackground::kDefaultOpacity && !background.cornerRadius)
        return {true, 0.58, 0.16};
    return background;
}

void WatermarkOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const
{
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    const OverlayWidgetBackground background = effectiveBackground(widget.background);
    // The corner radius is a fraction of the shorter side: 0.16 on a panel 50 high and 200 wide
    // gives 8.
    context.fillBackground(rect, background, background.cornerRadius.value_or(0.16) * std::min(rect.width, rect.height));

    double size = 0.014 * context.scaleBasis() * context.watermarkScale(rect);
    double width = context.measure(kWordmark, size, kOverlayLabelFamily, 700, 0.08 * size);
    // Shrinks the wordmark to 82% of the panel's width; it is not enlarged. On a panel 200 wide
    // the limit is 164, so a text measuring 205 at size 20 is drawn at 16. The letter spacing is
    // tied to the size and shrinks with it.
    if (width > 0.82 * rect.width && width > 0) {
        size *= 0.82 * rect.width / width;
        // Measured again for the centring below, since text widths need not scale exactly with the
        // size.
        width = context.measure(kWordmark, size, kOverlayLabelFamily, 700, 0.08 * size);
    }
    // Two runs, measured apart, so the accent part starts where the first ends.
    const QString head = kWordmark.left(3);
    const QString tail = kWordmark.mid(3);
    // The options leave horizontal centring off, so both runs start at a left edge worked out from
    // the full width.
    const double x = rect.left + (rect.width - width) / 2;
    OverlayTextOptions options;
    options.middle = true;
    options.color = QColor::fromRgba(overlay_colors::kText);
    const double headWidth = context.drawText(head, QPointF(x, rect.top + rect.height / 2), size, options,
        kOverlayLabelFamily, 700, 0.08 * size);
    options.color = QColor::fromRgba(overlay_colors::kAccent);
    context.drawText(tail, QPointF(x + headWidth, rect.top + rect.height / 2), size, options, kOverlayLabelFamily, 700, 0.08 * size);
}

} // namespace quintrel
