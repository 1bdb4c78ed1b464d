/*
 * Reads and writes a track's corner reference, fits it to the officially numbered corners and
 * turns it into a corner model on a local plane. Stored distances are in lap metres, while
 * geometry is measured along the projected path, so PathPlacer and modelAt convert between the two
 * by the ratio of lap length to path length. The usual path is maybeFromJson, then
 * withOfficialCorners, then modelAt for a chosen origin. Realigning builds a new reference with
 * its own version and leaves the source unchanged.
 */
#include "quintrel_core/features/tracks/domain/track_corner_reference.h"

#include "quintrel_core/features/tracks/domain/encoded_polyline.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quintrel {

namespace {

// A polyline on the flat plane with cumulative distances, used to place gates.
class PlaneLine {
public:
    // m_cumulative[i] is the distance from the first point to point i, so it never decreases and
    // pointAt can search it by halving.
    explicit PlaneLine(std::vector<SplitLinePlaneOffset> points)
        : m_points(std::move(points))
    {
        m_cumulative.reserve(m_points.size());
        double total = 0;
        for (size_t i = 0; i < m_points.size(); ++i) {
            if (i > 0)
                total += std::hypot(m_points[i].eastMetres - m_points[i - 1].eastMetres,
                                    m_points[i].northMetres - m_points[i - 1].northMetres);
            m_cumulative.push_back(total);
        }
    }

    double lengthMetres() const { return m_cumulative.empty() ? 0 : m_cumulative.back(); }

    SplitLinePlaneOffset pointAt(double d) const
    {
        // Needed before the size is reduced by one below, which would wrap around for an empty
        // line.
        if (m_points.empty())
            return {};
        // Distances beyond either end stick to the end point; the line does not continue across
        // start/finish.
        d = std::clamp(d, 0.0, lengthMetres());
        size_t lo = 0;
        size_t hi = m_points.size() - 1;
        // Narrows to the segment holding d, keeping the distance at lo at or below d. With
        // distances 0, 50, 120 and d = 80, lo moves to 1 and t becomes 30/70.
        while (hi - lo > 1) {
            const size_t mid = (hi + lo) / 2;
            if (d < m_cumulative[mid])
                hi = mid;
            else
                lo = mid;
        }
        const double span = m_cumulative[hi] - m_cumulative[lo];
        // Repeated points or a single point give a zero span, which must not be divided by.
        const double t = span == 0 ? 0 : (d - m_cumulative[lo]) / span;
        return {m_points[lo].eastMetres + (m_points[hi].eastMetres - m_points[lo].eastMetres) * t,
                m_points[lo].northMetres + (m_points[hi].northMetres - m_points[lo].northMetres) * t};
    }

    // Takes the bearing from the chord between 10 m before and 10 m after the gate, which smooths
    // out short segments. Near an end pointAt clamps, so the chord gets shorter.
    CornerGate gateAt(double d) const
    {
        const SplitLinePlaneOffset centre = pointAt(d);
        const SplitLinePlaneOffset a = pointAt(d - 10);
        const SplitLinePlaneOffset b = pointAt(d + 10);
        // East comes first in atan2, which makes this a compass bearing: 0 is north and 90 is
        // east. West comes out as -90 and is shifted to 270 below.
        double bearing = radiansToDegrees(std::atan2(b.eastMetres - a.eastMetres, b.northMetres - a.northMetres));
        bearing = std::fmod(bearing, 360.0);
        if (bearing < 0)
            bearing += 360.0;
        return {centre.eastMetres, centre.northMetres, bearing};
    }

private:
    std::vector<SplitLinePlaneOffset> m_points;
    std::vector<double> m_cumulative;
};

// The reference path projected once around its first point, for nearest-position queries.
class PathPlacer {
public:
    PathPlacer(const std::vector<TrackPoint> &path, double lapLengthMetres)
        : m_lapLength(lapLengthMetres)
    {
        if (path.empty())
            return;
        m_refLat = path.front().latitude;
        m_refLng = path.front().longitude;
        for (const TrackPoint &p : path)
            m_points.push_back(splitLinePlaneOffset(p.latitude, p.longitude, m_refLat, m_refLng));
        for (size_t i = 1; i < m_points.size(); ++i)
            m_total += std::hypot(m_points[i].eastMetres - m_points[i - 1].eastMetres,
                                  m_points[i].northMetres - m_points[i - 1].northMetres);
    }

