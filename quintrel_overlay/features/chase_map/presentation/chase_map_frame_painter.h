#pragma once

#include "quintrel_core/features/chase_map/domain/chase_map_scene.h"

#include <QtGui/QImage>
#include <QtGui/QTransform>

#include <map>
#include <vector>

class QPainter;

namespace quintrel {

class ChaseMapTileCache;

struct ChaseMapPaintStats {
    qint64 tilesRequested = 0;
    qint64 tilesDrawnAtZoom = 0;
    qint64 tilesDrawnFromAncestor = 0;
    qint64 tilesMissing = 0;
    bool operator==(const ChaseMapPaintStats &) const = default;
};

// Label images baked at three times the size they are drawn at, by icon id.
using ChaseLabelImages = std::map<QString, QImage>;

QTransform chaseGroundTransform(const ChaseCameraProjection &camera);

// The parts of a ground polyline whose depth is at least 0.05 (in front of the camera).
std::vector<ChaseGroundPolygon> chaseLinePartsInFront(
    const ChaseCameraProjection &camera, const ChaseGroundPolygon &line);

// The whole view: background, tiles (an ancestor up to 6 levels up standing in for a missing
// tile), route, car, corner ticks and labels.
void paintChaseMapFrame(QPainter &painter, const ChaseMapFrame &frame, const std::vector<ChaseTileKey> &coveringTiles,
    const ChaseLabelImages &labels, bool highDensity, ChaseMapTileCache &tiles, ChaseMapPaintStats *stats = nullptr);

} // namespace quintrel
