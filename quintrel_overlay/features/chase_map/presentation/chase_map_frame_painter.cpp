/*
 * Paints one chase map frame in layers from back to front, so that each layer covers the ones
 * before it. Tiles and lines are drawn in ground coordinates through a perspective transform,
 * while the car marker and the label cards are placed in screen pixels. The caller picks the
 * covering tiles and bakes the label images; the tile cache supplies pictures, and whatever has
 * none is left out rather than failing the frame. Lines are cut at a minimum depth before they
 * reach the painter, because the perspective divide breaks down at and behind the camera.
 */
#include "quintrel_overlay/features/chase_map/presentation/chase_map_frame_painter.h"

#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include <QtGui/QBrush>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// Nearer than this the perspective divide grows without bound and then changes sign, so lines end
// here.
constexpr double kChaseNearDepth = 0.05;
// The lookup loop includes this value: the tile itself is tried first, then at most six ancestors.
constexpr int kChaseAncestorLevels = 6;

// Expects the ground transform to be set already, since tile rectangles and clip polygons are in
// ground units.
void paintChaseTiles(QPainter &painter, const ChaseMapFrame &frame, const std::vector<ChaseTileKey> &covering,
    bool highDensity, ChaseMapTileCache &tiles, ChaseMapPaintStats *stats)
{
    // Counts are added to, not reset, and this one grows even when no ground is in view.
    if (stats)
        stats->tilesRequested += static_cast<qint64>(covering.size());
    const auto &camera = frame.camera;
    const auto &window = camera.visibleGround();
    if (!window)
        return;
    // Smoothed edges would let the background show through where two tiles meet.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setPen(Qt::NoPen);
    for (const auto &key : covering) {
        std::optional<QImage> image;
        ChaseTileKey found = key;
        for (int level = 0; level <= kChaseAncestorLevels && found.z >= 0; ++level) {
            image = tiles.tileImage(tiles.tileIdFor(found, highDensity));
            if (image)
                break;
            if (found.z == 0)
                break;
            // Halving the indexes gives the parent: x 5, y 3 at zoom 4 lies in x 2, y 1 at zoom 3.
            found = {found.z - 1, found.x / 2, found.y / 2};
        }
        if (!image) {
            if (stats)
                ++stats->tilesMissing;
            continue;
        }
        // This stays the requested tile's rectangle even when an ancestor's image was found;
        // clipping to it keeps that larger image off the neighbouring tiles.
        const auto rect = camera.tileRect(key);
        const auto clipped
            = clipConvexPolygon({{rect.left, rect.top}, {rect.left + rect.side, rect.top},
                                    {rect.left + rect.side, rect.top + rect.side}, {rect.left, rect.top + rect.side}},
                *window);
        // A tile out of view is counted as neither drawn nor missing, so the counts need not add
        // up to the requested ones.
        if (clipped.empty())
            continue;
        if (stats)
            ++(found == key ? stats->tilesDrawnAtZoom : stats->tilesDrawnFromAncestor);
        const auto source = camera.tileRect(found);
        // The comparison is exact on purpose: a corner that misses by a rounding error only takes
        // the clipped path below.
        const auto isCorner = [&rect](const ChaseGroundPoint &p) {
            return (p.x == rect.left || p.x == rect.left + rect.side) && (p.y == rect.top || p.y == rect.top + rect.side);
        };
        // A tile of its own zoom wholly in view is its image's own square: nothing to clip.
        if (found == key && clipped.size() == 4 && std::all_of(clipped.begin(), clipped.end(), isCorner)) {
            painter.drawImage(QRectF(source.left, source.top, source.side, source.side), *image);
            continue;
        }
        QPolygonF polygon;
        polygon.reserve(static_cast<int>(clipped.size()));
        for (const auto &p : clipped)
            polygon << QPointF(p.x, p.y);
        // A drawn image is sampled clamped at its edges, where a pattern brush would wrap round
        // and blend each border with the opposite one: neighbouring tiles meet without seams.
        QPainterPath area;
        area.addPolygon(polygon);
        // Clips intersect, so without the restore the next tile would be cut by this one's area
        // too.
        painter.save();
        painter.setClipPath(area, Qt::IntersectClip);
        painter.drawImage(QRectF(source.left, source.top, source.side, source.side), *image);
        painter.restore();
    }
}

// The parts of all lines go into one path stroked once, so that crossing lines do not blend twice
// when the opacity is below 1. The width is scaled by the painter's transform, so lines get
// thinner with distance.
void paintChaseLines(QPainter &painter, const ChaseCameraProjection &camera,
    const std::vector<ChaseGroundPolygon> &lines, QColor colour, double width)
{
    if (lines.empty())
        return;
    QPainterPath path;
    for (const auto &line : lines) {
        for (const auto &part : chaseLinePartsInFront(camera, line)) {
            path.moveTo(part.front().x, part.front().y);
            for (std::size_t i = 1; i < part.size(); ++i)
                path.lineTo(part[i].x, part[i].y);
        }
    }
    if (path.isEmpty())
        return;
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(path, pen);
}

} // namespace

