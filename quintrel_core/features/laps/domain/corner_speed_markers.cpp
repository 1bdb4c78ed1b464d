/*
 * Places a marker at the slowest point of detected corners in a GPS trace, adds braking and power
 * points where the channels allow, and finds names for markers. detectCornerSpeedMarkers builds a
 * path and a parallel trace, lets the detector find corners, then searches backwards and forwards
 * from each slowest sample. labelCornerSpeedMarkers takes finished markers and names them lap by
 * lap. The cornerStretch functions work on one lap's time range and share the same filter and
 * order, so that corner names and turns for the same lap can be paired by index.
 */
#include "quintrel_core/features/laps/domain/corner_speed_markers.h"

#include "quintrel_core/features/coaching/domain/corner_detector.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/geo/local_projection.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/tracks/domain/curated_corner_lookup.h"
#include "quintrel_core/features/tracks/domain/track_corner_reference.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace quintrel {

namespace {

// Samples slower than this are left out of the preferred search for a corner's slowest point.
constexpr double kFloorSpeedKph = 10;
constexpr double kBrakeOnPercent = 8;
constexpr double kBrakeWindowMetres = 300;
constexpr double kSpeedFallbackMetres = 150;
constexpr double kBrakeGapMetres = 18;
constexpr double kPowerBackMetres = 40;
constexpr double kPowerForwardMetres = 150;
constexpr double kPowerOnPercent = 20;
constexpr double kBearingReachMetres = 12;
// The tail must be at least as long as kBrakeWindowMetres and the head at least as long as
// kPowerForwardMetres, or searches across the start line would be cut short.
constexpr double kTailMetres = 300;
constexpr double kHeadMetres = 150;

// elapsedMs is the time from the GPS table and is used for channel lookups. distance is measured
// along the path and is negative for samples copied in front of the lap.
struct PathPoint {
    double latitude, longitude, speed;
    qint64 elapsedMs;
    double distance;
};

// Returns the earliest index within the given metres behind k, or k itself if the previous sample
// is already too far. Distances must not decrease along the path. With distances 0, 5, 10, 15, k =
// 3 and 12 metres the result is 1.
int indexBackFrom(const std::vector<PathPoint> &p, int k, double metres)
{
    int i = k;
    while (i > 0 && p[k].distance - p[i - 1].distance <= metres)
        --i;
    return i;
}

int indexForwardFrom(const std::vector<PathPoint> &p, int k, double metres)
{
    int i = k;
    while (i + 1 < static_cast<int>(p.size()) && p[i + 1].distance - p[k].distance <= metres)
        ++i;
    return i;
}

// Takes the direction from a point behind k to one ahead of it, which evens out jitter between
// close samples. The min and max ensure at least one neighbour on each side when samples lie more
// than 12 metres apart, except at the ends of the path.
double localBearing(const std::vector<PathPoint> &p, int k)
{
    const int last = static_cast<int>(p.size()) - 1;
    const int b = std::min(std::max(k - 1, 0), indexBackFrom(p, k, kBearingReachMetres));
    const int a = std::max(std::min(last, k + 1), indexForwardFrom(p, k, kBearingReachMetres));
    if (a == b)
        return 0;
    return bearingDegrees(p[b].latitude, p[b].longitude, p[a].latitude, p[a].longitude);
}

// Looks back from the slowest sample g, never before lower, for where braking began. A brake
// channel that shows no braking in the window gives no result; the speed fallback isn't tried
// then.
std::optional<int> brakingIndex(const std::vector<PathPoint> &p, int g, int lower, const ChannelLookup &brake)
{
    if (brake) {
        const int start = std::max(indexBackFrom(p, g, kBrakeWindowMetres), lower);
        std::optional<int> candidate;
        bool gapEnded = false;
        for (int i = g; i >= start; --i) {
            const auto value = brake(p[i].elapsedMs);
            if (value && *value >= kBrakeOnPercent) {
                candidate = i;
            } else if (candidate && p[*candidate].distance - p[i].distance > kBrakeGapMetres) {
                // Short releases are bridged: the search stops only once the brake has been off
                // for more than 18 metres before the earliest braking sample. With braking from
                // 470 metres on, a sample at 455 without braking continues the search and one at
                // 451 ends it. A missing reading counts as off.
                gapEnded = true;
                break;
            }
        }
        if (!candidate)
            return std::nullopt;
        // The candidate is trusted only if its start was seen, with a gap before it. If braking
        // runs to the window's edge, or was found at g alone, the speed search below decides.
        if (gapEnded && *candidate != g)
            return candidate;
    }
    const int start = std::max(indexBackFrom(p, g, kSpeedFallbackMetres), lower);
    if (start > g)
        return std::nullopt;
    int fastest = start;
    for (int i = start; i <= g; ++i) {
        // The strict comparison keeps the earliest of equally fast samples.
        if (p[i].speed > p[fastest].speed)
            fastest = i;
    }
    // If no earlier sample was faster than g, there was no slowing down to mark.
    return fastest == g ? std::nullopt : std::optional<int>(fastest);
}

// Finds the lowest throttle around g first and then the first later sample back at 20 or more.
// Readings of 60, 5, 10, 25 give the sample with 25. Without a dip below 20, or a return within
// the range, there is no power point.
std::optional<int> powerIndex(const std::vector<PathPoint> &p, int g, const ChannelLookup &throttle)
{
    if (!throttle)
        return std::nullopt;
    const int from = indexBackFrom(p, g, kPowerBackMetres);
    const int to = indexForwardFrom(p, g, kPowerForwardMetres);
    std::optional<int> lowest;
    std::optional<double> lowestValue;
    for (int i = from; i <= to; ++i) {
        const auto v = throttle(p[i].elapsedMs);
        if (v && (!lowestValue || *v < *lowestValue)) {
            lowest = i;
            lowestValue = v;
        }
    }
    if (!lowest || *lowestValue >= kPowerOnPercent)
        return std::nullopt;
    for (int i = *lowest + 1; i <= to; ++i) {
        const auto v = throttle(p[i].elapsedMs);
        if (v && *v >= kPowerOnPercent)
            return i;
    }
    return std::nullopt;
}

// Markers exactly on either lap boundary are left out. The stable sort keeps the given order for
// equal times.
std::vector<CornerSpeedMarker> insideLap(qint64 start, qint64 end, const std::vector<CornerSpeedMarker> &markers)
{
    std::vector<CornerSpeedMarker> inside;
    for (const auto &m : markers) {
        if (m.elapsedMs > start && m.elapsedMs < end)
            inside.push_back(m);
    }
    std::stable_sort(inside.begin(), inside.end(), [](const auto &a, const auto &b) { return a.elapsedMs < b.elapsedMs; });
    return inside;
}

// Markers without a turn direction are skipped, so the result can be shorter than the input and
// callers must realign it.
std::vector<CornerMarkerPosition> turningPoints(const std::vector<CornerSpeedMarker> &markers)
{
    std::vector<CornerMarkerPosition> points;
    for (const auto &m : markers) {
        if (m.turnSign != 0)
            points.push_back({m.latitude, m.longitude, m.turnSign > 0});
    }
    return points;
}

} // namespace

