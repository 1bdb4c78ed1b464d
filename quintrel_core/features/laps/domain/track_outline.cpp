/*
 * Turns the GPS fixes of a time window into a smooth track line, and separately fits such a line
 * into a viewport. Both builders share one routine that projects fixes to metres, drops repeats,
 * simplifies, rounds the corners and converts back to degrees. The best fit finds the rotation and
 * rotated bounds of a finished outline, and the viewport fit adds a scale and offsets to it.
 * Projecting a coordinate replays the arithmetic of the best fit, so the two must change together.
 */
#include "quintrel_core/features/laps/domain/track_outline.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quintrel {

namespace {

// A fix within a centimetre of the last kept one adds no shape, so standing still does not count
// towards minPoints.
constexpr double kSkipRepeatMetres = 0.01;
// Floor for the rotated width and height, so that fitViewport never divides by zero for a
// perfectly straight outline.
constexpr double kMinimumExtent = 0.000000001;

// Metres with y pointing north while building an outline; scaled degrees with y pointing down in
// the best fit.
struct Vec {
    double x, y;
};

// Distance to the infinite line through a and b, as cross product over length. For p (1,1), a
// (0,0), b (2,0) that is |2 * (0 - 1)| / 2 = 1.
double perpendicularDistance(const Vec &p, const Vec &a, const Vec &b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    // A lap can end exactly where it began; without this case the division would give NaN and no
    // point would ever be picked as farthest.
    if (length == 0)
        return std::hypot(p.x - a.x, p.y - a.y);
    return std::abs(dx * (a.y - p.y) - dy * (a.x - p.x)) / length;
}

// Uses an explicit stack instead of recursion, so a long trace cannot exhaust the call stack. The
// order of the ranges is irrelevant because keep only marks indexes and the output follows the
// input order.
std::vector<Vec> douglasPeucker(const std::vector<Vec> &points, double tolerance)
{
    if (points.size() < 3)
        return points;
    std::vector<bool> keep(points.size());
    keep.front() = keep.back() = true;
    std::vector<std::pair<size_t, size_t>> stack{{0, points.size() - 1}};
    while (!stack.empty()) {
        const auto [s, e] = stack.back();
        stack.pop_back();
        size_t farthest = 0;
        double best = 0;
        for (size_t i = s + 1; i < e; ++i) {
            const double d = perpendicularDistance(points[i], points[s], points[e]);
            if (d > best) {
                best = d;
                farthest = i;
            }
        }
        // Index 0 is never an interior point, so farthest == 0 means that nothing lies off the
        // line.
        if (farthest && best > tolerance) {
            keep[farthest] = true;
            stack.push_back({s, farthest});
            stack.push_back({farthest, e});
        }
    }
    std::vector<Vec> out;
    for (size_t i = 0; i < points.size(); ++i) {
        if (keep[i])
            out.push_back(points[i]);
    }
    return out;
}

// Replaces each edge with its points at one and three quarters: (0,0) to (4,0) gives (1,0) and
// (3,0). A closed line also cuts the edge from last to first, while an open one keeps its two ends
// in place. Either way n points become 2n.
std::vector<Vec> chaikin(const std::vector<Vec> &points, bool closed)
{
    if (points.size() < 3)
        return points;
    std::vector<Vec> out;
    out.reserve(points.size() * 2 + 2);
    auto cut = [&](const Vec &p, const Vec &q) {
        out.push_back({0.75 * p.x + 0.25 * q.x, 0.75 * p.y + 0.25 * q.y});
        out.push_back({0.25 * p.x + 0.75 * q.x, 0.25 * p.y + 0.75 * q.y});
    };
    if (closed) {
        for (size_t i = 0; i < points.size(); ++i)
            cut(points[i], points[(i + 1) % points.size()]);
    } else {
        out.push_back(points.front());
        for (size_t i = 0; i + 1 < points.size(); ++i)
            cut(points[i], points[i + 1]);
        out.push_back(points.back());
    }
    return out;
}

} // namespace

std::vector<TrackOutlinePoint> TrackOutlineBuilder::build(const GpsSampleTable &gps, qint64 startMs, qint64 endMs) const
{
    return outline(gps, startMs, endMs, true);
}

std::vector<TrackOutlinePoint> TrackOutlineBuilder::buildOpenRouteTrace(const GpsSampleTable &gps, qint64 endMs) const
{
    return outline(gps, 0, endMs, false);
}