    // Returns the lap distance of the nearest point on the path and the offset from the path in
    // metres. An empty path gives an infinite offset, so a caller's distance limit rejects it.
    std::pair<double, double> place(double latitude, double longitude) const
    {
        if (m_points.empty())
            return {0, std::numeric_limits<double>::infinity()};
        // The query must use the same reference point as the path, or the two sets of offsets
        // could not be compared.
        const SplitLinePlaneOffset q = splitLinePlaneOffset(latitude, longitude, m_refLat, m_refLng);
        double best = std::numeric_limits<double>::infinity();
        double bestPosition = 0;
        double before = 0;
        // The segment loop does not run for a single point, so its distance is set here.
        if (m_points.size() == 1)
            best = std::hypot(q.eastMetres - m_points[0].eastMetres, q.northMetres - m_points[0].northMetres);
        for (size_t i = 1; i < m_points.size(); ++i) {
            const SplitLinePlaneOffset &p0 = m_points[i - 1];
            const double dx = m_points[i].eastMetres - p0.eastMetres;
            const double dy = m_points[i].northMetres - p0.northMetres;
            const double lengthSquared = dx * dx + dy * dy;
            const double length = std::sqrt(lengthSquared);
            double t = 0;
            // t is the nearest position on the segment, held to 0..1 so that it cannot run past
            // the ends. A zero-length segment keeps t at 0 and avoids a division by zero.
            if (length > 0)
                t = std::clamp(((q.eastMetres - p0.eastMetres) * dx + (q.northMetres - p0.northMetres) * dy) /
                                   lengthSquared,
                               0.0, 1.0);
            const double distance = std::hypot(q.eastMetres - (p0.eastMetres + t * dx),
                                               q.northMetres - (p0.northMetres + t * dy));
            // The strict comparison keeps the earlier position on a tie, so where a closed path
            // ends exactly on its first point, that point places at 0 and not at the lap length.
            if (distance < best) {
                best = distance;
                bestPosition = before + t * length;
            }
            before += length;
        }
        // A path of one repeated point has no length to scale by.
        const double along = m_total > 0 ? bestPosition * m_lapLength / m_total : 0;
        return {along, best};
    }

private:
    double m_lapLength;
    double m_refLat = 0;
    double m_refLng = 0;
    double m_total = 0;
    std::vector<SplitLinePlaneOffset> m_points;
};

// Gives no value for text that is not entirely a number, which is also how the "-" written for an
// unknown apex speed is read back.
std::optional<double> parseNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

double roundedToOneDecimal(double value)
{
    // from_chars, unlike stod, ignores the C locale: a comma-decimal locale would cut "1234.5" to 1234.
    const std::string text = fixedDoubleText(value, 1);
    double rounded = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), rounded).ec != std::errc())
        return value;
    return rounded;
}

// An officially numbered corner with its apex in lap metres. The pointer borrows from the caller's
// list, which must outlive it.
struct OfficialCorner {
    double apex;
    const TrackNamedCorner *named;
};

// Leaves out corners without a turn and orders the rest by apex. The stable sort keeps list order
// for equal apexes, so the same input gives the same indexes on each call, which officialCornersAt
// relies on.
std::vector<OfficialCorner> officialCornersAlong(const std::vector<TrackNamedCorner> &namedCorners,
                                                 const PathPlacer &placer)
{
    std::vector<OfficialCorner> official;
    for (const TrackNamedCorner &corner : namedCorners) {
        if (corner.turn)
            official.push_back({placer.place(corner.latitude, corner.longitude).first, &corner});
    }
    std::stable_sort(official.begin(), official.end(),
                     [](const OfficialCorner &a, const OfficialCorner &b) { return a.apex < b.apex; });
    return official;
}

} // namespace