std::vector<CornerSpeedMarker> detectCornerSpeedMarkers(const GpsSampleTable &gps, const ChannelLookup &brake, const CornerDetector &detector,
                                                        const GearLookup &gear, const ChannelLookup &throttle)
{
    // path and trace.samples get one entry each per usable row, so an index into one is valid for
    // the other.
    std::vector<PathPoint> path;
    CoachingLapTrace trace;
    LocalProjection plane(0, 0);
    double lastX = 0, lastY = 0;
    qint64 t0 = 0;
    for (int row = 0; row < gps.length(); ++row) {
        const auto lat = gps.latitudeAt(row), lng = gps.longitudeAt(row), speed = gps.speedKphAt(row);
        // A row lacking position or speed is dropped, and the distance then runs straight from the
        // last usable fix to the next.
        if (!lat || !lng || !speed)
            continue;
        const qint64 t = gps.elapsedMsAt(row);
        if (path.empty()) {
            // The projection is centred on the first usable fix, so x and y are metres from there.
            plane = LocalProjection(*lat, *lng);
            t0 = t;
        }
        const double x = plane.eastMetres(*lng);
        const double y = plane.northMetres(*lat);
        const double d = path.empty() ? 0 : path.back().distance + std::hypot(x - lastX, y - lastY);
        path.push_back({*lat, *lng, *speed, t, d});
        CoachingTraceSample s;
        s.elapsed = std::chrono::milliseconds(t - t0);
        s.distanceMetres = d;
        s.x = x;
        s.y = y;
        s.speedKph = speed;
        trace.samples.push_back(s);
        lastX = x;
        lastY = y;
    }
    const int n = static_cast<int>(path.size());
    if (n < 3)
        return {};
    trace.lapDuration = std::chrono::milliseconds(path.back().elapsedMs - path.front().elapsedMs);
    trace.quality = idealTraceQuality(n);
    const auto corners = detector.detect(trace);
    if (corners.empty())
        return {};

    // Clamped to the last sample for distances beyond the end of the path.
    auto indexAtOrAfter = [&](double d) {
        const auto it = std::lower_bound(path.begin(), path.end(), d, [](const PathPoint &p, double v) { return p.distance < v; });
        return std::min(static_cast<int>(it - path.begin()), n - 1);
    };
    // Averages a sample with its direct neighbours, so one noisy reading doesn't decide the
    // slowest point. With floor set, slow samples are left out of the mean, and the sample's own
    // speed is used if none remain.
    auto smoothed = [&](int i, bool floor) {
        double sum = 0;
        int count = 0;
        for (int j = std::max(0, i - 1); j <= std::min(n - 1, i + 1); ++j) {
            if (floor && path[j].speed < kFloorSpeedKph)
                continue;
            sum += path[j].speed;
            ++count;
        }
        return count ? sum / count : path[i].speed;
    };
    // Keyed by path index, so markers come out in driving order, which the lower limit for the
    // braking search relies on. The value is the turn sign.
    std::map<int, double> claimed;
    for (const auto &corner : corners) {
        const int entry = indexAtOrAfter(corner.entryDistance);
        int exit = indexAtOrAfter(corner.exitDistance);
        // Steps back so the range doesn't run past the corner. With samples at 0, 10, 20, 30 and a
        // corner from 8 to 24, entry is index 1 and exit goes from 3 to 2.
        if (path[exit].distance > corner.exitDistance && exit > 0)
            --exit;
        std::vector<std::pair<int, int>> ranges;
        // A corner across the start line covers the end of the path and then its beginning.
        if (corner.wrapsStartFinish)
            ranges = {{entry, n - 1}, {0, exit}};
        else
            ranges = {{entry, exit}};
        // Two minima are tracked: plain over all samples and floor over those at 10 km/h or more.
        // For a path of 60, 4, 50, 55 the floor means are 60, 52.5 and 52.5, so the 50 wins and
        // the drop to 4 has no influence.
        std::optional<int> plain, floor;
        double plainValue = 0, floorValue = 0;
        for (const auto &[from, to] : ranges) {
            for (int i = from; i <= to; ++i) {
                const double v = smoothed(i, false);
                if (!plain || v < plainValue) {
                    plain = i;
                    plainValue = v;
                }
                if (path[i].speed >= kFloorSpeedKph) {
                    const double f = smoothed(i, true);
                    if (!floor || f < floorValue) {
                        floor = i;
                        floorValue = f;
                    }
                }
            }
        }
        // plain is used only when the whole corner was driven below the floor speed.
        const std::optional<int> slowest = floor ? floor : plain;
        // If two corners share a slowest sample, the first one keeps it and its direction.
        if (slowest && !claimed.count(*slowest))
            claimed[*slowest] = corner.direction == CornerDirection::right ? 1 : -1;
    }
    if (claimed.empty())
        return {};

    // The straight gap between the last and first sample decides whether the lap closes on itself.
    // A detector limit of zero or less turns this off.
    const double loopGap = std::hypot(trace.samples.back().x - trace.samples.front().x, trace.samples.back().y - trace.samples.front().y);
    const bool loop = detector.closedLoopGapMetres > 0 && loopGap <= detector.closedLoopGapMetres;
    // On a closed lap the path gets a copy of its end in front and of its start behind, so
    // searches and bearings near the start line can cross it.
    std::vector<PathPoint> extended;
    int tailCount = 0;
    if (loop) {
        int tail = n - 1;
        // Together with the bound on head below, this keeps either copy from taking in the entire
        // lap.
        while (tail > 1 && path[n - 1].distance - path[tail - 1].distance <= kTailMetres)
            --tail;
        int head = 0;
        while (head < n - 2 && path[head + 1].distance <= kHeadMetres)
            ++head;
        const double lapEnd = path[n - 1].distance;
        for (int i = tail; i < n; ++i) {
            auto p = path[i];
            // Shifted so distances keep rising across the joins. With a lap of 4000 metres and a
            // gap of 5, a tail sample at 3900 becomes -105 and a head sample at 100 becomes 4105.
            // Times stay unchanged, so channel lookups for the copies read this same lap.
            p.distance = p.distance - lapEnd - loopGap;
            extended.push_back(p);
        }
        tailCount = static_cast<int>(extended.size());
        extended.insert(extended.end(), path.begin(), path.end());
        for (int i = 0; i <= head; ++i) {
            auto p = path[i];
            p.distance = p.distance + lapEnd + loopGap;
            extended.push_back(p);
        }
    } else {
        extended = path;
    }

    std::vector<CornerSpeedMarker> markers;
    std::optional<int> previousG;
    const int lastClaimed = claimed.rbegin()->first;
    for (const auto &[f, sign] : claimed) {
        // Converts the index in path to the one in extended; tailCount is zero on an open path.
        const int g = f + tailCount;
        int lower = 0;
        // The braking search must not pass the previous marker, or it could pick up the braking
        // for that corner.
        if (previousG) {
            lower = *previousG + 1;
        } else if (loop) {
            const int tailStart = n - tailCount;
            // For the first marker of a closed lap, the previous one is the lap's last, if it lies
            // in the copied tail. With n = 1000, a tail of 60 and a last marker at 970, its copy
            // is at 30 and the search may start at 31.
            if (lastClaimed >= tailStart)
                lower = lastClaimed - tailStart + 1;
        }
        previousG = g;
        CornerSpeedMarker m;
        m.latitude = path[f].latitude;
        m.longitude = path[f].longitude;
        m.speedKph = path[f].speed;
        m.elapsedMs = path[f].elapsedMs;
        if (gear)
            m.gear = gear(m.elapsedMs);
        m.markerBearingDegrees = localBearing(extended, g);
        m.turnSign = sign;
        if (const auto b = brakingIndex(extended, g, lower, brake)) {
            m.brakeLatitude = extended[*b].latitude;
            m.brakeLongitude = extended[*b].longitude;
            m.brakeBearingDegrees = localBearing(extended, *b);
        }
        if (const auto p = powerIndex(extended, g, throttle)) {
            m.powerLatitude = extended[*p].latitude;
            m.powerLongitude = extended[*p].longitude;
            m.powerBearingDegrees = localBearing(extended, *p);
        }
        markers.push_back(m);
    }
    return markers;
}

