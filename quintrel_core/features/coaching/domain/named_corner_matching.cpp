/*
 * Gives model corners their curated names by aligning both lists in driving order. Each curated
 * position is projected onto the plane and then onto the lap, both lists are sorted from a common
 * cut point, and a table of best scores picks the pairing. Curated corners left over can still
 * join a paired corner they lie inside. Projected points are compared directly with the trace's x
 * and y, so the origin passed in must be the one the trace was built with.
 */
#include "quintrel_core/features/coaching/domain/named_corner_matching.h"

#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kMaxNamedCornerOffLapMetres = 40;
constexpr double kMaxMatchGapMetres = 50;

// fmod keeps the sign of its first argument, hence the correction: -10 on a 1000 m lap becomes
// 990. The lap length must be above zero.
double wrapIntoLap(double d, double lap)
{
    double r = std::fmod(d, lap);
    return r < 0 ? r + lap : r;
}

// The shorter way round: 20 and 980 on a 1000 m lap are 40 apart.
double circularDistance(double a, double b, double lap)
{
    const double d = std::fmod(std::abs(a - b), lap);
    return std::min(d, lap - d);
}

double gapToCorner(const ModelCorner &c, double p, double lap)
{
    // An entry beyond the exit means that the corner spans the start/finish line: with entry 950
    // and exit 40, both 980 and 10 are inside.
    const bool inside = c.entryDistance > c.exitDistance ? (p >= c.entryDistance || p <= c.exitDistance)
                                                         : (c.entryDistance <= p && p <= c.exitDistance);
    if (inside)
        return 0;
    return std::min(circularDistance(p, c.entryDistance, lap), circularDistance(p, c.exitDistance, lap));
}

// Returns the middle of the widest gap between apexes, so that sorting from there is unlikely to
// split a corner. Apexes at 100, 400 and 900 on a 1000 m lap have gaps of 300, 500 and 200, which
// gives 650. The list must not be empty.
double placeBetweenCorners(const std::vector<ModelCorner> &corners, double lap)
{
    std::vector<double> apexes;
    for (const auto &c : corners)
        apexes.push_back(wrapIntoLap(c.apexDistance, lap));
    std::sort(apexes.begin(), apexes.end());
    double bestStart = apexes.front(), bestGap = -1;
    for (size_t i = 0; i < apexes.size(); ++i) {
        const double next = i + 1 < apexes.size() ? apexes[i + 1] : apexes.front() + lap;
        if (next - apexes[i] > bestGap) {
            bestGap = next - apexes[i];
            bestStart = apexes[i];
        }
    }
    return wrapIntoLap(bestStart + bestGap / 2, lap);
}

QString directionName(CornerDirection d) { return d == CornerDirection::right ? QStringLiteral("right") : QStringLiteral("left"); }

} // namespace

std::optional<LapPosition> nearestPointOnLap(const CoachingLapTrace &trace, double x, double y)
{
    const auto &s = trace.samples;
    if (s.size() < 2)
        return std::nullopt;
    std::optional<LapPosition> best;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const double dx = s[i + 1].x - s[i].x, dy = s[i + 1].y - s[i].y;
        const double len2 = dx * dx + dy * dy;
        // Clamping keeps the point on the segment, and a segment of zero length is treated as its
        // start point.
        const double t = len2 > 0 ? std::clamp(((x - s[i].x) * dx + (y - s[i].y) * dy) / len2, 0.0, 1.0) : 0.0;
        const double distance = std::hypot(x - (s[i].x + dx * t), y - (s[i].y + dy * t));
        if (!best || distance < best->distance)
            best = LapPosition{s[i].distanceMetres + (s[i + 1].distanceMetres - s[i].distanceMetres) * t, distance};
    }
    return best;
}