QString trimmedFixedNumber(double value, int decimals)
{
    std::string text = fixedDoubleText(value, decimals);
    // Zeros are trimmed only after a decimal point, so "100" stays whole while "12.50" becomes
    // "12.5" and "30.0" becomes "30".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return QString::fromStdString(text);
}

// An order-dependent hash in 0..99999. Reducing at each character keeps h far from overflow: the
// single text "1" gives 17 * 31 + 49 = 576.
int officialListHash(const std::vector<QString> &texts)
{
    qint64 h = 17;
    for (const QString &text : texts) {
        for (QChar c : text)
            h = (h * 31 + c.unicode()) % 100000;
    }
    return static_cast<int>(h);
}

// Writes six positional fields, then optional tagged ones, for example "L 120 150.5 180 0.0125 85
// g2 w". The "-" for a missing speed holds the sixth place, which maybeDecode needs.
QString TrackCornerReferenceCorner::encode() const
{
    QStringList fields;
    fields << (direction == CornerDirection::left ? QStringLiteral("L") : QStringLiteral("R"));
    fields << trimmedFixedNumber(entryDistance, 1) << trimmedFixedNumber(apexDistance, 1)
           << trimmedFixedNumber(exitDistance, 1) << trimmedFixedNumber(peakCurvature, 5);
    fields << (apexSpeedKph ? trimmedFixedNumber(*apexSpeedKph, 1) : QStringLiteral("-"));
    if (complexGroup)
        fields << QStringLiteral("g%1").arg(*complexGroup);
    if (wrapsStartFinish)
        fields << QStringLiteral("w");
    return fields.join(u' ');
}

std::optional<TrackCornerReferenceCorner> TrackCornerReferenceCorner::maybeDecode(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    // Splitting keeps empty parts, so a doubled space shifts the fields and a required number then
    // fails to parse.
    const QStringList fields = fromStd(value.get<std::string>()).split(u' ');
    if (fields.size() < 6)
        return std::nullopt;
    TrackCornerReferenceCorner corner;
    if (fields[0] == u"L")
        corner.direction = CornerDirection::left;
    else if (fields[0] == u"R")
        corner.direction = CornerDirection::right;
    else
        return std::nullopt;
    const auto entry = parseNumber(fields[1]);
    const auto apex = parseNumber(fields[2]);
    const auto exit = parseNumber(fields[3]);
    const auto curvature = parseNumber(fields[4]);
    if (!entry || !apex || !exit || !curvature)
        return std::nullopt;
    corner.entryDistance = *entry;
    corner.apexDistance = *apex;
    corner.exitDistance = *exit;
    corner.peakCurvature = *curvature;
    corner.apexSpeedKph = parseNumber(fields[5]);
    // Tagged fields may come in any order and unknown ones are ignored. A group without a valid
    // number reads as no group.
    for (qsizetype i = 6; i < fields.size(); ++i) {
        const QString &field = fields[i];
        if (field == u"w") {
            corner.wrapsStartFinish = true;
        } else if (field.startsWith(u'g')) {
            bool ok = false;
            const int group = field.mid(1).toInt(&ok);
            corner.complexGroup = ok ? std::optional<int>(group) : std::nullopt;
        }
    }
    return corner;
}

