/*
 * Strokes a path with round caps and joins by writing blended pixels straight into the image, or
 * hands the path to QPainter when the canvas, width or size does not suit that. On the direct way
 * the path is flattened into straight segments, each pixel near them keeps its smallest squared
 * distance to any segment, and a last pass turns the distances into coverage and blends the
 * colour. The points, distances and row spans live in members that each stroke overwrites, so one
 * object can work on only one stroke at a time.
 */
#include "quintrel_overlay/features/video_overlay/presentation/overlay_round_stroke.h"

#include <QtGui/QImage>
#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace quintrel {

namespace {

// A flattened curve lies within this many pixels of the curve.
constexpr double kFlatness = 0.1;
// The cap is reached at a bend of about 546 pixels, where 0.75 * 546 / 0.1 is close to 64 squared;
// stronger bends get no further pieces.
constexpr int kMostPiecesPerCurve = 64;
// Larger boxes (a path across a huge canvas) go through the painter.
constexpr qint64 kMostCoveredPixels = qint64(1) << 22;

// Untransformed painting, or painting shifted by whole pixels, which draws the same pixels shifted.
bool roundStrokeShiftsByWholePixels(const QTransform &transform)
{
    return transform.type() == QTransform::TxNone
        || (transform.type() == QTransform::TxTranslate && transform.dx() == std::round(transform.dx())
            && transform.dy() == std::round(transform.dy()));
}

QImage *roundStrokeCanvasOf(QPainter &painter)
{
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    // the pixels are written in place: shared ones would change another image too
    if (image->format() != QImage::Format_ARGB32_Premultiplied || !image->isDetached() || painter.hasClipping()
        || !roundStrokeShiftsByWholePixels(painter.deviceTransform()) || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return image;
}

// x * a / 255 on each byte, rounded as Qt's raster engine rounds it
inline quint32 roundStrokeByteMul(quint32 x, quint32 a)
{
    // Two bytes are handled at once, sixteen bits apart, so that their products cannot run into
    // each other. For 128 * 128 the product 16384 gains 64 and 128, and 16576 shifted down by 8
    // gives 64.
    quint32 t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

} // namespace

void OverlayRoundStroke::stroke(QPainter &painter, const QPainterPath &path, double width, const QColor &colour)
{
    if (path.isEmpty())
        return;
    // From a width of 1 on, reach is at least 1, so a pixel centred on the line gets full
    // coverage. A NaN width fails the comparison and goes to the painter.
    QImage *canvas = width >= 1.0 && std::isfinite(width) ? roundStrokeCanvasOf(painter) : nullptr;
    const QRectF bounds = path.controlPointRect();
    const bool fits = canvas && std::isfinite(bounds.left()) && std::isfinite(bounds.top()) && std::isfinite(bounds.right())
        && std::isfinite(bounds.bottom())
        && (bounds.width() + width + 2) * (bounds.height() + width + 2) < double(kMostCoveredPixels);
    if (!fits) {
        // save and restore keep the antialiasing hint from leaking into the caller's later
        // drawing.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.strokePath(path, QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.restore();
        return;
    }
    const QTransform shift = painter.deviceTransform();
    coverOnImage(*canvas, path, QPoint(qRound(shift.dx()), qRound(shift.dy())), width / 2, colour);
}

// Turns the path into m_points, with m_runStarts holding the index where each subpath begins, so
// that no segment is later drawn across the gap between two subpaths.
void OverlayRoundStroke::flatten(const QPainterPath &path)
{
    m_points.clear();
    m_runStarts.clear();
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo() || m_points.empty()) {
            m_runStarts.push_back(m_points.size());
            m_points.emplace_back(e.x, e.y);
            continue;
        }
        // A cubic takes three elements: this one and the two after it. One without both followers
        // is treated as a line to its point.
        if (e.isLineTo() || i + 2 >= path.elementCount()) {
            m_points.emplace_back(e.x, e.y);
            continue;
        }
        const QPointF p0 = m_points.back();
        const QPointF p1(e.x, e.y);
        const QPointF p2 = path.elementAt(i + 1);
        const QPointF p3 = path.elementAt(i + 2);
        i += 2;
        // k even pieces stay within 3/4 of the larger second difference over k squared of the curve
        const QPointF d1 = p0 - 2 * p1 + p2;
        const QPointF d2 = p1 - 2 * p2 + p3;
        const double bend = std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
        // A bend of 10 pixels gives sqrt(0.75 * 10 / 0.1) = 8.66, so 9 pieces; a straight, evenly
        // spaced curve has bend 0 and still gets one.
        const int pieces = std::clamp(int(std::ceil(std::sqrt(0.75 * bend / kFlatness))), 1, kMostPiecesPerCurve);
        for (int j = 1; j < pieces; ++j) {
            const double t = double(j) / pieces;
            const double u = 1 - t;
            m_points.push_back(u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3);
        }
        // The end point is added as given, not computed, so the next element starts exactly on it.
        m_points.push_back(p3);
    }
}

