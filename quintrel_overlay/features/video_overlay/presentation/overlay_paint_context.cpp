/*
 * Turns requests for text, panels and faded groups into painter calls at a given frame size, and
 * computes the scales that size overlay elements. Text is first reduced to characters the shipped
 * faces draw, then laid out through the optional text cache, then drawn as cached glyph runs where
 * the painter's state allows, else by ordinary text drawing or as an outlined path. On suitable
 * images a repeated text is copied in from a stored stamp instead of being drawn again. Drawing
 * also reports touched areas to the damage record and text boxes to their list when these are set.
 * Measuring shares the layout step with drawing, so both give the same widths.
 */
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quintrel {

namespace {

// Falls back to 96 dpi when the painter has no device or the device reports none, so the division
// in overlayContextFont never meets a zero.
double overlayContextDpi(const QPainter &painter)
{
    const QPaintDevice *device = painter.device();
    return device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 96.0;
}

// Takes fontSize in pixels and converts it to points with the device's dpi: 10.5 pixels at 96 dpi
// become 10.5 × 72 / 96 = 7.875 points. The lower bound of 0.01 keeps the size positive, as
// setPointSizeF requires.
QFont overlayContextFont(const QPainter &painter, double fontSize, const QString &family, int weight,
    std::optional<double> letterSpacing)
{
    QFont font;
    font.setFamilies(overlayFontFamilies(family));
    const double dpi = overlayContextDpi(painter);
    // Point sizes keep fractional pixel sizes, which setPixelSize would round away.
    font.setPointSizeF(std::max(0.01, fontSize) * 72.0 / dpi);
    // QFont takes weights from 1 to 1000 only, so anything outside is pulled to the nearer end.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    if (letterSpacing)
        font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    font.setKerning(true);
    return font;
}

// The factor by which an element differs from its formula size, taken from the tighter side so the
// content fits both ways: a 200 × 50 box against a 100 × 50 formula gives min(2, 1) = 1. An empty
// formula box gives 1 rather than a division by zero.
double overlayContextScaleAgainst(const OverlayRect &rect, const OverlayRect &formula)
{
    if (formula.width <= 0 || formula.height <= 0)
        return 1.0;
    return std::min(rect.width / formula.width, rect.height / formula.height);
}

// The coordinate a glyph origin gets in 26.6 fixed point, which truncates: glyph offsets added
// to it then land where text drawing puts them.
double overlayFixedPointOf(double value) { return double(int(value * 64.0)) / 64.0; }

// The image a text's stamp can serve: glyphs drawn opaque, source-over, unclipped and
// untransformed on a premultiplied image are the same pixels over the same pixels.
QImage *overlayStampCanvasOf(QPainter &painter)
{
    // A null result means the caller has to draw the glyphs itself. With no transform in force,
    // the glyph origin is also the pixel position in the image, which the stamp's box relies on.
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    // Valid only after the devType check above, which shows that the device is a QImage.
    auto *image = static_cast<QImage *>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied || painter.hasClipping()
        || painter.deviceTransform().type() != QTransform::TxNone || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return image;
}

// The box must lie inside the source, and both images must use four bytes a pixel, since rows are
// copied as raw bytes.
void overlayCopyPixels(const QImage &from, const QRect &box, QImage &to)
{
    // An image that already has the right size and format is written over, so a repeated capture
    // allocates nothing new here.
    if (to.size() != box.size() || to.format() != from.format())
        to = QImage(box.size(), from.format());
    const std::size_t rowBytes = std::size_t(box.width()) * 4;
    for (int y = 0; y < box.height(); ++y)
        std::memcpy(to.scanLine(y), from.constScanLine(box.top() + y) + std::size_t(box.left()) * 4, rowBytes);
}

// Compares row by row because the box covers only part of each canvas row. The stored image must
// have the box's size; the first differing row ends the check.
bool overlaySamePixels(const QImage &canvas, const QRect &box, const QImage &stored)
{
    const std::size_t rowBytes = std::size_t(box.width()) * 4;
    for (int y = 0; y < box.height(); ++y) {
        if (std::memcmp(canvas.constScanLine(box.top() + y) + std::size_t(box.left()) * 4, stored.constScanLine(y),
                rowBytes)
            != 0)
            return false;
    }
    return true;
}

// Draws the glyph runs at the origin, or copies in what they gave over the same pixels before.
// The stamp is taken on a text's second drawing at one place, so a string drawn once costs no copy.
void drawOverlayGlyphs(QPainter &painter, const QList<QGlyphRun> &glyphs, OverlayTextCache::Text &text,
    QPointF origin, const QColor &color, double fontSize, OverlayDamage *damage)
{
    const auto draw = [&] {
        for (const QGlyphRun &run : glyphs)
            painter.drawGlyphRun(origin, run);
    };
    // antialiasing and hinting reach a little past the outlines' bounds
    const int margin = 2 + int(std::ceil(0.25 * fontSize));
    // The text's bounds at this origin, grown by the margin: at font size 20 that is 2 + 5 = 7
    // pixels on each side.
    const QRect reach
        = text.glyphBounds.translated(origin).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    // Reported before any drawing and whichever way the pixels arrive, as a stamp changes the
    // canvas just like drawn glyphs. Under a transform beyond translation no rectangle is worked
    // out and the whole canvas counts as changed.
    if (damage && !text.glyphBounds.isEmpty()) {
        if (painter.deviceTransform().type() <= QTransform::TxTranslate)
            damage->rects.push_back(painter.deviceTransform().mapRect(QRectF(reach)).toAlignedRect().adjusted(-1, -1, 1, 1));
        else
            damage->whole = true;
    }
    QImage *canvas = overlayStampCanvasOf(painter);
    if (!canvas || text.glyphBounds.isEmpty()) {
        draw();
        return;
    }
    // Cut to the canvas, since the copy and compare steps address its rows directly and must not
    // reach past them.
    const QRect box = reach.intersected(canvas->rect());
    OverlayTextCache::Stamp &stamp = text.stamp;
    const int hints = int(painter.renderHints());
    // All that decides the glyphs' pixels besides the background has to match, render hints
    // included. An empty box never matches, so text wholly off the canvas is not captured.
    const bool samePlace = !box.isEmpty() && stamp.origin == origin && stamp.color == color && stamp.hints == hints
        && stamp.box == box;
    // The stored result holds glyphs already blended with their background, so it serves only
    // while that background is unchanged byte for byte. The captured flag is tested first because
    // until then the stored images do not belong to this place.
    if (samePlace && stamp.captured && overlaySamePixels(*canvas, box, stamp.before)) {
        // Source mode replaces the pixels; blending would lay the antialiased edges over the
        // canvas a second time. Resetting to source-over afterwards is correct because
        // overlayStampCanvasOf accepts no other mode.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(box.topLeft(), stamp.after);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    // A new place only records its key and drops the old capture. The second drawing there
    // captures, and from the third on the stamp can be copied in.
    if (!samePlace) {
        stamp.origin = origin;
        stamp.color = color;
        stamp.hints = hints;
        stamp.box = box;
        stamp.captured = false;
        draw();
        return;
    }
    // The background must be copied before the glyphs go over it and the result after. A known
    // place whose background has changed also comes here, and its stamp is renewed.
    overlayCopyPixels(*canvas, box, stamp.before);
    draw();
    overlayCopyPixels(*canvas, box, stamp.after);
    stamp.captured = true;
}

} // namespace

// Metrics of one text in one font. The two pointers refer to entries the cache owns and stay null
// when the context has no cache, which sends drawText down its uncached path.
struct OverlayPaintContext::LaidOutText {
    QFont font;
    double width = 0;
    double ascent = 0;
    double height = 0;
    const OverlayTextCache::Font *cachedFont = nullptr;
    OverlayTextCache::Text *cachedText = nullptr;
};

// Keeps plain pointers to the painter and the cache, so both must outlive the context. The fonts
// are registered here so that they exist before a font is first built.
OverlayPaintContext::OverlayPaintContext(QPainter &painter, QSizeF size, OverlayTextCache *textCache)
    : m_painter(&painter), m_size(size), m_textCache(textCache)
{
    ensureShippedFontsRegistered();
}

// Expects text already passed through overlayDrawableText, as drawText and measure both do. The
// dpi is part of the cache key because the same pixel size needs another point size on a device of
// another dpi.
OverlayPaintContext::LaidOutText OverlayPaintContext::layOut(const QString &text, double fontSize,
    const QString &fontFamily, int fontWeight, std::optional<double> letterSpacing) const
{
    const QPaintDevice *device = m_painter->device();
    LaidOutText laidOut;
    if (m_textCache) {
        const OverlayTextCache::Font &font = m_textCache->font(
            {fontSize, fontFamily, fontWeight, letterSpacing, int(overlayContextDpi(*m_painter))},
            [&] { return overlayContextFont(*m_painter, fontSize, fontFamily, fontWeight, letterSpacing); }, device);
        OverlayTextCache::Text &cached = m_textCache->text(font, text, device);
        laidOut.font = font.font;
        laidOut.width = cached.width;
        laidOut.ascent = font.ascent;
        laidOut.height = font.height;
        laidOut.cachedFont = &font;
        laidOut.cachedText = &cached;
        return laidOut;
    }
    laidOut.font = overlayContextFont(*m_painter, fontSize, fontFamily, fontWeight, letterSpacing);
    const QFontMetricsF metrics(laidOut.font, device);
    laidOut.width = metrics.horizontalAdvance(text);
    laidOut.ascent = metrics.ascent();
    laidOut.height = metrics.height();
    return laidOut;
}

// Records in device pixels where a shape may have painted; does nothing when no damage is
// collected. An edge pair at 10.2 and 20.7 is aligned to 10 and 21, then widened to 8 and 23.
void OverlayPaintContext::touched(const QRectF &reach) const
{
    if (!m_damage)
        return;
    const QTransform &device = m_painter->deviceTransform();
    // Under rotation, shear or perspective no rectangle is worked out and the whole canvas is
    // marked.
    if (device.type() > QTransform::TxScale) {
        m_damage->whole = true;
        return;
    }
    // antialiased edges reach into the next pixel
    m_damage->rects.push_back(device.mapRect(reach).toAlignedRect().adjusted(-2, -2, 2, 2));
}

OverlayRect OverlayPaintContext::rectOf(const SessionVideoLayoutWidget &widget) const
{
    return resolveWidgetRect(widget, m_size.width(), m_size.height());
}

OverlayGaugeGeometry OverlayPaintContext::gaugeOf(const SessionVideoLayoutWidget &widget) const
{
    return resolveGaugeGeometry(widget, m_size.width(), m_size.height());
}

// A 16:9 landscape frame built on the shorter side, so a portrait video sizes its elements like a
// landscape one: 1080 × 1920 and 1920 × 1080 both give 1920 × 1080.
QSizeF OverlayPaintContext::referenceFrame() const
{
    const double shorter = std::min(m_size.width(), m_size.height());
    return QSizeF(shorter * 16.0 / 9.0, shorter);
}

double OverlayPaintContext::scaleBasis() const { return referenceFrame().width(); }

// Like the scales below that use a formula rectangle, it asks for that rectangle at the reference
// frame, not at the real size, which keeps the factor independent of orientation.
double OverlayPaintContext::currentCornerScale(const OverlayRect &rect) const
{
    const QSizeF f = referenceFrame();
    return overlayContextScaleAgainst(rect, formulaCurrentCornerRect(f.width(), f.height()));
}

double OverlayPaintContext::introTitleScale(const OverlayRect &rect) const
{
    const QSizeF f = referenceFrame();
    return overlayContextScaleAgainst(rect, formulaIntroTitleRect(f.width(), f.height()));
}

double OverlayPaintContext::trackDateScale(const OverlayRect &rect, TrackDateOverlayStyle style) const
{
    const QSizeF f = referenceFrame();
    return overlayContextScaleAgainst(rect, formulaTrackDateRect(style, f.width(), f.height()));
}

double OverlayPaintContext::heartRateGraphScale(const OverlayRect &rect) const
{
    const QSizeF f = referenceFrame();
    return overlayContextScaleAgainst(rect, formulaHeartRateGraphRect(f.width(), f.height()));
}

double OverlayPaintContext::inputTelemetryScale(const OverlayRect &rect) const
{
    const QSizeF f = referenceFrame();
    return overlayContextScaleAgainst(rect, formulaInputTelemetryRect(f.width(), f.height()));
}

double OverlayPaintContext::stripScale(const OverlayRect &rect) const
{
    const QSizeF f = referenceFrame();
    return overlayContextScaleAgainst(rect, formulaBottomStripRect(f.width(), f.height()));
}

double OverlayPaintContext::pillScale(const OverlayRect &rect) const
{
    return overlayContextScaleAgainst(rect, formulaTopPillRect(scaleBasis()));
}

double OverlayPaintContext::watermarkScale(const OverlayRect &rect) const
{
    const QSizeF f = referenceFrame();
    return overlayContextScaleAgainst(rect, formulaWatermarkRect(f.width(), f.height()));
}

// Measured against fixed shares of the reference frame and formula width: with a frame height of
// 1080 the height share is 453.6, so a box 226.8 high gives at most 0.5. The smaller of the two
// ratios wins.
double OverlayPaintContext::lapTimeLogScale(const OverlayRect &referenceRect) const
{
    const QSizeF f = referenceFrame();
    const double formulaWidth = formulaLapTimeLogRect(f.width(), f.height()).width;
    if (f.height() <= 0 || formulaWidth <= 0)
        return 1.0;
    return std::min(referenceRect.height / (0.42 * f.height()), referenceRect.width / (0.7 * formulaWidth));
}

// A radius of 0.061 of the basis counts as scale 1: at a basis of 1920 that is 117.12, so a radius
// of 58.56 gives 0.5.
double OverlayPaintContext::gaugeScale(const OverlayGaugeGeometry &gauge) const
{
    const double basis = scaleBasis();
    return basis > 0 ? gauge.radius / (0.061 * basis) : 1.0;
}

// Returns the advance width so callers can place what follows, or 0 when nothing is drawn. The
// offset is the left edge unless right or center is set, and the top of the line unless baseline
// or middle is set; right wins over center and baseline over middle.
double OverlayPaintContext::drawText(const QString &given, QPointF offset, double fontSize,
    const OverlayTextOptions &options, const QString &fontFamily, int fontWeight,
    std::optional<double> letterSpacing) const
{
    // Substitution comes before layout, so width, cache entry and glyphs all belong to the text
    // really drawn. The negated size test below also turns away NaN.
    const QString text = overlayDrawableText(given);
    if (text.isEmpty() || !(fontSize > 0))
        return 0;
    const LaidOutText laidOut = layOut(text, fontSize, fontFamily, fontWeight, letterSpacing);
    const QFont &font = laidOut.font;
    const double width = laidOut.width;

    double x = offset.x();
    if (options.right)
        x -= width;
    else if (options.center)
        x -= width / 2;
    double baselineY = offset.y();
    // With height 20, ascent 15 and an offset of 100, middle puts the baseline at 100 − 10 + 15 =
    // 105, and the default puts it at 115.
    if (!options.baseline) {
        if (options.middle)
            baselineY = offset.y() - laidOut.height / 2 + laidOut.ascent;
        else
            baselineY = offset.y() + laidOut.ascent;
    }

    // Boxes are noted in the coordinates of the outermost device: inside a fading layer
    // m_textBoxShift adds the layer's position back.
    if (m_textBoxes) {
        const QRectF ink = QFontMetricsF(font, m_painter->device()).tightBoundingRect(text).translated(x, baselineY);
        const double margin = 0.1 * fontSize;
        m_textBoxes->push_back(
            {m_painter->deviceTransform().mapRect(ink.adjusted(-margin, 0, margin, 0)).translated(m_textBoxShift), text});
    }

    QColor color = options.color.value_or(QColor::fromRgba(overlay_colors::kText));
    // The options' alpha replaces any alpha the given color carries; the two are not multiplied.
    color.setAlphaF(static_cast<float>(std::clamp(options.alpha, 0.0, 1.0)));
    QPainter &painter = *m_painter;
    // Shaped glyphs drawn at the origin text drawing would give them are the same pixels. Text
    // drawing rounds the origin after the translation (the layers of fading elements paint
    // translated), so under one the glyphs are drawn untransformed at the translated origin;
    // under any other transform or another direction the text is laid out afresh. Only the world
    // transform is taken off: a child widget's painter also carries its offset in the window,
    // which the engine applies again after the world transform.
    const QTransform world = painter.worldTransform();
    if (laidOut.cachedText && !options.outlined && painter.layoutDirection() == Qt::LeftToRight &&
        world.type() <= QTransform::TxTranslate && (world.type() == QTransform::TxNone || !painter.viewTransformEnabled())) {
        const QList<QGlyphRun> &glyphs =
            OverlayTextCache::glyphsOf(*laidOut.cachedFont, text, *laidOut.cachedText, painter.device());
        // The pen supplies the glyph color, and it and the world transform are put back by hand
        // below, without a full save and restore of the painter.
        const QPen pen = painter.pen();
        painter.setPen(color);
        // Moves the translation into the origin before truncating, so the sum is cut once: 10.3
        // becomes 659 / 64 = 10.296875.
        const QPointF origin(overlayFixedPointOf(x + world.dx()), overlayFixedPointOf(baselineY + world.dy()));
        const bool translated = world.type() == QTransform::TxTranslate;
        if (translated)
            painter.setWorldTransform(QTransform());
        drawOverlayGlyphs(painter, glyphs, *laidOut.cachedText, origin, color, fontSize, m_damage);
        if (translated)
            painter.setWorldTransform(world);
        painter.setPen(pen);
        return width;
    }
    // Neither branch below works out a reach for its text, unlike the glyph path, so no single
    // rectangle is reported.
    touchedAnywhere();
    painter.save();
    if (options.outlined) {
        QPainterPath path;
        path.addText(QPointF(x, baselineY), font, text);
        QColor outline(Qt::black);
        outline.setAlphaF(color.alphaF());
        painter.setRenderHint(QPainter::Antialiasing);
        // The stroke goes first and the fill covers its inner half: at size 50 the pen is 6 wide,
        // of which 3 remain visible outside an opaque letter.
        painter.strokePath(path, QPen(outline, 0.12 * fontSize, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.fillPath(path, color);
    } else {
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QPointF(x, baselineY), text);
    }
    painter.restore();
    return width;
}

double OverlayPaintContext::drawValue(
    const QString &text, QPointF offset, double fontSize, const OverlayTextOptions &options) const
{
    return drawText(text, offset, fontSize, options, kOverlayValueFamily, 700);
}

// The caption color is filled in here because drawText would otherwise fall back to the text
// color. Family, weight and spacing must stay equal to those in measureLabel, or measured labels
// no longer match drawn ones.
double OverlayPaintContext::drawLabel(
    const QString &text, QPointF offset, double fontSize, const OverlayTextOptions &options) const
{
    OverlayTextOptions labelOptions = options;
    if (!labelOptions.color)
        labelOptions.color = QColor::fromRgba(overlay_colors::kCaption);
    return drawText(text, offset, fontSize, labelOptions, kOverlayLabelFamily, 600, 0.07 * fontSize);
}

// The offset's y is the line's middle, and the spacing is a fraction of the font size: 0.1 at size
// 40 adds 4 after each letter. measureTitle repeats the same family and weight.
double OverlayPaintContext::drawTitle(const QString &text, QPointF offset, bool outlined, double fontSize, bool center,
    double letterSpacingFraction, bool right) const
{
    OverlayTextOptions options;
    options.outlined = outlined;
    options.center = center;
    options.right = right;
    options.middle = true;
    return drawText(text, offset, fontSize, options, kOverlayLabelFamily, 700, letterSpacingFraction * fontSize);
}

// Gives the width drawText would return for the same arguments, without painting.
double OverlayPaintContext::measure(const QString &text, double fontSize, const QString &fontFamily, int fontWeight,
    std::optional<double> letterSpacing) const
{
    if (text.isEmpty() || !(fontSize > 0))
        return 0;
    return layOut(overlayDrawableText(text), fontSize, fontFamily, fontWeight, letterSpacing).width;
}

double OverlayPaintContext::measureLabel(const QString &text, double fontSize) const
{
    return measure(text, fontSize, kOverlayLabelFamily, 600, 0.07 * fontSize);
}

double OverlayPaintContext::measureTitle(const QString &text, double fontSize, double letterSpacingFraction) const
{
    return measure(text, fontSize, kOverlayLabelFamily, 700, letterSpacingFraction * fontSize);
}

void OverlayPaintContext::fillBackground(
    const OverlayRect &rect, const OverlayWidgetBackground &background, double cornerRadius) const
{
    if (!background.visible || !(rect.width > 0) || !(rect.height > 0))
        return;
    // The background's own radius is a fraction of the shorter side, so 0.1 on a 300 × 80 panel
    // gives 8; the parameter is an absolute length and serves only when the background has none.
    const double radius =
        background.cornerRadius ? *background.cornerRadius * std::min(rect.width, rect.height) : cornerRadius;
    const double opacity = std::clamp(background.opacity, 0.0, 1.0);
    QColor fill = QColor::fromRgba(overlay_colors::kPanel);
    fill.setAlphaF(static_cast<float>(opacity));
    QColor border = QColor::fromRgba(overlay_colors::kBorder);
    border.setAlphaF(static_cast<float>(0.85 * opacity));
    QPainterPath path;
    path.addRoundedRect(toQRectF(rect), std::max(0.0, radius), std::max(0.0, radius));
    const double pen = 0.0012 * scaleBasis();
    // Half the border's width falls outside the rectangle, so the reach is grown by a full pen,
    // 2.304 at a basis of 1920.
    touched(toQRectF(rect).adjusted(-pen, -pen, pen, pen));
    QPainter &painter = *m_painter;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, fill);
    painter.strokePath(path, QPen(border, pen));
    painter.restore();
}

// Between 0 and 1 the step paints into a layer that is faded as a whole, so overlapping shapes in
// it do not show through each other. At full opacity it paints directly, without a layer; at zero,
// or NaN, the step is not called.
void OverlayPaintContext::drawWithOpacity(
    const OverlayRect &rect, const std::function<void(const OverlayPaintContext &)> &step, double opacity) const
{
    if (!(opacity > 0))
        return;
    if (opacity >= 1) {
        step(*this);
        return;
    }
    touchedAnywhere();
    // A layer the size of the grown rectangle on the device, composited once at the opacity.
    const double grow = 0.01 * scaleBasis();
    // What the step paints beyond this margin is cut off by the layer's edge; at a basis of 1920
    // the margin is 19.2 on each side.
    const QRectF grown = toQRectF(rect).adjusted(-grow, -grow, grow, grow);
    const QTransform world = m_painter->worldTransform();
    const QRect deviceRect = world.mapRect(grown).toAlignedRect();
    if (deviceRect.isEmpty())
        return;
    QImage layer(deviceRect.size(), QImage::Format_ARGB32_Premultiplied);
    layer.setDotsPerMeterX(m_painter->device() ? m_painter->device()->logicalDpiX() * 10000 / 254 : layer.dotsPerMeterX());
    // Font sizes and cache keys depend on this dpi, so the layer takes the target's: 96 dpi
    // becomes 960000 / 254 = 3779 dots per meter.
    layer.setDotsPerMeterY(m_painter->device() ? m_painter->device()->logicalDpiY() * 10000 / 254 : layer.dotsPerMeterY());
    // A new QImage has undefined contents, so it must be cleared before anything is blended onto
    // it.
    layer.fill(Qt::transparent);
    {
        // Ends with this block, so painting on the layer is finished before the layer itself is
        // drawn.
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(m_painter->renderHints());
        layerPainter.setLayoutDirection(m_painter->layoutDirection());
        // The world transform applies first, then the shift that brings the layer's corner to its
        // origin. A plain translation stays one, which keeps the cached glyph path open.
        layerPainter.setTransform(world * QTransform::fromTranslate(-deviceRect.left(), -deviceRect.top()));
        OverlayPaintContext layerContext(layerPainter, m_size, m_textCache);
        layerContext.m_textBoxes = m_textBoxes;
        // Shifts add up, so text in a layer within a layer is still reported at its place on the
        // outermost device. Damage is not handed on, since the layer's rectangles would be in its
        // own coordinates.
        layerContext.m_textBoxShift = m_textBoxShift + QPointF(deviceRect.topLeft());
        step(layerContext);
    }
    QPainter &painter = *m_painter;
    painter.save();
    // deviceRect already includes the world transform, which would otherwise be applied twice. The
    // opacity multiplies with the painter's own: 0.5 on a painter at 0.5 draws at 0.25.
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(deviceRect.topLeft(), layer);
    painter.restore();
}

QString OverlayPaintContext::metricLabel(const QString &text)
{
    const qsizetype at = text.indexOf(kOverlayMetricSeparator);
    return at < 0 ? text : text.left(at);
}

// Takes the part after the separator only when there is exactly one; with none or several the
// whole text comes back, whereas metricLabel cuts at the first.
QString OverlayPaintContext::metricValueOf(const QString &text)
{
    const qsizetype at = text.indexOf(kOverlayMetricSeparator);
    if (at < 0 || text.indexOf(kOverlayMetricSeparator, at + 1) >= 0)
        return text;
    return text.mid(at + 1);
}

// Splits at the last space, so "1 234 km/h" gives "1 234" and "km/h". Without a space, or with its
// only one in front, the text has no unit.
std::pair<QString, std::optional<QString>> OverlayPaintContext::splitValueUnitOf(const QString &text)
{
    const qsizetype at = text.lastIndexOf(QLatin1Char(' '));
    if (at < 1)
        return {text, std::nullopt};
    return {text.left(at), text.mid(at + 1)};
}

std::optional<QColor> OverlayPaintContext::deltaColor(const QString &text)
{
    // The unknown value is excluded so that a placeholder starting with a minus is not colored as
    // a negative delta.
    if (text.startsWith(QLatin1Char('-')) && text != kOverlayUnknownValue)
        return QColor::fromRgba(overlay_colors::kGreen);
    if (text.startsWith(QLatin1Char('+')))
        return QColor::fromRgba(overlay_colors::kRed);
    return std::nullopt;
}

// Tries every break between two words and keeps the one whose wider line is narrowest. At one unit
// a character and a limit of 15, "Grand Prix Circuit" costs 12 broken after "Grand" and 10 after
// "Prix", so the second is taken. The lines can still exceed maxWidth; the caller has to allow for
// that.
QStringList balancedTitleLines(const QString &text, const std::function<double(const QString &)> &widthOf, double maxWidth)
{
    if (text.isEmpty() || widthOf(text) <= maxWidth)
        return {text};
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A single word has no place to break and is returned as given, even when too wide.
    if (words.size() < 2)
        return {text};
    QStringList best;
    double bestCost = std::numeric_limits<double>::infinity();
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString first = words.mid(0, i).join(QLatin1Char(' '));
        const QString second = words.mid(i).join(QLatin1Char(' '));
        const double cost = std::max(widthOf(first), widthOf(second));
        // The strict comparison keeps the earliest break when two cost the same.
        if (cost < bestCost) {
            bestCost = cost;
            best = {first, second};
        }
    }
    return best;
}

} // namespace quintrel