// Accepts all or nothing: one missing field, bad corner or bad boundary gives no reference, so
// callers never see a partly filled one.
std::optional<TrackCornerReference> TrackCornerReference::maybeFromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto version = jsonInt(value, "version");
    const auto vehicleType = jsonString(value, "vehicleType");
    const auto lapLength = jsonReal(value, "lapLengthMetres");
    const auto lapsObserved = jsonInt(value, "lapsObserved");
    const Json *corners = jsonField(value, "corners");
    const Json *boundaries = jsonField(value, "boundaries");
    const auto pathText = jsonString(value, "path");
    // The lap length must be positive because modelAt divides by it.
    if (!version || !vehicleType || !lapLength || *lapLength <= 0 || !lapsObserved || !corners ||
        !corners->is_array() || !boundaries || !boundaries->is_array() || !pathText)
        return std::nullopt;
    // There is one boundary per corner, the same rule that realigned keeps for its output.
    if (corners->empty() || corners->size() != boundaries->size())
        return std::nullopt;
    TrackCornerReference reference;
    reference.version = *version;
    reference.vehicleType = *vehicleType;
    reference.lapLengthMetres = *lapLength;
    reference.lapsObserved = static_cast<int>(*lapsObserved);
    for (const Json &text : *corners) {
        auto corner = TrackCornerReferenceCorner::maybeDecode(text);
        if (!corner)
            return std::nullopt;
        reference.corners.push_back(*corner);
    }
    for (const Json &boundary : *boundaries) {
        const auto distance = jsonReal(boundary);
        if (!distance)
            return std::nullopt;
        reference.boundaries.push_back(*distance);
    }
    auto path = decodePolyline(*pathText);
    // Two points are the least that can form a path with a direction.
    if (!path || path->size() < 2)
        return std::nullopt;
    reference.path = std::move(*path);
    return reference;
}

// Writes the fields that maybeFromJson reads. Distances are rounded on the way out, so a reference
// read back can differ slightly from the one in memory.
Json TrackCornerReference::toJson() const
{
    Json json = Json::object();
    json["version"] = version;
    json["vehicleType"] = vehicleType;
    json["lapLengthMetres"] = roundedToOneDecimal(lapLengthMetres);
    json["lapsObserved"] = lapsObserved;
    Json cornerTexts = Json::array();
    for (const TrackCornerReferenceCorner &corner : corners)
        cornerTexts.push_back(corner.encode());
    json["corners"] = std::move(cornerTexts);
    Json boundaryList = Json::array();
    for (double boundary : boundaries)
        boundaryList.push_back(roundedToOneDecimal(boundary));
    json["boundaries"] = std::move(boundaryList);
    json["path"] = encodePolyline(path);
    return json;
}

