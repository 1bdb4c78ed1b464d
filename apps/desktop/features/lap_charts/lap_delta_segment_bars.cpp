/*
 * Draws signed time differences per stretch of a lap as bars above or below a zero line, and hosts
 * them in two mouse-aware widgets beside a switch between corners and sectors. Both widgets build
 * a const painter through single() or grouped(), which reduce their data to one list of segments,
 * so a single paint routine serves both. Painting has two stages: everything except the cursor
 * line goes into an image held in a shared layer and is redrawn only when something it depends on
 * changes, then the cursor line is drawn on top. The widgets hand the same memo and layer to every
 * painter they make, so cached work survives a change of inputs. Clicks and hovering go the other
 * way, from x as a fraction of the width to a stretch through lapStretchIndexAt.
 */
#include "apps/desktop/features/lap_charts/lap_delta_segment_bars.h"

#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <vector>

namespace quintrel {

namespace {

// Missing, NaN and infinite values all count as no value: they draw no bar, take no part in the
// scale and read as "--" in the accessible name.
bool finiteValue(const std::optional<double> &v) { return v && std::isfinite(*v); }

// Measured with the font after scaling, so the room kept for labels grows with the text scale.
double textLineHeight(const LapChartTextStyle &style, double textScale)
{
    return QFontMetricsF(lapChartScaledFont(style, textScale)).boundingRect(QStringLiteral("0")).height();
}

// The outlines of one paint by size and end: the union is the costly part of a bar, and bars of
// one size differ only in where they stand.
class LapDeltaBarOutlines {
public:
    // Each outline is built once at the origin and then only shifted into place, so a second bar
    // with the same size, radius and direction costs a search and a translation instead of another
    // union.
    QPainterPath at(const QRectF &rect, double r, bool up)
    {
        const QSizeF size = rect.size();
        // exact sizes: QSizeF's own comparison is fuzzy
        auto it = std::find_if(m_outlines.begin(), m_outlines.end(), [&](const Outline &o) {
            return o.size.width() == size.width() && o.size.height() == size.height() && o.r == r && o.up == up;
        });
        if (it == m_outlines.end()) {
            const QRectF origin(QPointF(0, 0), size);
            QPainterPath path;
            path.addRoundedRect(origin, r, r);
            // Square off the end that touches the zero line.
            QPainterPath square;
            // A rising bar meets zero at its bottom edge and a hanging one at its top, so the
            // strip of height r goes there. With a height of 20 and r = 3, a rising bar is squared
            // from 17 to 20.
            square.addRect(QRectF(0, up ? origin.bottom() - r : 0, size.width(), r));
            m_outlines.push_back({size, r, up, path.united(square)});
            // push_back may have moved the vector's storage, so the iterator has to be taken
            // afresh.
            it = std::prev(m_outlines.end());
        }
        return it->path.translated(rect.topLeft());
    }

private:
    struct Outline {
        QSizeF size;
        double r;
        bool up;
        QPainterPath path;
    };
    std::vector<Outline> m_outlines;
};

// Rounded at the end away from zero; a sliver under 1 px becomes a 1 px line on zero.
void drawLapDeltaBar(QPainter &painter, DesktopChartPaintMemo::Paint &memo, LapDeltaBarOutlines &outlines, QRectF rect, double zero,
                     double seconds, double radius, const QColor &color)
{
    // rect is a copy, so the caller still records the true extent of the bar and figures are
    // placed against that, not against the 1 px line.
    if (rect.height() < 1)
        rect = QRectF(rect.left(), zero - 0.5, rect.width(), 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Half the width is the limit so that two rounded corners fit side by side: a bar 4 px wide
    // gets a radius of at most 2. On the 1 px line the squared strip is as high as the bar, so it
    // comes out as a plain line.
    const double r = std::min({radius, rect.width() / 2, rect.height()});
    if (seconds == 0 || r <= 0) {
        painter.drawRect(rect);
        return;
    }
    // The key holds all that the outline depends on: place, size, radius and direction. Colour
    // stays out of it because it is the brush, not part of the shape.
    painter.drawPath(memo.shape({rect, r, seconds > 0}, [&] { return outlines.at(rect, r, seconds > 0); }));
}

// Strict comparisons, so rectangles that only share an edge do not overlap. A bar of zero height
// still counts when it lies within the other box, such as a bar at y 50 and a box from 40 to 60;
// QRectF::intersects would report no hit for such an empty rectangle.
bool overlaps(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

} // namespace

QString nameOf(LapDeltaSegmentation segmentation)
{
    return segmentation == LapDeltaSegmentation::corners ? QStringLiteral("LapDeltaSegmentation.corners")
                                                         : QStringLiteral("LapDeltaSegmentation.sectors");
}

// The preferred division wins if it is available, otherwise corners are tried before sectors.
// Preferring sectors with only corners available gives corners; nullopt means there is nothing to
// divide the lap by.
std::optional<LapDeltaSegmentation> resolveLapDeltaSegmentation(bool cornersAvailable, LapDeltaSegmentation preferred,
                                                                bool sectorsAvailable)
{
    const auto available = [&](LapDeltaSegmentation s) { return s == LapDeltaSegmentation::corners ? cornersAvailable : sectorsAvailable; };
    if (available(preferred))
        return preferred;
    for (const auto s : {LapDeltaSegmentation::corners, LapDeltaSegmentation::sectors})
        if (available(s))
            return s;
    return std::nullopt;
}

// A QFont has either a pixel size or a point size set and reports -1 for the other, so the branch
// follows whichever the style used. Pixel sizes are whole numbers and must be above zero, hence
// the rounding and the floor of 1: 11 px at a scale of 1.3 becomes 14 px.
QFont lapChartScaledFont(const LapChartTextStyle &style, double textScale)
{
    QFont font = style.font;
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * textScale))));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * textScale);
    return font;
}