std::map<int, QString> matchNamedCorners(const std::vector<ModelCorner> &modelCorners, const CoachingLapTrace &trace,
                                         const std::vector<TrackNamedCorner> &namedCorners, double originLatitude, double originLongitude)
{
    const double lap = trace.lapLengthMetres();
    if (modelCorners.empty() || namedCorners.empty() || lap <= 0)
        return {};
    const double cut = placeBetweenCorners(modelCorners, lap);
    // Distance driven since the cut: with a cut at 650 on a 1000 m lap, 900 becomes 250 and 100
    // becomes 450.
    auto fromCut = [&](double x) { return wrapIntoLap(x - cut, lap); };

    std::vector<ModelCorner> corners = modelCorners;
    std::stable_sort(corners.begin(), corners.end(), [&](const auto &a, const auto &b) { return fromCut(a.apexDistance) < fromCut(b.apexDistance); });
    struct Placed {
        const TrackNamedCorner *corner;
        double along;
    };
    std::vector<Placed> placed;
    for (const auto &named : namedCorners) {
        const auto offset = splitLinePlaneOffset(named.latitude, named.longitude, originLatitude, originLongitude);
        const auto position = nearestPointOnLap(trace, offset.eastMetres, offset.northMetres);
        // Corners dropped here still count in the total for the half check below.
        if (position && position->distance <= kMaxNamedCornerOffLapMetres)
            placed.push_back({&named, position->along});
    }
    std::stable_sort(placed.begin(), placed.end(), [&](const auto &a, const auto &b) { return fromCut(a.along) < fromCut(b.along); });

    const size_t n = corners.size(), m = placed.size();
    auto matchValue = [&](size_t i, size_t j) -> std::optional<double> {
        if (placed[j].corner->direction != directionName(corners[i].direction))
            return std::nullopt;
        const double g = gapToCorner(corners[i], placed[j].along, lap);
        if (g > kMaxMatchGapMetres)
            return std::nullopt;
        // A pair is worth from m + 1 to m + 2, so more pairs beat closer ones. With m = 3, two
        // pairs score at least 8 and one at most 5; distance decides only between pairings of
        // equal size.
        return double(m) + 2 - g / kMaxMatchGapMetres;
    };
    // score[i][j] is the best total for corners from i and placed names from j. The extra row and
    // column stay 0 for an exhausted list, and filling backwards has the needed neighbours ready.
    std::vector<std::vector<double>> score(n + 1, std::vector<double>(m + 1, 0.0));
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            score[i][j] = std::max(score[i + 1][j], score[i][j + 1]);
            if (const auto v = matchValue(i, j))
                score[i][j] = std::max(score[i][j], score[i + 1][j + 1] + *v);
        }
    }
    std::vector<std::pair<size_t, std::vector<size_t>>> matches;
    std::vector<bool> matched(m);
    for (size_t i = 0, j = 0; i < n && j < m;) {
        const auto v = matchValue(i, j);
        // Repeats the sum that filled the table, so exact comparison of the doubles works.
        if (v && score[i][j] == score[i + 1][j + 1] + *v) {
            matches.push_back({i, {j}});
            matched[j] = true;
            ++i;
            ++j;
        } else if (score[i][j] == score[i + 1][j]) {
            ++i;
        } else {
            ++j;
        }
    }
    for (size_t j = 0; j < m; ++j) {
        if (matched[j])
            continue;
        for (auto &[i, named] : matches) {
            // Only a leftover that lies inside the corner joins it; being merely near is not
            // enough.
            if (placed[j].corner->direction == directionName(corners[i].direction) && gapToCorner(corners[i], placed[j].along, lap) == 0) {
                named.push_back(j);
                matched[j] = true;
                break;
            }
        }
    }
    const auto matchedCount = std::count(matched.begin(), matched.end(), true);
    // Five curated corners need three matches, as 2 * 2 is below 5.
    if (matchedCount * 2 < static_cast<long>(namedCorners.size()))
        return {};
    std::map<int, QString> result;
    for (auto &[i, named] : matches) {
        // Leftovers were appended last; their indices follow driving order, so sorting restores
        // it.
        std::sort(named.begin(), named.end());
        QStringList names;
        for (size_t j : named) {
            if (!names.contains(placed[j].corner->name))
                names << placed[j].corner->name;
        }
        // Keyed by the model corner's own index, not its place in the sorted copy.
        result[corners[i].index] = names.join(QStringLiteral(" / "));
    }
    return result;
}

} // namespace quintrel