std::vector<CornerSpeedMarker> labelCornerSpeedMarkers(const std::vector<CornerSpeedMarker> &markers, const std::vector<SessionLapSummary> &laps,
                                                       const std::vector<TrackNamedCorner> &namedCorners, const TrackCornerReference *reference)
{
    if (namedCorners.empty() || markers.empty())
        return markers;
    // The reference is used only if at least one named corner has a turn number; otherwise names
    // come from the curated lookup.
    const bool anyTurn = std::any_of(namedCorners.begin(), namedCorners.end(), [](const auto &c) { return c.turn.has_value(); });
    std::vector<std::optional<TrackNamedCorner>> official;
    const bool useOfficial = reference && anyTurn;
    if (useOfficial) {
        std::vector<TrackPoint> points;
        for (const auto &m : markers)
            points.push_back({m.latitude, m.longitude});
        official = reference->officialCornersAt(namedCorners, points);
    }
    // The number of lap bounds at or before a marker identifies its pass, so each lap is labelled
    // separately. For laps 0 to 90000 and 90000 to 180000, a marker at 45000 gets 1 and one at
    // 90000 gets 3. Markers outside the laps are grouped too, and without laps all share pass 0.
    std::vector<qint64> bounds;
    for (const auto &lap : laps) {
        bounds.push_back(lap.startedAtMs);
        bounds.push_back(lap.endedAtMs);
    }
    std::sort(bounds.begin(), bounds.end());
    std::vector<std::pair<long, std::vector<size_t>>> groups;
    for (size_t i = 0; i < markers.size(); ++i) {
        const long pass = std::upper_bound(bounds.begin(), bounds.end(), markers[i].elapsedMs) - bounds.begin();
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == pass; });
        if (it == groups.end())
            groups.push_back({pass, {i}});
        else
            it->second.push_back(i);
    }
    const auto turnCorners = officialTurnCorners(namedCorners);
    std::vector<std::optional<QString>> labels(markers.size());
    for (const auto &[pass, members] : groups) {
        if (!useOfficial) {
            // Holds marker indices in the same order as points, names and turns below, so that
            // position j leads back to the marker.
            std::vector<size_t> turning;
            for (size_t i : members) {
                if (markers[i].turnSign != 0)
                    turning.push_back(i);
            }
            if (turning.empty())
                continue;
            std::vector<CornerMarkerPosition> points;
            for (size_t i : turning)
                points.push_back({markers[i].latitude, markers[i].longitude, markers[i].turnSign > 0});
            const auto names = curatedCornerNamesAt(namedCorners, points);
            const auto turns = anyTurn ? curatedCornerNamesAt(turnCorners, points) : std::vector<std::optional<QString>>(points.size());
            for (size_t j = 0; j < turning.size(); ++j) {
                const auto &turn = turns[j];
                const auto &name = names[j];
                // Turn and name are joined only if both exist and differ; otherwise whichever is
                // present stands alone.
                if (turn && name && *turn != *name)
                    labels[turning[j]] = *turn + QStringLiteral(" · ") + *name;
                else if (!turn)
                    labels[turning[j]] = name;
                else
                    labels[turning[j]] = turn;
            }
        } else {
            // Within one pass an official corner labels a single marker, the slowest that turns
            // the right way for it. On equal speeds the marker met first stays.
            std::vector<std::pair<TrackNamedCorner, size_t>> held;
            for (size_t i : members) {
                const auto &corner = official[i];
                if (!corner || markers[i].turnSign == 0)
                    continue;
                if ((markers[i].turnSign > 0 ? QStringLiteral("right") : QStringLiteral("left")) != corner->direction)
                    continue;
                auto it = std::find_if(held.begin(), held.end(), [&](const auto &h) { return h.first == *corner; });
                if (it == held.end())
                    held.push_back({*corner, i});
                else if (markers[i].speedKph < markers[it->second].speedKph)
                    it->second = i;
            }
            for (const auto &[corner, i] : held) {
                // A name that only repeats the turn isn't added: turn 5 named T5 gives T5, while
                // turn 5 named Loop gives T5 · Loop.
                const QString turn = QStringLiteral("T") + corner.turn.value_or(QString());
                labels[i] = corner.name != turn ? turn + QStringLiteral(" · ") + corner.name : turn;
            }
        }
    }
    std::vector<CornerSpeedMarker> out = markers;
    // Replaces labels the markers already had, also with nothing when no match was found.
    for (size_t i = 0; i < out.size(); ++i)
        out[i].label = labels[i];
    return out;
}

