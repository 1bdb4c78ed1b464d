/*
 * Turns corner markers into GeoJSON overlay features, reads those features back as plain
 * coordinates, and picks the corners near the car. Building makes one item per marker in marker
 * order, and the active set is returned as positions in the item list, so users of both must keep
 * the same ordering. Optional parts of an item stay unset when their source is missing, and
 * reading leaves out what is malformed. The label image ids depend only on the text passed in, so
 * equal text yields an equal id.
 */
#include "quintrel_core/features/chase_map/domain/chase_corner_overlay.h"

#include "quintrel_core/features/session_playback/domain/route_windower.h"
#include "quintrel_core/platform/geo/geodesy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quintrel {

namespace {

// GeoJSON puts longitude first, the reverse of destinationPoint's arguments.
QJsonArray chaseLonLatArray(double longitude, double latitude) { return QJsonArray {longitude, latitude}; }

std::optional<QJsonArray> chaseCoordinatesOf(const std::optional<QJsonObject> &feature)
{
    if (!feature)
        return std::nullopt;
    const auto geometry = feature->value(QStringLiteral("geometry"));
    if (!geometry.isObject())
        return std::nullopt;
    const auto coordinates = geometry.toObject().value(QStringLiteral("coordinates"));
    if (!coordinates.isArray())
        return std::nullopt;
    return coordinates.toArray();
}

std::optional<ChaseLonLatLine> chaseLineOf(const std::optional<QJsonObject> &feature)
{
    const auto coordinates = chaseCoordinatesOf(feature);
    if (!coordinates)
        return std::nullopt;
    ChaseLonLatLine line;
    for (const auto &entry : *coordinates) {
        const auto pair = entry.toArray();
        // toArray gives an empty array for any other kind of value, so the size can be tested
        // either way. Entries that are not number pairs are skipped, and a feature left with no
        // pairs gives an empty line, not nullopt.
        if (entry.isArray() && pair.size() > 1 && pair[0].isDouble() && pair[1].isDouble())
            line.push_back({pair[0].toDouble(), pair[1].toDouble()});
    }
    return line;
}

} // namespace

QJsonObject chaseGeoJsonPoint(const QJsonObject &properties, double longitude, double latitude)
{
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("Feature")}, {QStringLiteral("properties"), properties},
        {QStringLiteral("geometry"),
            QJsonObject {{QStringLiteral("type"), QStringLiteral("Point")},
                {QStringLiteral("coordinates"), chaseLonLatArray(longitude, latitude)}}}};
}

QJsonObject chaseGeoJsonLine(const std::vector<std::array<double, 2>> &coordinates)
{
    QJsonArray pairs;
    for (const auto &pair : coordinates)
        pairs.append(chaseLonLatArray(pair[0], pair[1]));
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("Feature")},
        {QStringLiteral("geometry"),
            QJsonObject {{QStringLiteral("type"), QStringLiteral("LineString")}, {QStringLiteral("coordinates"), pairs}}}};
}

// Marks a spot with a short line across the given bearing, 4 metres to each side. A bearing of 300
// puts the ends at 30 and 210.
QJsonObject chasePerpendicularTickFeature(double latitude, double longitude, double bearingDegrees)
{
    const auto a = destinationPoint(latitude, longitude, std::fmod(bearingDegrees + 90, 360.0), 4);
    const auto b = destinationPoint(latitude, longitude, std::fmod(bearingDegrees + 270, 360.0), 4);
    return chaseGeoJsonLine({{a.longitude, a.latitude}, {b.longitude, b.latitude}});
}

