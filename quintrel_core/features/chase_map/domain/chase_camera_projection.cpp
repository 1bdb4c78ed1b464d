/*
 * Models a pitched camera over a flat Web Mercator plane: it maps ground points to the screen and
 * back, and picks the map tiles that cover the view. Positions become world pixels relative to the
 * centre, are rotated by the bearing into u across and v down the screen, and are divided by a
 * depth w that is 1 at the centre. Tile selection unprojects the view's corners into a ground
 * polygon, cached on first use, then descends a quadtree, clipping each tile against that polygon
 * and stopping sooner for distant ones.
 */
#include "quintrel_core/features/chase_map/domain/chase_camera_projection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quintrel {

namespace {

// The square Mercator world ends at this latitude; at the pole itself the logarithm would diverge.
constexpr double kChaseMaxLatitude = 85.05112878;

// Shifts by at most one world, so x must lie within one and a half worlds of zero. In a world of
// 1000, 900 becomes -100.
double chaseWrapHalfWorld(double x, double worldSize)
{
    if (x > worldSize / 2)
        return x - worldSize;
    if (x < -worldSize / 2)
        return x + worldSize;
    return x;
}

} // namespace

QString ChaseTileKey::toString() const { return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y); }

std::size_t chaseTileKeyHash(const ChaseTileKey &key)
{
    std::size_t h = std::hash<int> {}(key.z);
    h = h * 1'000'003u ^ std::hash<int> {}(key.x);
    h = h * 1'000'003u ^ std::hash<int> {}(key.y);
    return h;
}

ChaseGroundPoint chaseMercator(double latitude, double longitude, double worldSize)
{
    const double lat = std::clamp(latitude, -kChaseMaxLatitude, kChaseMaxLatitude);
    const double x = (longitude / 360.0 + 0.5) * worldSize;
    const double y = worldSize
        * (0.5
            - std::log(std::tan(lat * std::numbers::pi / 180.0 / 2 + std::numbers::pi / 4)) / (2 * std::numbers::pi));
    return {x, y};
}

ChaseGroundPolygon clipConvexPolygon(const ChaseGroundPolygon &subject, const ChaseGroundPolygon &clip)
{
    if (subject.size() < 3 || clip.size() < 3)
        return {};
    double area = 0;
    for (std::size_t i = 0; i < clip.size(); ++i) {
        const auto &a = clip[i];
        const auto &b = clip[(i + 1) % clip.size()];
        area += a.x * b.y - b.x * a.y;
    }
    // The sign of the doubled area gives the clip's winding; folding it into the side test makes
    // inside non-negative for either direction.
    const double sigma = area >= 0 ? 1.0 : -1.0;
    ChaseGroundPolygon working = subject;
    ChaseGroundPolygon output;
    output.reserve(subject.size() + clip.size());
    for (std::size_t i = 0; i < clip.size() && !working.empty(); ++i) {
        const auto a = clip[i];
        const auto b = clip[(i + 1) % clip.size()];
        const auto side = [&](const ChaseGroundPoint &p) {
            return sigma * ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x));
        };
        output.clear();
        for (std::size_t j = 0; j < working.size(); ++j) {
            const auto c = working[j];
            const auto q = working[(j + working.size() - 1) % working.size()];
            const double sc = side(c);
            const double sq = side(q);
            const auto crossing = [&] {
                // Called only when one end is negative and the other is not, so the divisor is
                // never zero. Sides -1 and 3 give t = 0.25.
                const double t = sq / (sq - sc);
                return ChaseGroundPoint {q.x + (c.x - q.x) * t, q.y + (c.y - q.y) * t};
            };
            if (sc >= 0) {
                if (sq < 0)
                    output.push_back(crossing());
                output.push_back(c);
            } else if (sq >= 0) {
                output.push_back(crossing());
            }
        }
        working.swap(output);
    }
    if (working.size() < 3)
        return {};
    return working;
}

// Members initialise in declaration order, and m_k reads m_sinPitch and m_distance, so it must
// stay declared after both. Callers pass height before width.
ChaseCameraProjection::ChaseCameraProjection(double bearingDegrees, double centreLatitude, double centreLongitude,
    double viewHeight, double viewWidth, double zoom, double pitchRadians)
    : m_zoom(zoom)
    , m_width(viewWidth)
    , m_height(viewHeight)
    , m_worldSize(512.0 * std::pow(2.0, zoom))
    , m_cosBearing(std::cos(bearingDegrees * std::numbers::pi / 180.0))
    , m_sinBearing(std::sin(bearingDegrees * std::numbers::pi / 180.0))
    , m_cosPitch(std::cos(pitchRadians))
    , m_sinPitch(std::sin(pitchRadians))
    , m_distance(1.5 * viewHeight)
    , m_k(m_sinPitch / m_distance)
{
    const auto centre = chaseMercator(centreLatitude, centreLongitude, m_worldSize);
    m_centreX = centre.x;
    m_centreY = centre.y;
}