// Returns one entry per marker inside the lap, in time order. A marker without a turn direction
// gets an empty entry and uses up no name: signs 1, 0, -1 with names A and B give A, nothing, B.
std::vector<std::optional<QString>> cornerStretchNames(qint64 start, qint64 end, const std::vector<CornerSpeedMarker> &markers,
                                                       const std::vector<TrackNamedCorner> &namedCorners)
{
    const auto inside = insideLap(start, end, markers);
    const auto names = curatedCornerNamesAt(namedCorners, turningPoints(inside));
    std::vector<std::optional<QString>> out;
    size_t next = 0;
    for (const auto &m : inside) {
        if (m.turnSign == 0)
            out.push_back(std::nullopt);
        else
            out.push_back(next < names.size() ? names[next++] : std::nullopt);
    }
    return out;
}

std::vector<std::optional<QString>> cornerStretchTurns(qint64 start, qint64 end, const std::vector<CornerSpeedMarker> &markers,
                                                       const std::vector<TrackNamedCorner> &namedCorners)
{
    // Uses the same markers and order as the names, so both results have the same length.
    return cornerStretchNames(start, end, markers, officialTurnCorners(namedCorners));
}

std::optional<QString> cornerStretchLabel(std::optional<QString> turn, std::optional<QString> name)
{
    if (name) {
        // "Turn 6 / Turn 11" is numbers too, and "Turn 6 / Eau Rouge" in part.
        const auto turned = turnedCornerName(*name, [](int number) { return QStringLiteral("T") + QString::number(number); });
        // A name made of turn numbers alone adds nothing beside a given turn, so it is dropped, or
        // takes the turn's place if there is none.
        if (turned.allGeneric) {
            name.reset();
            if (!turn)
                turn = turned.text;
        } else {
            name = turned.text;
        }
    }
    if (turn && name && *turn != *name)
        return *turn + QStringLiteral(" · ") + *name;
    return turn ? turn : name;
}

std::vector<std::optional<QString>> cornerStretchStraightNames(const GpsSampleTable &gps, qint64 start, qint64 end,
                                                               const std::vector<CornerSpeedMarker> &markers,
                                                               const std::vector<TrackNamedStraight> &straights)
{
    std::vector<qint64> times;
    for (const auto &m : insideLap(start, end, markers))
        times.push_back(m.elapsedMs);
    std::vector<LapFix> fixes;
    for (int row = 0; row < gps.length(); ++row) {
        const qint64 t = gps.elapsedMsAt(row);
        // The end is exclusive, so a fix on the boundary between two adjoining laps counts for the
        // later one only.
        if (t < start || t >= end)
            continue;
        const auto lat = gps.latitudeAt(row), lng = gps.longitudeAt(row);
        if (lat && lng)
            fixes.push_back({t, *lat, *lng});
    }
    return curatedStraightsAfter(straights, times, fixes);
}

} // namespace quintrel