QTransform chaseGroundTransform(const ChaseCameraProjection &camera)
{
    // The matrix is stored by columns. The ground has height 0, so the third column drops out, and
    // the resulting z is not needed; x, y and w remain, and QTransform divides by w.
    const auto m = camera.groundToScreenMatrix();
    return QTransform(m[0], m[1], m[3], m[4], m[5], m[7], m[12], m[13], m[15]);
}

// Walks the line once, opening a part where it comes in front of the near depth and closing it
// where it goes behind. Every part returned has at least two points, which the stroking code
// relies on.
std::vector<ChaseGroundPolygon> chaseLinePartsInFront(
    const ChaseCameraProjection &camera, const ChaseGroundPolygon &line)
{
    std::vector<ChaseGroundPolygon> parts;
    if (line.size() < 2)
        return parts;
    ChaseGroundPolygon current;
    double previousDepth = camera.depthAt(line.front());
    if (previousDepth >= kChaseNearDepth)
        current.push_back(line.front());
    for (std::size_t i = 1; i < line.size(); ++i) {
        const auto &p = line[i - 1];
        const auto &q = line[i];
        const double depth = camera.depthAt(q);
        const bool pInFront = previousDepth >= kChaseNearDepth;
        const bool qInFront = depth >= kChaseNearDepth;
        if (pInFront != qInFront) {
            // The ends lie on different sides of the near depth, so the divisor is not zero.
            // Depths 0.55 and -0.45 give -0.5 / -1 = 0.5, the middle of the segment.
            const double t = (kChaseNearDepth - previousDepth) / (depth - previousDepth);
            const ChaseGroundPoint crossing {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
            if (!qInFront) {
                const bool hadPoints = !current.empty();
                current.push_back(crossing);
                if (hadPoints && current.size() >= 2)
                    parts.push_back(std::move(current));
                current = {};
            } else {
                // Only the crossing goes in here; the end point q follows below.
                current = {crossing};
            }
        }
        if (qInFront)
            current.push_back(q);
        previousDepth = depth;
    }
    // A line that ends in front of the camera has no crossing to close its last part.
    if (current.size() >= 2)
        parts.push_back(std::move(current));
    return parts;
}

void paintChaseMapFrame(QPainter &painter, const ChaseMapFrame &frame, const std::vector<ChaseTileKey> &coveringTiles,
    const ChaseLabelImages &labels, bool highDensity, ChaseMapTileCache &tiles, ChaseMapPaintStats *stats)
{
    const auto &camera = frame.camera;
    const double w = camera.viewWidth();
    const double h = camera.viewHeight();
    const double s = frame.overlayScale;
    const QTransform ground = chaseGroundTransform(camera);

    painter.save();
    painter.setClipRect(QRectF(0, 0, w, h));
    painter.fillRect(QRectF(0, 0, w, h), QColor::fromRgba(0xFF0A0D10));

    painter.save();
    // Combining keeps the transform the caller set on the painter instead of replacing it.
    painter.setTransform(ground, true);
    paintChaseTiles(painter, frame, coveringTiles, highDensity, tiles, stats);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(0.95);
    paintChaseLines(painter, camera, frame.routeRuns, QColor::fromRgba(0xFF2DD4BF), 3 * s);
    painter.restore();

    // The restore also brought back the earlier render hints, so this has to be set again.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFFE8EDF2));
    // The marker sits at the centre of the view whatever the camera does; the smaller circle on
    // top leaves a pale rim 2 * s wide.
    painter.drawEllipse(QPointF(w / 2, h / 2), 11 * s, 11 * s);
    painter.setBrush(QColor::fromRgba(0xFF2DD4BF));
    painter.drawEllipse(QPointF(w / 2, h / 2), 9 * s, 9 * s);

    painter.save();
    painter.setTransform(ground, true);
    paintChaseLines(painter, camera, frame.brakingTicks, QColor::fromRgba(0xFFE5484D), 3 * s);
    paintChaseLines(painter, camera, frame.powerTicks, QColor::fromRgba(0xFF30D158), 3 * s);
    painter.setOpacity(0.8);
    paintChaseLines(painter, camera, frame.leaderLines, QColor::fromRgba(0xFFE8EDF2), 1.5 * s);
    painter.restore();

    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const auto &label : frame.labels) {
        const auto image = labels.find(label.iconId);
        if (image == labels.end() || image->second.isNull())
            continue;
        const double depth = camera.depthAt(label.anchor);
        // Written as a negation so that a NaN depth is skipped too; it also guards the division
        // below.
        if (!(depth > 1e-6))
            continue;
        const auto screen = camera.screenPointOf(label.anchor);
        if (!screen)
            continue;
        // Only half of the size follows the distance: depth 1 gives 1, depth 2 gives 0.75 and
        // depth 0.5 gives 1.5. Far labels thus never shrink below half, and near ones stop growing
        // at 4.
        const double f = std::clamp(0.5 / depth + 0.5, 0.0, 4.0);
        // The images are baked at triple size: one 300 pixels wide is drawn 100 wide at factor 1.
        const double drawnW = image->second.width() / 3.0 * f;
        const double drawnH = image->second.height() / 3.0 * f;
        painter.drawImage(QRectF((*screen)[0] - drawnW / 2, (*screen)[1] - drawnH / 2, drawnW, drawnH), image->second);
    }
    painter.restore();
}

} // namespace quintrel