// Keeping the smallest distance over all segments, instead of blending them one by one, lets a
// translucent line stay even where it crosses itself or its segments join.
void OverlayRoundStroke::coverOnImage(
    QImage &image, const QPainterPath &path, QPoint shift, double radius, const QColor &colour)
{
    // in the path's own coordinates, which the shift moves by whole pixels
    flatten(path);
    // a pixel's share of the line: how far its centre lies inside the line's edge, up to whole
    const double reach = radius + 0.5;
    const QRectF bounds = path.controlPointRect();
    const QRect box = QRect(QPoint(int(std::floor(bounds.left() - reach)), int(std::floor(bounds.top() - reach))),
        QPoint(int(std::ceil(bounds.right() + reach)), int(std::ceil(bounds.bottom() + reach))))
                          .translated(shift)
                          .intersected(image.rect());
    if (box.isEmpty())
        return;
    const int width = box.width();
    const float reachSquared = float(reach * reach);
    // each row's cells are kept for the columns its segments reached, [first, end)
    m_nearest.resize(std::size_t(width) * std::size_t(box.height()));
    // First at width and end at 0 mark a row as untouched. m_nearest is not cleared, so cells
    // outside a row's span can hold values of an earlier stroke and must not be read.
    m_rowFirst.assign(std::size_t(box.height()), width);
    m_rowEnd.assign(std::size_t(box.height()), 0);
    // Widens a row's span to take in [x0, end) and sets only the new cells to reachSquared, which
    // stands for not covered. The span stays in one piece: [10, 20) asked for [25, 30) becomes
    // [10, 30), with the gap filled as well.
    const auto reachRow = [&](int y, int x0, int end) {
        float *row = m_nearest.data() + std::size_t(y) * std::size_t(width);
        int &first = m_rowFirst[std::size_t(y)];
        int &last = m_rowEnd[std::size_t(y)];
        if (first >= last) {
            std::fill(row + x0, row + end, reachSquared);
            first = x0;
            last = end;
            return;
        }
        if (x0 < first) {
            std::fill(row + x0, row + first, reachSquared);
            first = x0;
        }
        if (end > last) {
            std::fill(row + last, row + end, reachSquared);
            last = end;
        }
    };
    // coordinates from the box's corner, where floats keep the fractions
    const double originX = box.left() - shift.x();
    const double originY = box.top() - shift.y();
    const auto coverSegment = [&](QPointF a, QPointF b) {
        const float ax = float(a.x() - originX);
        const float ay = float(a.y() - originY);
        const float dx = float(b.x() - a.x());
        const float dy = float(b.y() - a.y());
        const float lengthSquared = dx * dx + dy * dy;
        // A segment without length gets 0 here, so t stays 0 and the distance is measured to its
        // point, which draws a round dot.
        const float inverse = lengthSquared > 0 ? 1.0f / lengthSquared : 0.0f;
        // The half pixel accounts for centres lying at x + 0.5. A vertical segment at 10 with
        // reach 2.5 covers columns 7 to 12, before clipping to the box.
        const int x0 = std::max(0, int(std::floor(std::min(ax, ax + dx) - reach - 0.5)));
        const int x1 = std::min(width - 1, int(std::ceil(std::max(ax, ax + dx) + reach - 0.5)));
        const int y0 = std::max(0, int(std::floor(std::min(ay, ay + dy) - reach - 0.5)));
        const int y1 = std::min(box.height() - 1, int(std::ceil(std::max(ay, ay + dy) + reach - 0.5)));
        // A segment beside the box leaves an empty column range, which reachRow must not be given.
        // An empty row range simply skips the loop below.
        if (x0 > x1)
            return;
        // along a row t grows by a fixed step from column to column
        const float tStep = dx * inverse;
        for (int y = y0; y <= y1; ++y) {
            reachRow(y, x0, x1 + 1);
            float *row = m_nearest.data() + std::size_t(y) * std::size_t(width);
            const float py = float(y) + 0.5f - ay;
            const float tRow = py * dy * inverse;
            int x = x0;
            // four columns at once
            const __m128 step = _mm_set1_ps(tStep);
            const __m128 rowT = _mm_set1_ps(tRow);
            const __m128 vx = _mm_set1_ps(dx);
            const __m128 vy = _mm_set1_ps(dy);
            const __m128 across = _mm_set1_ps(py);
            const __m128 zero = _mm_setzero_ps();
            const __m128 one = _mm_set1_ps(1.0f);
            __m128 along = _mm_add_ps(_mm_set1_ps(float(x0) + 0.5f - ax), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
            // Runs while four whole columns remain; the up to three left over go through the same
            // formula one by one below.
            for (; x + 3 <= x1; x += 4) {
                // t is the nearest place on the segment, 0 at its start and 1 at its end. The
                // clamp makes pixels beyond an end measure to the end point, which gives the round
                // caps and joins.
                const __m128 t = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(along, step), rowT), zero), one);
                const __m128 ex = _mm_sub_ps(along, _mm_mul_ps(t, vx));
                const __m128 ey = _mm_sub_ps(across, _mm_mul_ps(t, vy));
                const __m128 distance = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
                _mm_storeu_ps(row + x, _mm_min_ps(_mm_loadu_ps(row + x), distance));
                along = _mm_add_ps(along, _mm_set1_ps(4.0f));
            }
            for (; x <= x1; ++x) {
                const float px = float(x) + 0.5f - ax;
                const float t = std::min(std::max(px * tStep + tRow, 0.0f), 1.0f);
                const float ex = px - t * dx;
                const float ey = py - t * dy;
                row[x] = std::min(row[x], ex * ex + ey * ey);
            }
        }
    };
    for (std::size_t r = 0; r < m_runStarts.size(); ++r) {
        const std::size_t first = m_runStarts[r];
        const std::size_t end = r + 1 < m_runStarts.size() ? m_runStarts[r + 1] : m_points.size();
        // A run of a single point, such as a lone move, has no segment and draws nothing.
        for (std::size_t i = first; i + 1 < end; ++i)
            coverSegment(m_points[i], m_points[i + 1]);
    }
    // The canvas holds premultiplied pixels, so the colour must be premultiplied too before the
    // two are added.
    const quint32 source = qPremultiply(colour.rgba());
    for (int y = 0; y < box.height(); ++y) {
        const int first = m_rowFirst[std::size_t(y)];
        const int end = m_rowEnd[std::size_t(y)];
        if (first >= end)
            continue;
        const float *row = m_nearest.data() + std::size_t(y) * std::size_t(width);
        auto *pixels = reinterpret_cast<quint32 *>(image.scanLine(box.top() + y)) + box.left();
        for (int x = first; x < end; ++x) {
            if (row[x] >= reachSquared)
                continue;
            const double share = std::min(1.0, reach - std::sqrt(double(row[x])));
            const auto coverage = quint32(share * 255 + 0.5);
            if (coverage == 0)
                continue;
            const quint32 ink = coverage == 255 ? source : roundStrokeByteMul(source, coverage);
            // Source-over: the old pixel keeps the part that the ink's alpha leaves free.
            pixels[x] = ink + roundStrokeByteMul(pixels[x], 255 - qAlpha(ink));
        }
    }
}

} // namespace quintrel