// Positive seconds are time lost and negative ones time gained. A magnitude exactly at
// kLapDeltaNeutralSeconds already takes a verdict colour. The value must be finite, which
// paintUnderCursor checks before it calls this.
QColor lapDeltaSegmentBarColor(const QColor &gain, const QColor &loss, const QColor &neutral, double seconds)
{
    if (std::abs(seconds) < kLapDeltaNeutralSeconds)
        return neutral;
    return seconds > 0 ? loss : gain;
}

QString lapDeltaFormatSeconds(double seconds)
{
    return formatLapDeltaSeconds(seconds);
}

// Splits the height into the plot, with zero at its middle, and a label row beneath it. With
// height 120, top 10 and a 16 px label line, the row takes 20, so bottom is 100 and zero is 55. If
// the height is too small, bottom falls back to top and paintUnderCursor draws nothing.
LapChartPlotBands lapDeltaPlotBands(const LapChartTextStyle &labelStyle, double textScale, double height, double top, bool hasLabels)
{
    const double labelLine = hasLabels ? textLineHeight(labelStyle, textScale) + 4 : 0;
    LapChartPlotBands bands;
    bands.top = std::clamp(top, 0.0, std::max(height, 0.0));
    bands.bottom = std::max(bands.top, height - labelLine);
    bands.zero = (bands.top + bands.bottom) / 2;
    return bands;
}

// The result has one entry per group in the same order, because the painter looks it up by segment
// index. A group without a finite value gets nullopt. On equal magnitudes the first value wins:
// -0.30, 0.12, 0.30 gives index 0.
std::vector<std::optional<int>> lapDeltaLargestInEachGroup(const std::vector<LapDeltaSegmentGroup> &groups)
{
    std::vector<std::optional<int>> result;
    result.reserve(groups.size());
    for (const auto &group : groups) {
        std::optional<int> best;
        double bestMagnitude = 0;
        for (size_t i = 0; i < group.values.size(); ++i) {
            const auto &s = group.values[i].seconds;
            if (!finiteValue(s))
                continue;
            const double m = std::abs(*s);
            if (!best || m > bestMagnitude) {
                best = int(i);
                bestMagnitude = m;
            }
        }
        result.push_back(best);
    }
    return result;
}

// Greedy placement: figures claim their space from the largest magnitude down, so when two collide
// the smaller one is dropped. The stable sort keeps equal magnitudes in input order. Boxes come
// back in the order of figures, with nullopt for a dropped one. Each figure's bar must also be in
// bars, unchanged, so that it can be recognised as its own.
std::vector<std::optional<QRectF>> placeLapDeltaFigures(const std::vector<QRectF> &bars, const std::vector<LapDeltaFigure> &figures,
                                                       double width)
{
    std::vector<size_t> order(figures.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return std::abs(figures[a].seconds) > std::abs(figures[b].seconds); });
    std::vector<std::optional<QRectF>> boxes(figures.size());
    std::vector<QRectF> placed;
    for (const size_t i : order) {
        const auto &f = figures[i];
        const double w = f.size.width();
        const double h = f.size.height();
        // Centred on the bar but pushed inside the chart: a text 40 wide on a bar centred at x 10
        // would start at -10 and is moved to 0. A text wider than the whole chart also starts at
        // 0.
        const double left = std::clamp(f.bar.center().x() - w / 2, 0.0, std::max(width - w, 0.0));
        // The figure stands beyond the bar's far end: above a rising bar, below a hanging or zero
        // one.
        const double top = f.seconds > 0 ? f.bar.top() - h : f.bar.bottom();
        const QRectF box(left, top, w, h);
        // Only the new box is grown, which keeps 2 px between it and its neighbours. Grown, it
        // always reaches into its own bar, so that bar has to be left out of the test below.
        const QRectF grown = box.adjusted(-2, -2, 2, 2);
        bool blocked = std::any_of(placed.begin(), placed.end(), [&](const QRectF &p) { return overlaps(grown, p); });
        for (const auto &bar : bars) {
            if (blocked)
                break;
            if (bar != f.bar && overlaps(grown, bar))
                blocked = true;
        }
        if (blocked)
            continue;
        boxes[i] = box;
        placed.push_back(box);
    }
    return boxes;
}