std::vector<CornerOverlayItem> buildCornerOverlayItems(const std::vector<CornerSpeedMarker> &markers,
    const std::map<int, QString> &labelIconIds, const std::vector<double> &apexDistances, double labelMetres,
    double leaderGapMetres)
{
    // A gap wider than labelMetres would make the leader negative; clamping shrinks it to the
    // marker itself. Label 12 and gap 3 leave 9.
    const double leader = std::max(labelMetres - leaderGapMetres, 0.0);
    std::vector<CornerOverlayItem> items;
    items.reserve(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const auto &m = markers[i];
        CornerOverlayItem item;
        // Icons are keyed by marker position. Without one, label and leader are both left out, yet
        // the item is still added so that positions stay aligned.
        if (const auto icon = labelIconIds.find(static_cast<int>(i)); icon != labelIconIds.end()) {
            // The label goes to the outside of the turn: left of a right-hander, right of a left-hander.
            const double side = m.turnSign == 0 ? 1.0 : -m.turnSign;
            // Adding 360 keeps the sum positive for fmod: bearing 30 with turnSign 1 gives 300.
            const double bearing = std::fmod(m.markerBearingDegrees + side * 90 + 360, 360.0);
            const auto at = destinationPoint(m.latitude, m.longitude, bearing, labelMetres);
            item.labelPoint
                = chaseGeoJsonPoint(QJsonObject {{QStringLiteral("icon"), icon->second}}, at.longitude, at.latitude);
            const auto end = destinationPoint(m.latitude, m.longitude, bearing, leader);
            item.leaderLine = chaseGeoJsonLine({{m.longitude, m.latitude}, {end.longitude, end.latitude}});
        }
        if (m.brakeLatitude && m.brakeLongitude)
            item.brakingTick = chasePerpendicularTickFeature(*m.brakeLatitude, *m.brakeLongitude, m.brakeBearingDegrees);
        if (m.powerLatitude && m.powerLongitude)
            item.powerTick = chasePerpendicularTickFeature(*m.powerLatitude, *m.powerLongitude, m.powerBearingDegrees);
        item.arc = i < apexDistances.size() ? apexDistances[i] : 0;
        items.push_back(std::move(item));
    }
    return items;
}

ChaseCornerGeometry ChaseCornerGeometry::of(const CornerOverlayItem &item)
{
    ChaseCornerGeometry geometry;
    if (const auto coordinates = chaseCoordinatesOf(item.labelPoint); coordinates && coordinates->size() > 1) {
        // labelPoint can be dereferenced here because coordinates exist only when the feature
        // does.
        const auto icon = item.labelPoint->value(QStringLiteral("properties")).toObject().value(QStringLiteral("icon"));
        if (icon.isString() && (*coordinates)[0].isDouble() && (*coordinates)[1].isDouble())
            geometry.label = ChaseCornerLabelAnchor {
                icon.toString(), {(*coordinates)[0].toDouble(), (*coordinates)[1].toDouble()}};
    }
    geometry.brakingTick = chaseLineOf(item.brakingTick);
    geometry.powerTick = chaseLineOf(item.powerTick);
    geometry.leaderLine = chaseLineOf(item.leaderLine);
    return geometry;
}

std::vector<int> activeCornerIndices(
    const std::vector<CornerOverlayItem> &items, double aheadMetres, double behindMetres, double carArc)
{
    // Only magnitudes count, so either sign may be passed; both ends of the window are inclusive.
    const double ahead = std::abs(aheadMetres);
    const double behind = std::abs(behindMetres);
    std::vector<int> candidates;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].arc >= carArc - behind && items[i].arc <= carArc + ahead)
            candidates.push_back(static_cast<int>(i));
    // Up to three candidates are returned as found, in index order.
    if (candidates.size() < 4)
        return candidates;
    // Order by arc may differ from index order, so the candidates are arranged by arc before the
    // window is chosen.
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) { return items[a].arc < items[b].arc; });
    const std::function<double(const int &)> arcOf = [&](const int &i) { return items[static_cast<std::size_t>(i)].arc; };
    auto chosen = selectPivotWindow(candidates, arcOf, carArc);
    // Restores index order, matching the early return.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

QString flyoverCornerLabelIdPart(const std::optional<QString> &cornerName)
{
    const QString name = cornerName ? cornerName->trimmed() : QString();
    // A missing or blank name gives x; the n prefix below keeps a hashed name from ever equalling
    // it.
    if (name.isEmpty())
        return QStringLiteral("x");
    // FNV-1a over UTF-16 units, with the multiplication wrapping at 32 bits. It carries no per-run
    // seed, so the same name gives the same part each time.
    std::uint32_t hash = 2166136261u;
    for (const QChar unit : name)
        hash = (hash ^ unit.unicode()) * 16777619u;
    return QStringLiteral("n") + QString::number(hash, 16);
}

QString chaseCornerLabelImageId(
    const QString &speedText, const std::optional<QString> &gearText, const std::optional<QString> &cornerLabel)
{
    QString speed = speedText;
    // Only ASCII letters and digits survive: 87 km/h becomes 87_km_h.
    for (QChar &c : speed)
        if (!(c.unicode() < 128 && c.isLetterOrNumber()))
            c = u'_';
    QString id = QStringLiteral("quintrel-chase-corner-") + speed + u'-' + gearText.value_or(QStringLiteral("x"));
    const QString part = flyoverCornerLabelIdPart(cornerLabel);
    // Unnamed corners keep the shorter id without a suffix.
    if (part != QLatin1String("x"))
        id += u'-' + part;
    return id;
}

} // namespace quintrel
