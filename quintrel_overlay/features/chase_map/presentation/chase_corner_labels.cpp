/*
 * Draws the small speed cards shown at corners and bakes one image for each distinct card.
 * bakeChaseCornerLabels() moves the work to a worker, where the markers are formatted, drawn as
 * PNG bytes and decoded again into images. Text is measured on a fixed-resolution device and
 * painted at the same resolution, so layout and drawing agree whatever screen is attached. The
 * result pairs marker indexes with image ids, and several markers may share an image.
 */
#include "quintrel_overlay/features/chase_map/presentation/chase_corner_labels.h"

#include "quintrel_core/features/chase_map/domain/chase_corner_overlay.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_overlay/features/chase_map/data/chase_image_decoding.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtCore/QBuffer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>
#include <set>

namespace quintrel {

namespace {

constexpr QRgb kFlyoverGrey = 0xFF9AA7B2;
constexpr QRgb kFlyoverValueWhite = 0xFFE8EDF2;

// Measured at 72 dpi so that one point is one logical unit of the card.
const QImage &flyoverMetricsDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 2835 dots per metre times 0.0254 metres per inch is about 72 dpi.
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

// One laid-out line of a card; the line height is the font size.
struct FlyoverTextLine {
    QString text;
    FlyoverLabelTextStyle style;
    double width = 0;
    double height = 0;
};

FlyoverTextLine flyoverTextLine(QString text, const FlyoverLabelTextStyle &style,
    std::optional<double> maxWidth = std::nullopt)
{
    // The text is cleaned before it is measured, so the width and the ellipsis belong to the
    // characters that are really drawn.
    text = overlayDrawableText(text);
    const QFontMetricsF metrics(style.font, &flyoverMetricsDevice());
    if (maxWidth && std::isfinite(*maxWidth))
        text = metrics.elidedText(text, Qt::ElideRight, *maxWidth);
    return {text, style, metrics.horizontalAdvance(text), style.fontSize};
}

void drawFlyoverTextLine(QPainter &painter, const FlyoverTextLine &line, double x, double y)
{
    const QFontMetricsF metrics(line.style.font, &flyoverMetricsDevice());
    // Centres the font's ascent and descent in the line. With height 15, ascent 14 and descent 4
    // the baseline is at y + (15 - 18) / 2 + 14, or y + 12.5.
    const double baseline = y + (line.height - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    painter.setFont(line.style.font);
    painter.setPen(line.style.colour);
    painter.drawText(QPointF(x, baseline), line.text);
}

} // namespace

// The frame style signature hashes this colour, so changing it here also retires stored frames.
QColor chaseCornerLabelBackgroundColor()
{
    QColor colour = QColor::fromRgba(0xFF0A0D10);
    colour.setAlphaF(0.86f);
    return colour;
}

QString enumName(FlyoverLabelTextRole role)
{
    return role == FlyoverLabelTextRole::label ? QStringLiteral("FlyoverLabelTextRole.label")
                                               : QStringLiteral("FlyoverLabelTextRole.value");
}

FlyoverLabelTextStyle flyoverLabelTextStyle(const QColor &colour, FlyoverLabelTextRole role, double fontSize)
{
    // Has to come before the font is built, or the shipped families might not be found and a
    // substitute would be measured.
    ensureShippedFontsRegistered();
    const bool label = role == FlyoverLabelTextRole::label;
    QFont font;
    font.setFamilies(overlayFontFamilies(label ? kOverlayLabelFamily : kOverlayValueFamily));
    font.setPointSizeF(fontSize);
    font.setWeight(label ? QFont::DemiBold : QFont::Bold);
    // The spacing grows with the font size: a label at 8.5 gets 0.595, a value gets none.
    font.setLetterSpacing(QFont::AbsoluteSpacing, label ? 0.07 * fontSize : 0.0);
    font.setHintingPreference(QFont::PreferNoHinting);
    return {colour, font, fontSize};
}

std::optional<FlyoverLabelImage> buildFlyoverSpeedLabelPng(const QColor &background,
    const std::optional<QString> &caption, const std::optional<QString> &badge, OverlayTextDirection direction,
    const QString &title, const QString &valueText, double scale)
{
    // A scale that is zero, negative or not finite falls back to 1, because all sizes below are
    // multiples of s.
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    const bool rtl = direction == OverlayTextDirection::rightToLeft;
    const QColor grey = QColor::fromRgba(kFlyoverGrey);
    const QColor white = QColor::fromRgba(kFlyoverValueWhite);
    const auto labelStyle = flyoverLabelTextStyle(grey, FlyoverLabelTextRole::label, 8.5 * s);

    const auto t = flyoverTextLine(title.toUpper(), labelStyle);
    // Splits at the last space, so "87 km/h" becomes the value "87" and the unit "KM/H". Text with
    // no space, or with one only at the start, is drawn whole as the value.
    const qsizetype space = valueText.lastIndexOf(u' ');
    const bool hasUnit = space > 0;
    const auto n = flyoverTextLine(hasUnit ? valueText.left(space) : valueText,
        flyoverLabelTextStyle(white, FlyoverLabelTextRole::value, 15 * s));
    std::optional<FlyoverTextLine> u;
    if (hasUnit)
        u = flyoverTextLine(valueText.mid(space + 1).toUpper(), labelStyle);
    std::optional<FlyoverTextLine> b;
    double boxW = 0;
    double boxH = 0;
    if (badge) {
        b = flyoverTextLine(*badge, flyoverLabelTextStyle(white, FlyoverLabelTextRole::value, 11 * s));
        // The padding is 4 * s at each side and s above and below, which the offsets used for
        // drawing the badge text must match.
        boxW = b->width + 8 * s;
        boxH = b->height + 2 * s;
    }
    // At scale 1 a value 20 wide and a unit 18 wide take 20 + 18 + 3 = 41; a badge text 7 wide has
    // a box of 15 and brings the row to 41 + 5 + 15 = 61.
    const double numberAndUnit = n.width + (u ? u->width + 3 * s : 0);
    const double rowW = numberAndUnit + (b ? 5 * s + boxW : 0);
    const double g = std::max({n.height, u ? u->height : 0.0, boxH});
    double c = std::max(t.width, rowW);
    std::optional<FlyoverTextLine> cap;
    double captionH = 0;
    if (caption && !caption->trimmed().isEmpty()) {
        // The caption may widen the card to 120 * s but not beyond, unless the rows are already
        // wider. With c at 61, a 90 wide caption makes it 90 and a 200 wide one is elided to fit
        // 120.
        cap = flyoverTextLine(*caption, labelStyle, std::max(c, 120 * s));
        c = std::max(c, cap->width);
        captionH = cap->height + s;
    }
    const double w = c + 14 * s;
    // At scale 1, without a caption, this is 8.5 + 1 + 15 + 8 = 32.5, which leaves 4 above the
    // title and 4 below the value row. The painting offsets rely on the same sums.
    const double h = t.height + s + g + captionH + 8 * s;

    // Rounded up so the last partial pixel is kept: 32.5 high becomes 98 pixels.
    QImage image(static_cast<int>(std::ceil(3 * w)), static_cast<int>(std::ceil(3 * h)),
        QImage::Format_ARGB32_Premultiplied);
    // Painted at the 72 dpi it was measured at, or the text would outgrow its layout.
    image.setDotsPerMeterX(flyoverMetricsDevice().dotsPerMeterX());
    image.setDotsPerMeterY(flyoverMetricsDevice().dotsPerMeterY());
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.scale(3, 3);
        QPainterPath outer;
        outer.addRoundedRect(QRectF(0, 0, w, h), 6 * s, 6 * s);
        painter.fillPath(outer, background);
        // A stroke is centred on its path, so moving it in by half its width keeps the whole
        // border inside the card.
        const double inset = s / 2;
        const double innerRadius = std::max(0.0, 6 * s - inset);
        painter.setPen(QPen(QColor::fromRgba(0xFF232C34), s));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(inset, inset, w - s, h - s), innerRadius, innerRadius);
        painter.save();
        // Clipping to the card's outline lets the strip along the top follow the rounded corners.
        painter.setClipPath(outer);
        painter.fillRect(QRectF(0, 0, w, 2 * s), QColor::fromRgba(0xFF2DD4BF));
        painter.restore();