// Spans are half open, so a shared boundary belongs to the later one, and the first match wins if
// spans overlap. The last span also takes the rest of the lap up to and including 1. With (0, 0.4)
// and (0.4, 0.9), both 0.4 and 0.95 give index 1; a gap between spans gives nullopt.
std::optional<int> lapStretchIndexAt(const std::vector<std::pair<double, double>> &spans, double fraction)
{
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].first <= fraction && fraction < spans[i].second)
            return int(i);
    if (!spans.empty() && spans.back().first <= fraction && fraction <= 1)
        return int(spans.size() - 1);
    return std::nullopt;
}

// --- Painter ---

LapDeltaSegmentBarsPainter::LapDeltaSegmentBarsPainter(Inputs inputs)
    : m_in(std::move(inputs))
    , m_memo(m_in.memo ? m_in.memo : std::make_shared<DesktopChartPaintMemo>())
    , m_layer(m_in.layer)
{
}

// Each bar becomes a segment with one value and no colour, the combination paintUnderCursor treats
// as a verdict bar coloured by gain or loss. The repaint tests compare source and not the
// segments, so segments must be derived from source alone.
LapDeltaSegmentBarsPainter LapDeltaSegmentBarsPainter::single(const LapDeltaSegmentBarsList &bars, Inputs common)
{
    common.source = bars;
    common.segments.clear();
    if (bars)
        for (const auto &bar : *bars)
            common.segments.push_back(Segment{bar.start, bar.end, bar.label, std::nullopt, {Value{std::nullopt, bar.seconds}}});
    common.hovered.reset();
    common.verdictFigures = true;
    common.largest.reset();
    return LapDeltaSegmentBarsPainter(std::move(common));
}

LapDeltaSegmentBarsPainter LapDeltaSegmentBarsPainter::grouped(const LapDeltaSegmentGroupsList &groups, std::optional<int> hovered,
                                                               Inputs common)
{
    common.source = groups;
    common.segments.clear();
    if (groups) {
        for (const auto &group : *groups) {
            Segment segment{group.start, group.end, group.label, group.shortLabel, {}};
            for (const auto &v : group.values)
                segment.values.push_back(Value{v.color, v.seconds});
            common.segments.push_back(std::move(segment));
        }
        // Found once here for the whole list, so painting only has to look up which bar in a group
        // gets a figure.
        common.largest = std::make_shared<const std::vector<std::optional<int>>>(lapDeltaLargestInEachGroup(*groups));
    }
    common.hovered = hovered;
    // Grouped bars carry colours of their own, so gain and loss are levelled to neutral and cannot
    // influence the picture or the repaint tests.
    common.gainColor = common.lossColor = common.neutralColor;
    common.verdictFigures = false;
    return LapDeltaSegmentBarsPainter(std::move(common));
}

namespace {

// What the picture under the cursor depends on; the largest-value list is made anew with each
// grouped painter, so it is compared by its contents.
bool sameLapDeltaPicture(const LapDeltaSegmentBarsPainter::Inputs &a, const LapDeltaSegmentBarsPainter::Inputs &b)
{
    const bool sameLargest = a.largest == b.largest || (a.largest && b.largest && *a.largest == *b.largest);
    // The cursor's position and colour are left out because the cursor line is drawn after the
    // layer. An input that changes the picture has to be listed both here and in shouldRepaint, or
    // the kept image stays on screen after it changes.
    return a.source == b.source && a.hovered == b.hovered && sameLargest && a.gainColor == b.gainColor && a.lossColor == b.lossColor
        && a.neutralColor == b.neutralColor && a.zeroLineColor == b.zeroLineColor && a.valueStyle == b.valueStyle
        && a.labelStyle == b.labelStyle && a.textScale == b.textScale && a.plotTop == b.plotTop && a.verdictFigures == b.verdictFigures;
}

} // namespace

