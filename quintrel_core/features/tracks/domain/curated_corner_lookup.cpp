/*
 * Attaches curated names to the corner markers and straights of a lap. Positions become flat metre
 * offsets from the curated point, names are collected in one slot per marker, and each slot is
 * joined into one text. Both per-marker lookups return one entry per marker, in marker order, with
 * none where no name was found. The single-point lookup works apart from this and uses haversine
 * distance.
 */
#include "quintrel_core/features/tracks/domain/curated_corner_lookup.h"

#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QStringList>

#include <cmath>

namespace quintrel {

namespace {

constexpr double kNearCornerMetres = 60;
constexpr double kNearStraightMetres = 40;

// Scales the longitude difference before the cosine, unlike LocalProjection; kept so that
// matches on the edge of a radius stay where they were.
std::pair<double, double> flatOffset(double lat, double lng, double refLat, double refLng)
{
    // East comes first, then north; the reference is the origin, so the length of the offset is
    // the distance to it.
    return {(lng - refLng) * kMetresPerDegree * std::cos(degreesToRadians(refLat)), (lat - refLat) * kMetresPerDegree};
}

void addName(std::vector<QStringList> &slots, size_t slot, const QString &name)
{
    // Curated entries that share a name and a marker show the name once.
    if (!slots[slot].contains(name))
        slots[slot] << name;
}

std::vector<std::optional<QString>> joined(const std::vector<QStringList> &slots)
{
    std::vector<std::optional<QString>> out;
    for (const auto &names : slots)
        out.push_back(names.isEmpty() ? std::nullopt : std::optional<QString>(names.join(QStringLiteral(" / "))));
    return out;
}

std::optional<qint64> passedAtMs(const TrackNamedStraight &straight, const std::vector<LapFix> &fixes)
{
    // Starting at the limit makes it the acceptance radius: a pass at exactly 40 m still counts.
    double best = kNearStraightMetres;
    std::optional<qint64> time;
    for (size_t i = 0; i + 1 < fixes.size(); ++i) {
        const auto [x0, y0] = flatOffset(fixes[i].latitude, fixes[i].longitude, straight.latitude, straight.longitude);
        const auto [x1, y1] = flatOffset(fixes[i + 1].latitude, fixes[i + 1].longitude, straight.latitude, straight.longitude);
        const double dx = x1 - x0, dy = y1 - y0;
        const double len2 = dx * dx + dy * dy;
        // The closest point to the origin on the segment, 0 at the first fix and 1 at the second.
        // From (-30, 10) to (10, 10) it is 1200 / 1600 = 0.75, at 10 m; fixes at 1000 and 1200 ms
        // then give 1150 ms. Two fixes at one place have no length, so t is 0 and nothing is
        // divided by zero.
        const double t = len2 > 0 ? std::clamp((-x0 * dx - y0 * dy) / len2, 0.0, 1.0) : 0.0;
        const double distance = std::hypot(x0 + dx * t, y0 + dy * t);
        if (distance <= best) {
            best = distance;
            time = fixes[i].elapsedMs + roundHalfAwayFromZero(double(fixes[i + 1].elapsedMs - fixes[i].elapsedMs) * t);
        }
    }
    return time;
}

} // namespace

std::vector<std::optional<QString>> curatedCornerNamesAt(const std::vector<TrackNamedCorner> &corners,
                                                         const std::vector<CornerMarkerPosition> &markers)
{
    std::vector<QStringList> slots(markers.size());
    for (const auto &corner : corners) {
        std::optional<size_t> nearest;
        double best = 0;
        for (size_t i = 0; i < markers.size(); ++i) {
            if ((markers[i].turnsRight ? QStringLiteral("right") : QStringLiteral("left")) != corner.direction)
                continue;
            const auto [x, y] = flatOffset(markers[i].latitude, markers[i].longitude, corner.latitude, corner.longitude);
            const double d = std::hypot(x, y);
            // On equal distances the later marker wins.
            if (d <= kNearCornerMetres && (!nearest || d <= best)) {
                nearest = i;
                best = d;
            }
        }
        if (nearest)
            addName(slots, *nearest, corner.name);
    }
    return joined(slots);
}

std::vector<std::optional<QString>> curatedStraightsAfter(const std::vector<TrackNamedStraight> &straights,
                                                          const std::vector<qint64> &markerTimesMs, const std::vector<LapFix> &fixes)
{
    if (markerTimesMs.empty())
        return {};
    std::vector<QStringList> slots(markerTimesMs.size());
    for (const auto &straight : straights) {
        const auto t = passedAtMs(straight, fixes);
        if (!t)
            continue;
        // A straight passed before the first marker goes to the last one, as the lap wraps round.
        // With markers at 5000 and 20000 ms, a pass at 2000 ms gets slot 1 and one at 8000 ms slot
        // 0. The loop relies on ascending marker times.
        size_t slot = markerTimesMs.size() - 1;
        for (size_t i = 0; i < markerTimesMs.size(); ++i) {
            if (markerTimesMs[i] <= *t)
                slot = i;
        }
        addName(slots, slot, straight.name);
    }
    return joined(slots);
}

std::optional<TrackNamedCorner> curatedCornerNear(const std::vector<TrackNamedCorner> &corners, double latitude, double longitude)
{
    std::optional<TrackNamedCorner> best;
    double bestDistance = 0;
    for (const auto &c : corners) {
        const double d = haversineMetres(latitude, longitude, c.latitude, c.longitude);
        // Here a tie keeps the earlier corner, and the turn direction plays no part.
        if (d <= kNearCornerMetres && (!best || d < bestDistance)) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace quintrel