std::vector<TrackOutlinePoint> TrackOutlineBuilder::outline(const GpsSampleTable &gps, qint64 startMs, qint64 endMs, bool closed) const
{
    std::vector<Vec> points;
    double k = 0;
    for (int row = 0; row < gps.length(); ++row) {
        const qint64 t = gps.elapsedMsAt(row);
        const auto lat = gps.latitudeAt(row), lng = gps.longitudeAt(row);
        if (t < startMs || t > endMs || !lat || !lng)
            continue;
        // The east scale is fixed by the first usable fix and reused for the way back to degrees,
        // so the round trip is exact apart from rounding.
        if (points.empty() && k == 0) {
            k = eastMetresPerDegree(*lat);
            // Written as a negation so that NaN is rejected too.
            if (!(k > 0))
                return {};
        }
        const Vec p{*lng * k, *lat * kMetresPerDegree};
        // Compares with the last kept point, not the previous row, so a slow drift is still
        // recorded once it adds up.
        if (!points.empty() && std::hypot(p.x - points.back().x, p.y - points.back().y) <= kSkipRepeatMetres)
            continue;
        points.push_back(p);
    }
    if (static_cast<int>(points.size()) < minPoints)
        return {};
    const auto [minXIt, maxXIt] = std::minmax_element(points.begin(), points.end(), [](const Vec &a, const Vec &b) { return a.x < b.x; });
    const auto [minYIt, maxYIt] = std::minmax_element(points.begin(), points.end(), [](const Vec &a, const Vec &b) { return a.y < b.y; });
    // One short axis is enough to reject the outline, whatever the other measures.
    if (maxXIt->x - minXIt->x < minExtentMetres || maxYIt->y - minYIt->y < minExtentMetres)
        return {};
    auto simplified = douglasPeucker(points, simplifyToleranceMetres);
    if (simplified.size() < (closed ? 3u : 2u))
        return {};
    // Each round doubles the points: 20 simplified points become 160 after three rounds.
    for (int round = 0; round < smoothingRounds; ++round)
        simplified = chaikin(simplified, closed);
    std::vector<TrackOutlinePoint> out;
    out.reserve(simplified.size() + 1);
    for (const auto &p : simplified)
        out.push_back({p.y / kMetresPerDegree, p.x / k});
    if (closed)
        out.push_back(out.front());
    return out;
}

TrackOutlineBestFit TrackOutlineBestFit::fromOutline(const std::vector<TrackOutlinePoint> &outline)
{
    if (outline.size() < 2)
        throw std::invalid_argument("outline.length: A best-fit outline needs at least two points. (" + std::to_string(outline.size()) + ")");
    const auto [minLat, maxLat] = std::minmax_element(outline.begin(), outline.end(), [](const auto &a, const auto &b) { return a.latitude < b.latitude; });
    TrackOutlineBestFit fit;
    // Shrinks longitude to match latitude at the middle of the outline; at 60 degrees the factor
    // is 0.5.
    fit.longitudeScale = std::abs(std::cos(degreesToRadians((minLat->latitude + maxLat->latitude) / 2)));
    std::vector<Vec> projected;
    for (const auto &p : outline)
        projected.push_back({p.longitude * fit.longitudeScale, -p.latitude});
    for (const auto &p : projected) {
        fit.meanX += p.x;
        fit.meanY += p.y;
    }
    fit.meanX /= double(projected.size());
    fit.meanY /= double(projected.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (const auto &p : projected) {
        const double dx = p.x - fit.meanX, dy = p.y - fit.meanY;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    // Half the atan2 is the angle of the principal axis, and the minus sign turns that axis onto
    // the horizontal. For points along y = x, sxx equals syy and sxy is positive, so theta is -45
    // degrees and v becomes 0 throughout.
    const double theta = -0.5 * std::atan2(2 * sxy, sxx - syy);
    fit.cosRotation = std::cos(theta);
    fit.sinRotation = std::sin(theta);
    double maxU = -INFINITY, maxV = -INFINITY;
    fit.minX = INFINITY;
    fit.minY = INFINITY;
    for (const auto &p : projected) {
        const double dx = p.x - fit.meanX, dy = p.y - fit.meanY;
        const double u = dx * fit.cosRotation - dy * fit.sinRotation;
        const double v = dx * fit.sinRotation + dy * fit.cosRotation;
        fit.minX = std::min(fit.minX, u);
        fit.minY = std::min(fit.minY, v);
        maxU = std::max(maxU, u);
        maxV = std::max(maxV, v);
    }
    fit.width = std::max(maxU - fit.minX, kMinimumExtent);
    fit.height = std::max(maxV - fit.minY, kMinimumExtent);
    return fit;
}

TrackOutlineViewportFit TrackOutlineBestFit::fitViewport(double viewportWidth, double viewportHeight, double padding) const
{
    // The floor of 1 keeps the scale positive when the padding uses up the whole viewport.
    const double availableWidth = std::max(viewportWidth - 2 * padding, 1.0);
    const double availableHeight = std::max(viewportHeight - 2 * padding, 1.0);
    // The tighter side decides, which preserves the proportions. With 200 x 100, padding 10 and an
    // extent of 2 x 1, the scale is min(90, 80) = 80 and the offsets are 20 and 10.
    const double scale = std::min(availableWidth / width, availableHeight / height);
    return {*this, scale, (viewportWidth - width * scale) / 2, (viewportHeight - height * scale) / 2};
}

std::pair<double, double> TrackOutlineViewportFit::project(double latitude, double longitude) const
{
    const double dx = longitude * fit.longitudeScale - fit.meanX;
    const double dy = -latitude - fit.meanY;
    return {(dx * fit.cosRotation - dy * fit.sinRotation - fit.minX) * scale + offsetX,
            (dx * fit.sinRotation + dy * fit.cosRotation - fit.minY) * scale + offsetY};
}

} // namespace quintrel