void LapDeltaSegmentBarsPainter::paint(QPainter &painter, const QSizeF &size) const
{
    std::optional<double> cursorBottom;
    // Only a moved picture can be reused: under a scale or rotation it is drawn afresh.
    if (m_layer && painter.device() && painter.transform().type() <= QTransform::TxTranslate && size.width() > 0 && size.height() > 0) {
        LapDeltaSegmentBarsLayer &layer = *m_layer;
        const double ratio = painter.device()->devicePixelRatioF();
        // The layer is sized in device pixels and rounded up so that a fractional edge is not cut
        // off: a width of 101 at a ratio of 1.25 is 126.25 and gets 127 pixels.
        const QSize pixels(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
        // The image is tied to its inputs, pixel size, pixel ratio and layout direction; a
        // difference in one of them redraws it, and otherwise a cursor move costs only an image
        // copy.
        if (!layer.drawnFor || !sameLapDeltaPicture(*layer.drawnFor, m_in) || layer.pixels != pixels || layer.pixelRatio != ratio
            || layer.direction != painter.layoutDirection()) {
            if (layer.image.size() != pixels)
                layer.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            // Set before the painter opens on the image, so that painter works in the same logical
            // coordinates as the widget.
            layer.image.setDevicePixelRatio(ratio);
            // A new QImage has undefined pixels and a reused one still holds the last picture, so
            // both must be cleared.
            layer.image.fill(Qt::transparent);
            QPainter layerPainter(&layer.image);
            layerPainter.setLayoutDirection(painter.layoutDirection());
            // Kept with the image, so that a paint which reuses it still knows where the cursor
            // line ends.
            layer.cursorBottom = paintUnderCursor(layerPainter, size);
            layer.drawnFor = m_in;
            // the kept inputs must not keep the layer or the memo alive
            layer.drawnFor->layer.reset();
            layer.drawnFor->memo.reset();
            layer.pixels = pixels;
            layer.pixelRatio = ratio;
            layer.direction = painter.layoutDirection();
        }
        // A partial repaint copies only the part of the picture it shows.
        if (painter.hasClipping()) {
            // The target is in logical units but the source rectangle is in image pixels, hence
            // the factor: a clip starting at x = 10 reads from pixel 20 at a ratio of 2.
            const QRectF clip = painter.clipBoundingRect().intersected(QRectF(QPointF(0, 0), size));
            painter.drawImage(clip, layer.image, QRectF(clip.x() * ratio, clip.y() * ratio, clip.width() * ratio, clip.height() * ratio));
        } else {
            painter.drawImage(QPointF(0, 0), layer.image);
        }
        cursorBottom = layer.cursorBottom;
    } else {
        cursorBottom = paintUnderCursor(painter, size);
    }
    // cursorBottom is empty when there was no room for a plot, and then no cursor is drawn either.
    // Otherwise the line stops at the bottom of the plot and leaves the labels clear.
    if (cursorBottom && m_in.cursorFraction && *m_in.cursorFraction >= 0 && *m_in.cursorFraction <= 1) {
        painter.save();
        // Without antialiasing the line stays one crisp pixel wide instead of being smeared over
        // two.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(QRectF(*m_in.cursorFraction * size.width() - 0.5, 0, 1, *cursorBottom), m_in.cursorColor);
        painter.restore();
    }
}

// Draws everything but the cursor and returns the bottom of the plot, or nullopt if there is no
// room. The order matters: tints go under the bars, figures wait until every bar is known because
// they must avoid them all, and the zero line comes last so that it lies over the bar ends.
std::optional<double> LapDeltaSegmentBarsPainter::paintUnderCursor(QPainter &painter, const QSizeF &size) const
{
    const double W = size.width();
    const double H = size.height();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // sizes.
    if (!(W > 0) || !(H > 0))
        return std::nullopt;
    const auto bands = lapDeltaPlotBands(m_in.labelStyle, m_in.textScale, H, m_in.plotTop, !m_in.segments.empty());
    if (!(bands.bottom - bands.top > 0))
        return std::nullopt;
    DesktopChartPaintMemo::Paint memo(*m_memo);
    LapDeltaBarOutlines outlines;
    const QFont valueFont = lapChartScaledFont(m_in.valueStyle, m_in.textScale);
    const QFont labelFont = lapChartScaledFont(m_in.labelStyle, m_in.textScale);
    auto &values = memo.texts(valueFont, painter.layoutDirection());
    auto &labels = memo.texts(labelFont, painter.layoutDirection());
    const QFontMetricsF &valueMetrics = values.metrics;
    const QFontMetricsF &labelMetrics = labels.metrics;
    // Leaves a line of figures plus 2 px beyond the tallest bar on either side. With a plot from
    // 10 to 100 and a 14 px line, half is 45 - 14 - 2 = 29.
    const double half = std::max((bands.bottom - bands.top) / 2 - valueMetrics.boundingRect(QStringLiteral("0")).height() - 2, 0.0);
    // One scale for the whole chart, the largest finite magnitude, so bar heights can be compared
    // between segments.
    double scale = 0;
    for (const auto &segment : m_in.segments)
        for (const auto &v : segment.values)
            if (finiteValue(v.seconds))
                scale = std::max(scale, std::abs(*v.seconds));
    // Screen y grows downwards, so positive values are subtracted. With zero at 55, half 29 and
    // scale 0.5, a value of 0.5 lies at 26 and -0.25 at 69.5. A scale of 0 puts everything on the
    // zero line and avoids a division by zero.
    const auto yOf = [&](double s) { return scale > 0 ? bands.zero - s / scale * half : bands.zero; };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    if (scale > 0) {
        // Marks the range that counts as even. It is capped at the scale, so when all values are
        // tiny the tint ends at the tallest bar and does not run out of the plot.
        const double band = std::min(scale, kLapDeltaNeutralSeconds);
        QColor c = m_in.neutralColor;
        c.setAlphaF(c.alphaF() * 0.18);
        painter.fillRect(QRectF(QPointF(0, yOf(band)), QPointF(W, yOf(-band))), c);
    }

    std::vector<QRectF> bars;
    std::vector<LapDeltaFigure> figures;
    for (size_t index = 0; index < m_in.segments.size(); ++index) {
        const auto &segment = m_in.segments[index];
        const double gL = std::clamp(segment.start, 0.0, 1.0) * W;
        const double gR = std::clamp(segment.end, 0.0, 1.0) * W;
        if (m_in.hovered && *m_in.hovered == int(index)) {
            QColor c = m_in.neutralColor;
            c.setAlphaF(c.alphaF() * 0.12);
            painter.fillRect(QRectF(QPointF(gL, bands.top), QPointF(gR, bands.bottom)), c);
        }
        const bool verdict = segment.values.size() == 1 && !segment.values.front().color;
        // The margins match the drawing: 1.5 px on each side for a verdict bar, 3 px for a group.
        // The label must fit the same room, so a segment without room gets neither bars nor label.
        const double room = gR - gL - (verdict ? 3 : 6);
        if (!(room > 0))
            continue;
        if (verdict) {
            const auto &s = segment.values.front().seconds;
            if (finiteValue(s)) {
                const QColor color = lapDeltaSegmentBarColor(m_in.gainColor, m_in.lossColor, m_in.neutralColor, *s);
                const double y = yOf(*s);
                const QRectF rect(QPointF(gL + 1.5, std::min(y, bands.zero)), QPointF(gR - 1.5, std::max(y, bands.zero)));
                drawLapDeltaBar(painter, memo, outlines, rect, bands.zero, *s, 3, color);
                bars.push_back(rect);
                // An even bar says its figure too: grey alone would not tell how close it came.
                if (m_in.verdictFigures)
                    figures.push_back(LapDeltaFigure{rect, *s, {}});
            }
        } else if (const int n = int(segment.values.size()); n > 0) {
            const double gaps = (n - 1) * 2.0;
            // Bars share the room with 2 px gaps, up to 22 px each, and the block is centred.
            // Three bars in a segment 100 wide have 94 px of room; (94 - 4) / 3 = 30 is capped to
            // 22, so the block is 70 wide and starts 15 px in.
            const double b = std::min((room - gaps) / n, 22.0);
            if (b > 0) {
                const double x0 = (gL + gR - (n * b + gaps)) / 2;
                int largest = -1;
                // -1 matches no bar, so a group without a largest value shows no figure.
                if (m_in.largest && index < m_in.largest->size())
                    largest = (*m_in.largest)[index].value_or(-1);
                for (int i = 0; i < n; ++i) {
                    const auto &v = segment.values[size_t(i)];
                    if (!finiteValue(v.seconds))
                        continue;
                    const double s = *v.seconds;
                    QColor color = v.color.value_or(m_in.neutralColor);
                    // A near-even value is faded rather than turned grey, so the bar can still be
                    // told apart by its own colour.
                    if (std::abs(s) < kLapDeltaNeutralSeconds)
                        color.setAlphaF(color.alphaF() * 0.4);
                    const double left = x0 + i * (b + 2);
                    const double y = yOf(s);
                    const QRectF rect(QPointF(left, std::min(y, bands.zero)), QPointF(left + b, std::max(y, bands.zero)));
                    drawLapDeltaBar(painter, memo, outlines, rect, bands.zero, s, 2, color);
                    bars.push_back(rect);
                    if (largest == i)
                        figures.push_back(LapDeltaFigure{rect, s, {}});
                }
            }
        }
        QString name;
        // The full label is tried first, then the short one; if neither fits, the segment stays
        // unnamed rather than running into its neighbours.
        if (labels.advance(segment.label) <= room)
            name = segment.label;
        else if (segment.shortLabel && labels.advance(*segment.shortLabel) <= room)
            name = *segment.shortLabel;
        if (!name.isEmpty()) {
            painter.setFont(labelFont);
            painter.setPen(m_in.labelStyle.color);
            const double w = labels.advance(name);
            labels.draw(painter, QPointF((gL + gR - w) / 2, bands.bottom + 2 + labelMetrics.ascent()), name);
            painter.setPen(Qt::NoPen);
        }
    }

    if (!figures.empty()) {
        std::vector<QString> texts;
        texts.reserve(figures.size());
        for (auto &f : figures) {
            texts.push_back(lapDeltaFormatSeconds(f.seconds));
            // Figures were collected without a size; it has to be filled in before placement,
            // which works from it.
            f.size = QSizeF(values.advance(texts.back()), valueMetrics.height());
        }
        const auto boxes = placeLapDeltaFigures(bars, figures, W);
        painter.setFont(valueFont);
        painter.setPen(m_in.valueStyle.color);
        for (size_t i = 0; i < figures.size(); ++i)
            if (boxes[i])
                values.draw(painter, QPointF(boxes[i]->left(), boxes[i]->top() + valueMetrics.ascent()), texts[i]);
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(0, bands.zero - 0.5, W, 1), m_in.zeroLineColor);
    painter.restore();
    return bands.bottom;
}

// Unlike sameLapDeltaPicture this includes the cursor: moving it must repaint the widget, though
// the layer beneath can be reused.
bool LapDeltaSegmentBarsPainter::shouldRepaint(const LapChartPainter &previous) const
{
    const auto *old = dynamic_cast<const LapDeltaSegmentBarsPainter *>(&previous);
    if (!old)
        return true;
    const auto &a = m_in;
    const auto &b = old->m_in;
    return a.source != b.source || a.hovered != b.hovered || a.largest != b.largest || a.cursorFraction != b.cursorFraction
        || a.gainColor != b.gainColor || a.lossColor != b.lossColor || a.neutralColor != b.neutralColor || a.zeroLineColor != b.zeroLineColor
        || a.cursorColor != b.cursorColor || !(a.valueStyle == b.valueStyle) || !(a.labelStyle == b.labelStyle) || a.textScale != b.textScale
        || a.plotTop != b.plotTop || a.verdictFigures != b.verdictFigures;
}

// --- Single-lap chart ---

namespace {

// Fills what both charts share. Source, segments, hovered, largest and verdictFigures are left for
// single() and grouped() to set.
LapDeltaSegmentBarsPainter::Inputs commonInputs(const QColor &gain, const QColor &loss, const QColor &neutral, const QColor &zero,
                                                const LapChartTextStyle &value, const LapChartTextStyle &label,
                                                std::optional<double> cursor, const QColor &cursorColor, double textScale,
                                                double plotTop, std::shared_ptr<DesktopChartPaintMemo> memo,
                                                std::shared_ptr<LapDeltaSegmentBarsLayer> layer)
{
    LapDeltaSegmentBarsPainter::Inputs in;
    in.gainColor = gain;
    in.lossColor = loss;
    in.neutralColor = neutral;
    in.zeroLineColor = zero;
    in.valueStyle = value;
    in.labelStyle = label;
    in.cursorFraction = cursor;
    in.cursorColor = cursorColor;
    in.textScale = textScale;
    in.plotTop = plotTop;
    in.memo = std::move(memo);
    in.layer = std::move(layer);
    return in;
}

void paintLapChartPainter(QWidget &widget, const LapChartPainter &painter)
{
    QPainter p(&widget);
    // Signed figures read left to right in every language, as the axis does.
    p.setLayoutDirection(Qt::LeftToRight);
    painter.paint(p, QSizeF(widget.size()));
}

} // namespace

LapDeltaSegmentBars::LapDeltaSegmentBars(Inputs inputs, QWidget *parent)
    : QWidget(parent)
{
    // The plot runs left to right whatever the language.
    setLayoutDirection(Qt::LeftToRight);
    // Makes the first painter, which paintEvent dereferences without a test.
    setInputs(std::move(inputs));
}

void LapDeltaSegmentBars::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    auto next = std::make_shared<const LapDeltaSegmentBarsPainter>(LapDeltaSegmentBarsPainter::single(
        m_inputs.bars, commonInputs(m_inputs.gainColor, m_inputs.lossColor, m_inputs.neutralColor, m_inputs.zeroLineColor,
                                    m_inputs.valueStyle, m_inputs.labelStyle, m_inputs.cursorFraction, m_inputs.cursorColor,
                                    m_inputs.textScale, m_inputs.plotTop, m_memo, m_layer)));
    // The new painter is compared with the old one before it takes its place. It is stored even
    // when nothing visible changed, so that the next comparison starts from the current inputs.
    const bool repaint = !m_painter || next->shouldRepaint(*m_painter);
    m_painter = std::move(next);
    if (repaint)
        update();
}

