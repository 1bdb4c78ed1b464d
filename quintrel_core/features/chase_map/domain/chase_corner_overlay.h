#pragma once

#include "quintrel_core/features/laps/domain/corner_speed_markers.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace quintrel {

// GeoJSON features kept in memory; coordinates are [longitude, latitude].
QJsonObject chaseGeoJsonPoint(const QJsonObject &properties, double longitude, double latitude);
QJsonObject chaseGeoJsonLine(const std::vector<std::array<double, 2>> &coordinates);
// An 8 m mark across the direction of travel, centred on the point; it does not scale with zoom.
QJsonObject chasePerpendicularTickFeature(double latitude, double longitude, double bearingDegrees);

struct CornerOverlayItem {
    double arc = 0;
    std::optional<QJsonObject> labelPoint;
    std::optional<QJsonObject> leaderLine;
    std::optional<QJsonObject> brakingTick;
    std::optional<QJsonObject> powerTick;
    bool operator==(const CornerOverlayItem &) const = default;
};

// Label on the outside of the turn, labelMetres from the apex; the leader stops leaderGapMetres short.
std::vector<CornerOverlayItem> buildCornerOverlayItems(const std::vector<CornerSpeedMarker> &markers,
    const std::map<int, QString> &labelIconIds, const std::vector<double> &apexDistances, double labelMetres,
    double leaderGapMetres);

using ChaseLonLatLine = std::vector<std::array<double, 2>>;

struct ChaseCornerLabelAnchor {
    QString iconId;
    std::array<double, 2> lonLat {};
    bool operator==(const ChaseCornerLabelAnchor &) const = default;
};

// The drawable form of an item; malformed features give none instead of failing.
struct ChaseCornerGeometry {
    std::optional<ChaseLonLatLine> brakingTick;
    std::optional<ChaseLonLatLine> powerTick;
    std::optional<ChaseLonLatLine> leaderLine;
    std::optional<ChaseCornerLabelAnchor> label;
    static ChaseCornerGeometry of(const CornerOverlayItem &item);
    bool operator==(const ChaseCornerGeometry &) const = default;
};

// Ascending indices of the items within the window; at most the three around the car.
std::vector<int> activeCornerIndices(
    const std::vector<CornerOverlayItem> &items, double aheadMetres, double behindMetres, double carArc);

// "x" for a missing or blank name, else "n" and the FNV-1a 32 hash of the trimmed UTF-16 text.
QString flyoverCornerLabelIdPart(const std::optional<QString> &cornerName);
QString chaseCornerLabelImageId(
    const QString &speedText, const std::optional<QString> &gearText, const std::optional<QString> &cornerLabel);

} // namespace quintrel