        // Right to left, the title ends 7 * s before the right edge, mirroring the left margin.
        drawFlyoverTextLine(painter, t, rtl ? c - t.width + 7 * s : 7 * s, 4 * s);
        // The value row reads left to right in both directions.
        const double y0 = t.height + 5 * s;
        drawFlyoverTextLine(painter, n, 7 * s, y0 + (g - n.height) / 2);
        // The unit sits on the bottom of the row: 8.5 high in a row of 15, it starts 6.5 lower.
        if (u)
            drawFlyoverTextLine(painter, *u, 7 * s + n.width + 3 * s, y0 + g - u->height);
        if (b) {
            const QRectF box(7 * s + numberAndUnit + 5 * s, y0 + (g - boxH) / 2, boxW, boxH);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(0xFF11161B));
            painter.drawRoundedRect(box, 4 * s, 4 * s);
            drawFlyoverTextLine(painter, *b, box.left() + 4 * s, box.top() + s);
        }
        if (cap)
            drawFlyoverTextLine(painter, *cap, rtl ? 7 * s + c - cap->width : 7 * s, y0 + g + s);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    // The pixel ratio must equal the factor used for the image size and for painter.scale().
    return FlyoverLabelImage {bytes, 3.0};
}

ChaseCornerLabelBake bakeChaseCornerLabelsNow(const std::vector<CornerSpeedMarker> &markers,
    const QString &minimumSpeedCaption, SpeedUnit unit, OverlayTextDirection direction, double labelScale)
{
    ChaseCornerLabelBake bake;
    std::set<QString> failed;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const auto &marker = markers[i];
        const QString speed = SpeedUnitFormatting::formatSpeedWithUnit(unit, marker.speedKph);
        const std::optional<QString> gear
            = marker.gear ? std::optional<QString>(QString::number(*marker.gear)) : std::nullopt;
        // The id covers what differs between markers; title, direction and scale are fixed for the
        // whole call, so equal ids mean equal cards.
        const QString id = chaseCornerLabelImageId(speed, gear, marker.label);
        // A card that failed once is not drawn again for later markers with the same id.
        if (failed.contains(id))
            continue;
        if (!bake.images.contains(id)) {
            // The marker's own label becomes the caption below the value, while
            // minimumSpeedCaption is the title on top.
            const auto card = buildFlyoverSpeedLabelPng(chaseCornerLabelBackgroundColor(), marker.label, gear,
                direction, minimumSpeedCaption, speed, labelScale);
            const auto image = card ? decodeImageBytesNow(card->png) : std::nullopt;
            if (!image) {
                failed.insert(id);
                continue;
            }
            bake.images.emplace(id, *image);
        }
        // Keyed by the marker's position in the input. Markers whose card failed have no entry, so
        // the indexes can have holes.
        bake.iconIds[static_cast<int>(i)] = id;
    }
    return bake;
}

// The arguments are taken by value and moved into the closure, so the worker holds its own data
// and does not depend on the caller's variables.
QCoro::Task<ChaseCornerLabelBake> bakeChaseCornerLabels(std::vector<CornerSpeedMarker> markers,
    QString minimumSpeedCaption, SpeedUnit unit, OverlayTextDirection direction, double labelScale)
{
    // Not a coroutine itself: the worker's task is handed back as it is.
    return runOnWorker(
        [markers = std::move(markers), caption = std::move(minimumSpeedCaption), unit, direction, labelScale] {
            return bakeChaseCornerLabelsNow(markers, caption, unit, direction, labelScale);
        });
}

} // namespace quintrel