// Only the x position counts, so a click on the label row or in the empty space above a bar also
// selects its stretch. Spans are built one per bar, which makes the returned index valid for bars.
void LapDeltaSegmentBars::handleTapAt(QPointF position, QSizeF size) const
{
    if (!(size.width() > 0) || !m_inputs.bars || !m_inputs.onTap)
        return;
    std::vector<std::pair<double, double>> spans;
    for (const auto &bar : *m_inputs.bars)
        spans.emplace_back(bar.start, bar.end);
    if (const auto i = lapStretchIndexAt(spans, position.x() / size.width()))
        m_inputs.onTap((*m_inputs.bars)[size_t(*i)]);
}

void LapDeltaSegmentBars::paintEvent(QPaintEvent *) { paintLapChartPainter(*this, *m_painter); }

void LapDeltaSegmentBars::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        handleTapAt(event->position(), QSizeF(size()));
}

// --- Grouped chart ---

LapDeltaSegmentGroupBars::LapDeltaSegmentGroupBars(Inputs inputs, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("lap-analysis-segment-groups"));
    setLayoutDirection(Qt::LeftToRight);
    setMouseTracking(true);
    setInputs(std::move(inputs));
}

void LapDeltaSegmentGroupBars::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    const size_t count = m_inputs.groups ? m_inputs.groups->size() : 0;
    // The hovered group is remembered by index, so a shorter list may no longer have it; this has
    // to be cleared before rebuild uses it.
    if (m_hovered && size_t(*m_hovered) >= count)
        m_hovered.reset();
    setAccessibleName(m_inputs.groups ? semanticsLabel(*m_inputs.groups) : QString());
    rebuild();
}