ChaseGroundPoint ChaseCameraProjection::groundPoint(double latitude, double longitude) const
{
    const auto p = chaseMercator(latitude, longitude, m_worldSize);
    return {chaseWrapHalfWorld(p.x - m_centreX, m_worldSize), p.y - m_centreY};
}

// Gives the same result as screenPointOf once x and y are divided by w. The half-view offsets are
// multiplied by w in advance, through the m_k terms, so that they survive that division.
std::array<double, 16> ChaseCameraProjection::groundToScreenMatrix() const
{
    const double cB = m_cosBearing;
    const double sB = m_sinBearing;
    const double h = m_height / 2;
    const double halfW = m_width / 2;
    return {m_k * halfW * sB + cB, -(m_cosPitch - m_k * h) * sB, 0, m_k * sB, sB - m_k * halfW * cB,
        (m_cosPitch - m_k * h) * cB, 0, -m_k * cB, 0, 0, 1, 0, halfW, h, 0, 1};
}

double ChaseCameraProjection::depthAt(ChaseGroundPoint point) const
{
    return 1 - m_k * (-point.x * m_sinBearing + point.y * m_cosBearing);
}

std::optional<std::array<double, 2>> ChaseCameraProjection::screenPointOf(ChaseGroundPoint point) const
{
    const double u = point.x * m_cosBearing + point.y * m_sinBearing;
    const double v = -point.x * m_sinBearing + point.y * m_cosBearing;
    const double w = 1 - m_k * v;
    // The negated test also turns away NaN. For a view 600 pixels high at 60 degrees, v = -300
    // gives w of about 1.289 and a screen y near 183.6.
    if (!(w > 1e-6))
        return std::nullopt;
    return std::array<double, 2> {m_width / 2 + u / w, m_height / 2 + m_cosPitch * v / w};
}

std::optional<ChaseGroundPoint> ChaseCameraProjection::groundPointAtScreen(double sx, double sy) const
{
    const double dy = sy - m_height / 2;
    // Solving dy = cosPitch * v / w for v leaves this divisor, which falls to zero at the horizon.
    // At 60 degrees that is about 0.87 view heights above the centre, beyond the top edge at 0.5.
    const double f = m_cosPitch + dy * m_k;
    if (!(f > 1e-9))
        return std::nullopt;
    const double v = dy / f;
    const double w = 1 - m_k * v;
    if (!(w > 1e-6))
        return std::nullopt;
    const double u = (sx - m_width / 2) * w;
    return ChaseGroundPoint {u * m_cosBearing - v * m_sinBearing, u * m_sinBearing + v * m_cosBearing};
}

const std::optional<ChaseGroundPolygon> &ChaseCameraProjection::visibleGround() const
{
    if (!m_frontWindowDone) {
        // Set before the work so that a missing window is remembered too.
        m_frontWindowDone = true;
        const std::array<std::array<double, 2>, 4> corners {
            {{-2, -2}, {m_width + 2, -2}, {m_width + 2, m_height + 2}, {-2, m_height + 2}}};
        ChaseGroundPolygon polygon;
        polygon.reserve(4);
        for (const auto &corner : corners) {
            const auto ground = groundPointAtScreen(corner[0], corner[1]);
            // One corner at or above the horizon leaves no bounded quadrilateral, so the whole
            // window is dropped.
            if (!ground) {
                m_frontWindow.reset();
                return m_frontWindow;
            }
            polygon.push_back(*ground);
        }
        m_frontWindow = std::move(polygon);
    }
    return m_frontWindow;
}

ChaseTileRect ChaseCameraProjection::tileRect(const ChaseTileKey &key) const
{
    const double t = m_worldSize / std::pow(2.0, key.z);
    double left = key.x * t - m_centreX;
    // Picks the copy of the tile nearest the centre when the antimeridian lies in between.
    if (left > m_worldSize / 2)
        left -= m_worldSize;
    else if (left + t < -m_worldSize / 2)
        left += m_worldSize;
    return {left, key.y * t - m_centreY, t};
}