// Builds a reference with one corner per official corner. Each apex comes from the named position,
// while entry and exit come from the first source available: the named corner's own points, the
// reference corner around the apex, or 30 m either side. Overlaps between neighbours are then
// settled, and curvature, speed and group are taken from the matched reference corner. Gives no
// value when no named corner has a turn.
std::optional<TrackCornerReference>
TrackCornerReference::realigned(const std::vector<TrackNamedCorner> &namedCorners) const
{
    const PathPlacer placer(path, lapLengthMetres);
    const std::vector<OfficialCorner> official = officialCornersAlong(namedCorners, placer);
    if (official.empty())
        return std::nullopt;

    const size_t n = official.size();
    std::vector<std::optional<size_t>> matched(n);
    std::vector<std::optional<double>> curatedEntry(n), curatedExit(n);
    std::vector<double> start(n), end(n);
    std::vector<int> matchCount(corners.size(), 0);
    for (size_t i = 0; i < n; ++i) {
        const double a = official[i].apex;
        for (size_t c = 0; c < corners.size(); ++c) {
            const TrackCornerReferenceCorner &rc = corners[c];
            // The first reference corner containing the apex wins, limits included. Corners that
            // wrap start/finish are not matched, since the plain range test works within one lap.
            if (!rc.wrapsStartFinish && rc.entryDistance <= a && a <= rc.exitDistance) {
                matched[i] = c;
                ++matchCount[c];
                break;
            }
        }
        const TrackNamedCorner &named = *official[i].named;
        if (named.entry) {
            const double d = placer.place(named.entry->latitude, named.entry->longitude).first;
            // An entry that does not lie before its apex is dropped. For an apex at 15 m, an entry
            // placed at 3990 m, on the far side of start/finish, falls through to the next source.
            // Exits follow the mirrored rule.
            if (d < a)
                curatedEntry[i] = d;
        }
        if (named.exit) {
            const double d = placer.place(named.exit->latitude, named.exit->longitude).first;
            if (d > a)
                curatedExit[i] = d;
        }
        start[i] = curatedEntry[i] ? *curatedEntry[i] : matched[i] ? corners[*matched[i]].entryDistance : a - 30;
        // Limits stay within the lap: an apex at 20 m with no other source would start at -10 and
        // is held to 0.
        start[i] = std::max(start[i], 0.0);
        end[i] = curatedExit[i] ? *curatedExit[i] : matched[i] ? corners[*matched[i]].exitDistance : a + 30;
        end[i] = std::min(end[i], lapLengthMetres);
    }
    // Settles overlaps from left to right, so a start moved here is what the next pass sees.
    // Limits that merely touch are left alone.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (end[i] <= start[i + 1])
            continue;
        // A named entry outranks the previous corner's exit, so that exit is pulled back to it.
        if (curatedEntry[i + 1]) {
            end[i] = start[i + 1];
        } else if (!curatedExit[i]) {
            // With neither limit named, both meet halfway between the apexes: apexes at 100 and
            // 150 with 30 m margins overlap from 120 to 130 and are cut at 125.
            const double mid = (official[i].apex + official[i + 1].apex) / 2;
            end[i] = mid;
            start[i + 1] = mid;
        } else {
            // Just the exit is named, so the following corner starts where this one ends.
            start[i + 1] = end[i];
        }
    }

    TrackCornerReference result;
    std::vector<QString> hashTexts;
    for (size_t i = 0; i < n; ++i) {
        TrackCornerReferenceCorner corner;
        // Any direction other than "left" becomes right.
        corner.direction = official[i].named->direction == u"left" ? CornerDirection::left : CornerDirection::right;
        corner.entryDistance = start[i];
        corner.apexDistance = official[i].apex;
        corner.exitDistance = end[i];
        if (matched[i]) {
            const TrackCornerReferenceCorner &m = corners[*matched[i]];
            corner.peakCurvature = m.peakCurvature;
            const bool shared = matchCount[*matched[i]] > 1;
            // When several official corners fall in one reference corner, they share a group
            // number, either its own or 1000 plus its index, such as 1003 for index 3. Its single
            // apex speed is not copied, as it cannot stand for each of their apexes.
            if (shared) {
                corner.complexGroup = m.complexGroup ? *m.complexGroup : 1000 + static_cast<int>(*matched[i]);
            } else {
                corner.complexGroup = m.complexGroup;
                corner.apexSpeedKph = m.apexSpeedKph;
            }
        }
        // Whole metres go into the hash, so shifts that leave the rounded values alone do not
        // change the version.
        hashTexts.push_back(*official[i].named->turn + u':' +
                            QString::number(roundHalfAwayFromZero(official[i].apex)) + u':' +
                            QString::number(roundHalfAwayFromZero(start[i])) + u':' +
                            QString::number(roundHalfAwayFromZero(end[i])));
        result.corners.push_back(corner);
    }
    // Each boundary lies midway between one exit and the next entry: 130 and 170 give 150. The
    // final 0 is start/finish and brings the count up to the number of corners.
    for (size_t i = 0; i + 1 < n; ++i)
        result.boundaries.push_back((result.corners[i].exitDistance + result.corners[i + 1].entryDistance) / 2);
    result.boundaries.push_back(0);
    // The hash fills the lower five digits, so source version 3 with hash 576 becomes 300576. A
    // changed corner list thus normally yields a different version even if the source version
    // stays the same.
    result.version = version * 100000 + officialListHash(hashTexts);
    result.vehicleType = vehicleType;
    result.lapLengthMetres = lapLengthMetres;
    result.lapsObserved = lapsObserved;
    result.path = path;
    return result;
}