// Groups are separated by semicolons and values by commas, for example "T1: A --, B --; T2: A --"
// when no value is finite.
QString LapDeltaSegmentGroupBars::semanticsLabel(const std::vector<LapDeltaSegmentGroup> &groups)
{
    QStringList parts;
    for (const auto &group : groups) {
        QStringList values;
        for (const auto &v : group.values)
            values << v.name + QLatin1Char(' ') + (finiteValue(v.seconds) ? lapDeltaFormatSeconds(*v.seconds) : QStringLiteral("--"));
        parts << group.label + QStringLiteral(": ") + values.join(QStringLiteral(", "));
    }
    return parts.join(QStringLiteral("; "));
}

double LapDeltaSegmentGroupBars::readoutLeft(double start, double end, double cardWidth, double areaWidth)
{
    const double s = std::clamp(start, 0.0, 1.0) * areaWidth;
    const double e = std::clamp(end, 0.0, 1.0) * areaWidth;
    const double right = e + 4;
    const bool rightFits = right + cardWidth <= areaWidth;
    const double left = s - 4 - cardWidth;
    const bool leftFits = left >= 0;
    if ((s + e) / 2 < areaWidth / 2 && rightFits)
        return right;
    if (leftFits)
        return left;
    if (rightFits)
        return right;
    return std::clamp((s + e - cardWidth) / 2, 0.0, std::max(areaWidth - cardWidth, 0.0));
}