int ChaseCameraProjection::desiredZoomFor(const ChaseGroundPolygon &polygon, int maxZoom) const
{
    // The eye sits m_distance from the centre, split into a ground offset along v and a height.
    // Each doubling of distance costs a level: a ratio of 5 gives floor(2.32), two levels below
    // maxZoom.
    const double eyeV = m_distance * m_sinPitch;
    const double eyeH = m_distance * m_cosPitch;
    double dmin = std::numeric_limits<double>::infinity();
    for (const auto &p : polygon) {
        const double u = p.x * m_cosBearing + p.y * m_sinBearing;
        const double v = -p.x * m_sinBearing + p.y * m_cosBearing;
        dmin = std::min(dmin, std::sqrt(u * u + (v - eyeV) * (v - eyeV) + eyeH * eyeH));
    }
    const double ratio = dmin / m_distance;
    if (ratio > 1)
        return maxZoom - static_cast<int>(std::floor(std::log(ratio) / std::log(2.0)));
    return maxZoom;
}

void ChaseCameraProjection::visitTile(
    const ChaseTileKey &key, int zmax, const ChaseGroundPolygon &window, std::vector<ChaseTileKey> &kept) const
{
    const auto rect = tileRect(key);
    const ChaseGroundPolygon square {{rect.left, rect.top}, {rect.left + rect.side, rect.top},
        {rect.left + rect.side, rect.top + rect.side}, {rect.left, rect.top + rect.side}};
    const auto clipped = clipConvexPolygon(square, window);
    if (clipped.empty())
        return;
    // desiredZoomFor never exceeds zmax, so the first test merely spares its distance work at the
    // finest level.
    if (key.z >= zmax || key.z >= desiredZoomFor(clipped, zmax)) {
        kept.push_back(key);
        return;
    }
    const int z = key.z + 1;
    visitTile({z, 2 * key.x, 2 * key.y}, zmax, window, kept);
    visitTile({z, 2 * key.x + 1, 2 * key.y}, zmax, window, kept);
    visitTile({z, 2 * key.x, 2 * key.y + 1}, zmax, window, kept);
    visitTile({z, 2 * key.x + 1, 2 * key.y + 1}, zmax, window, kept);
}

std::vector<ChaseTileKey> ChaseCameraProjection::coveringTiles(int maxZoom) const
{
    const auto &window = visibleGround();
    if (!window)
        return {};
    // std::round takes halves away from zero.
    const int zmax = std::max(0, std::min(maxZoom, static_cast<int>(std::round(m_zoom + 1))));
    // Starting three levels above the finest bounds the recursion: zoom 15.2 gives zmax 16, if
    // maxZoom allows, and z0 13.
    const int z0 = std::max(zmax - 3, 0);
    const qint64 n = qint64 {1} << z0;
    const double t = m_worldSize / static_cast<double>(n);
    double minX = std::numeric_limits<double>::infinity();
    double maxX = -minX;
    double minY = minX;
    double maxY = -minX;
    for (const auto &p : *window) {
        minX = std::min(minX, p.x + m_centreX);
        maxX = std::max(maxX, p.x + m_centreX);
        minY = std::min(minY, p.y + m_centreY);
        maxY = std::max(maxY, p.y + m_centreY);
    }
    std::vector<ChaseTileKey> kept;
    // Rows stop at the north and south edges of the world, while columns run on and are wrapped
    // below.
    const qint64 rowFirst = std::max<qint64>(0, static_cast<qint64>(std::floor(minY / t)));
    const qint64 rowLast = std::min<qint64>(n - 1, static_cast<qint64>(std::floor(maxY / t)));
    const auto colFirst = static_cast<qint64>(std::floor(minX / t));
    const auto colLast = static_cast<qint64>(std::floor(maxX / t));
    for (qint64 r = rowFirst; r <= rowLast; ++r) {
        for (qint64 c = colFirst; c <= colLast; ++c) {
            // The remainder keeps the sign of c, so n is added: column -1 of 8 becomes 7.
            const qint64 wrapped = ((c % n) + n) % n;
            visitTile({z0, static_cast<int>(wrapped), static_cast<int>(r)}, zmax, *window, kept);
        }
    }
    // A stable sort keeps the visiting order within a level.
    std::stable_sort(kept.begin(), kept.end(), [](const ChaseTileKey &a, const ChaseTileKey &b) { return a.z < b.z; });
    return kept;
}

} // namespace quintrel