// Falls back to an unchanged copy when there is no official corner to align to.
TrackCornerReference TrackCornerReference::withOfficialCorners(const std::vector<TrackNamedCorner> &namedCorners) const
{
    auto result = realigned(namedCorners);
    return result ? std::move(*result) : *this;
}

// Returns one entry per point, in the same order, left empty where the point lies in no official
// corner.
std::vector<std::optional<TrackNamedCorner>>
TrackCornerReference::officialCornersAt(const std::vector<TrackNamedCorner> &namedCorners,
                                        const std::vector<TrackPoint> &points) const
{
    std::vector<std::optional<TrackNamedCorner>> result(points.size());
    const auto aligned = realigned(namedCorners);
    if (!aligned || path.size() < 2)
        return result;
    const PathPlacer placer(path, lapLengthMetres);
    // Repeats the call made inside realigned with the same inputs, so index i here names the same
    // corner as aligned->corners[i].
    const std::vector<OfficialCorner> official = officialCornersAlong(namedCorners, placer);
    for (size_t p = 0; p < points.size(); ++p) {
        const auto [along, offset] = placer.place(points[p].latitude, points[p].longitude);
        // Points more than 40 m from the path are not assigned to a corner.
        if (offset > 40)
            continue;
        for (size_t i = 0; i < aligned->corners.size(); ++i) {
            const TrackCornerReferenceCorner &c = aligned->corners[i];
            // Both limits count as inside and the first match wins: at 125, corners 100 to 125 and
            // 125 to 170 give the earlier one.
            if (c.entryDistance <= along && along <= c.exitDistance) {
                result[p] = *official[i].named;
                break;
            }
        }
    }
    return result;
}

// Places the corners and boundaries on the plane around the given origin, so gate x and y are
// metres east and north of it.
TrackCornerModel TrackCornerReference::modelAt(double originLatitude, double originLongitude) const
{
    std::vector<SplitLinePlaneOffset> projected;
    projected.reserve(path.size());
    for (const TrackPoint &p : path)
        projected.push_back(splitLinePlaneOffset(p.latitude, p.longitude, originLatitude, originLongitude));
    const PlaneLine line(std::move(projected));
    // Converts lap metres to metres along the projected path: a 980 m path for a 1000 m lap gives
    // 0.98, so a distance of 500 is looked up at 490. The model itself keeps the unscaled 500.
    const double scale = line.lengthMetres() / lapLengthMetres;

    TrackCornerModel model;
    for (size_t i = 0; i < corners.size(); ++i) {
        const TrackCornerReferenceCorner &c = corners[i];
        // Corner numbers start at 1, so the first corner has index 1 and id "c1".
        const int k = static_cast<int>(i) + 1;
        ModelCorner corner;
        corner.id = QStringLiteral("c%1").arg(k);
        corner.index = k;
        corner.direction = c.direction;
        corner.entry = line.gateAt(c.entryDistance * scale);
        corner.apex = line.gateAt(c.apexDistance * scale);
        corner.exit = line.gateAt(c.exitDistance * scale);
        corner.entryDistance = c.entryDistance;
        corner.apexDistance = c.apexDistance;
        corner.exitDistance = c.exitDistance;
        corner.complexGroup = c.complexGroup;
        corner.observationCount = lapsObserved;
        corner.wrapsStartFinish = c.wrapsStartFinish;
        corner.peakCurvature = c.peakCurvature;
        corner.apexSpeedKph = c.apexSpeedKph;
        model.corners.push_back(std::move(corner));
    }
    // The comparison with 0 is exact; realigned stores a literal 0 for start/finish, so its last
    // boundary gets the flag.
    for (double b : boundaries)
        model.boundaries.push_back(CornerSegmentBoundary{line.gateAt(b * scale), b, b == 0});
    model.locked = true;
    model.lapsObserved = lapsObserved;
    // Carries the version along, so a model can be traced to the reference and corner list it came
    // from.
    model.referenceVersion = version;
    return model;
}

} // namespace quintrel