std::optional<int> LapDeltaSegmentGroupBars::groupAt(double x, double width) const
{
    if (!(width > 0) || !m_inputs.groups)
        return std::nullopt;
    std::vector<std::pair<double, double>> spans;
    for (const auto &group : *m_inputs.groups)
        spans.emplace_back(group.start, group.end);
    return lapStretchIndexAt(spans, x / width);
}

void LapDeltaSegmentGroupBars::setHovered(std::optional<int> index)
{
    // Mouse moves within one group end here; otherwise each of them would rebuild the painter and
    // the card.
    if (index == m_hovered)
        return;
    m_hovered = index;
    rebuild();
}

// Renews all that depends on the inputs or the hovered group: painter, then card. The chart owns
// the card and deletes it on the next rebuild, so readoutBuilder must return a new widget each
// time, or null for no card.
void LapDeltaSegmentGroupBars::rebuild()
{
    auto common = commonInputs(m_inputs.neutralColor, m_inputs.neutralColor, m_inputs.neutralColor, m_inputs.zeroLineColor,
                               m_inputs.valueStyle, m_inputs.labelStyle, m_inputs.cursorFraction, m_inputs.cursorColor, m_inputs.textScale,
                               m_inputs.plotTop, m_memo, m_layer);
    // The largest-value list is new on every build, so the grouped chart repaints each time.
    m_painter = std::make_shared<const LapDeltaSegmentBarsPainter>(LapDeltaSegmentBarsPainter::grouped(m_inputs.groups, m_hovered, common));
    delete m_readout;
    m_readout = nullptr;
    if (m_hovered && m_inputs.groups && size_t(*m_hovered) < m_inputs.groups->size() && m_inputs.readoutBuilder) {
        m_readout = m_inputs.readoutBuilder((*m_inputs.groups)[size_t(*m_hovered)], this);
        if (m_readout) {
            // Mouse events pass through the card to the chart, so groups lying under it can still
            // be hovered and clicked.
            m_readout->setAttribute(Qt::WA_TransparentForMouseEvents);
            placeReadout();
            m_readout->show();
        }
    }
    update();
}

// Runs after a rebuild and again on each resize, since the group's fractions then map to other
// pixels; without a card it does nothing.
void LapDeltaSegmentGroupBars::placeReadout()
{
    if (!m_readout || !m_hovered || !m_inputs.groups || size_t(*m_hovered) >= m_inputs.groups->size())
        return;
    const auto &group = (*m_inputs.groups)[size_t(*m_hovered)];
    // The card may use only the part below plotTop; the height is kept from going negative in a
    // very low widget.
    const QSize area(width(), std::max(0, height() - int(std::lround(m_inputs.plotTop))));
    // The card keeps its own size up to the area's; never scaled up.
    const QSize card = m_readout->sizeHint().boundedTo(area);
    const double left = readoutLeft(group.start, group.end, card.width(), area.width());
    m_readout->setGeometry(int(std::lround(left)), int(std::lround(m_inputs.plotTop)), card.width(), card.height());
}

void LapDeltaSegmentGroupBars::paintEvent(QPaintEvent *) { paintLapChartPainter(*this, *m_painter); }

// Between groups groupAt gives nullopt, so moving into a gap takes the card away just as leaving
// the chart does.
void LapDeltaSegmentGroupBars::mouseMoveEvent(QMouseEvent *event) { setHovered(groupAt(event->position().x(), width())); }

void LapDeltaSegmentGroupBars::leaveEvent(QEvent *) { setHovered(std::nullopt); }

void LapDeltaSegmentGroupBars::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_inputs.onTap)
        return;
    // groupAt returns an index only when groups is set, so the dereference below needs no test of
    // its own.
    if (const auto i = groupAt(event->position().x(), width()))
        m_inputs.onTap((*m_inputs.groups)[size_t(*i)]);
}

void LapDeltaSegmentGroupBars::resizeEvent(QResizeEvent *) { placeReadout(); }

// Button looks are fixed here from selected. A click only reports the new value through onChanged
// and does not restyle the buttons.
LapDeltaSegmentToggle::LapDeltaSegmentToggle(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("lap-analysis-segment-toggle"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    const struct {
        LapDeltaSegmentation value;
        QString label;
        QString key;
        bool enabled;
    } options[] = {{LapDeltaSegmentation::corners, m_inputs.cornersLabel, QStringLiteral("lap-analysis-segments-corners"), m_inputs.cornersEnabled},
                   {LapDeltaSegmentation::sectors, m_inputs.sectorsLabel, QStringLiteral("lap-analysis-segments-sectors"), m_inputs.sectorsEnabled}};
    for (const auto &option : options) {
        auto *button = new QToolButton(this);
        button->setObjectName(option.key);
        button->setText(option.label);
        button->setAutoRaise(true);
        const bool selected = option.value == m_inputs.selected;
        QFont font = button->font();
        font.setPointSizeF(9.5);
        font.setWeight(selected ? QFont::Bold : QFont::Normal);
        button->setFont(font);
        QColor color = DesktopColors::of(selected ? DesktopColors::primary : DesktopColors::onSurfaceVariant);
        // Comes after the choice by selection, so a disabled option is dimmed even if it is the
        // selected one.
        if (!option.enabled)
            color = DesktopColors::tint(DesktopColors::onSurfaceVariant, 0.38);
        // The ARGB form keeps the alpha channel in the style sheet; the default form of name()
        // would drop it.
        button->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 2px 6px; border-radius: 6px; }").arg(color.name(QColor::HexArgb)));
        button->setEnabled(option.enabled);
        button->setCursor(option.enabled && !selected ? Qt::PointingHandCursor : Qt::ArrowCursor);
        const auto value = option.value;
        // The selected button stays enabled so that it is not drawn as unavailable, but a click on
        // it does nothing.
        const bool reacts = option.enabled && !selected;
        // value and reacts are captured by copy because the options array is gone by the time a
        // click arrives.
        connect(button, &QToolButton::clicked, this, [this, value, reacts] {
            if (reacts && m_inputs.onChanged)
                m_inputs.onChanged(value);
        });
        row->addWidget(button);
    }
}

} // namespace quintrel
