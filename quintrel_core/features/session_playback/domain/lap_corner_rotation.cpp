/*
 * Measures how far two laps have turned through each corner, place by place along the analysed
 * lap. buildLapCornerRotations samples both laps' courses at the same places, finds where the
 * analysed lap starts and stops turning, and turns that stretch into percentages of the corner's
 * rotation. LapCornerRotation::readingAt later converts a cursor position back into an index of
 * those series, and lapCornerRotationAt picks the corner. Course and percentage series share one
 * sample spacing, but percentages start at the corner entry while slip series start at the window
 * start, so their indexes differ by entryIndex.
 */
#include "quintrel_core/features/session_playback/domain/lap_corner_rotation.h"

#include "quintrel_core/features/gps/domain/session_slip_angle.h"
#include "quintrel_core/features/laps/domain/lap_comparison_axis.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/platform/geo/geodesy.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

using std::chrono::microseconds;

// Also turns index differences back into metres, so the series and halfTurnOffsetMetres both
// depend on it.
constexpr double kSampleMetres = 2;
// At this length a window still holds six samples, from 0 to 10 m.
constexpr double kMinimumWindowMetres = 10;
// Distance between the two positions from which a course is derived.
constexpr double kCourseBaseMetres = 3;

microseconds atMs(qint64 ms) { return microseconds(ms * 1000); }

// Value at a fractional index, bridging gaps from the nearest finite neighbours. For {10, none,
// 30} at x = 0.5 the neighbours are indexes 0 and 2, which gives 10 + 20 * 0.5 / 2 = 15. With a
// neighbour on one side only, that value is held.
std::optional<double> interpolate(const CourseSeries &values, double x)
{
    // The empty test comes first because size() - 1 is unsigned and would wrap.
    if (values.empty() || x < 0 || x > double(values.size() - 1))
        return std::nullopt;
    const auto finite = [&](long i) { return values[size_t(i)] && std::isfinite(*values[size_t(i)]); };
    long below = long(std::floor(x));
    while (below >= 0 && !finite(below))
        --below;
    long above = long(std::ceil(x));
    while (above < long(values.size()) && !finite(above))
        ++above;
    const bool hasBelow = below >= 0;
    const bool hasAbove = above < long(values.size());
    if (!hasBelow)
        return hasAbove ? values[size_t(above)] : std::nullopt;
    // Both indexes meet on a whole x with a finite value; the division below would then be by
    // zero.
    if (!hasAbove || below == above)
        return values[size_t(below)];
    const double v0 = *values[size_t(below)];
    const double v1 = *values[size_t(above)];
    return v0 + (v1 - v0) * (x - double(below)) / double(above - below);
}

std::optional<double> firstValue(const CourseSeries &values)
{
    for (const auto &v : values)
        if (v && std::isfinite(*v))
            return v;
    return std::nullopt;
}

std::optional<double> lastValue(const CourseSeries &values)
{
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        if (*it && std::isfinite(**it))
            return *it;
    return std::nullopt;
}

// The first crossing counts, even if the series drops below the threshold again later.
std::optional<int> firstIndexAtLeast(const CourseSeries &values, double threshold)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] && *values[i] >= threshold)
            return int(i);
    return std::nullopt;
}

// Both ends are included, and both must be valid indexes.
CourseSeries slice(const CourseSeries &values, int from, int to)
{
    return CourseSeries(values.begin() + from, values.begin() + to + 1);
}

// One lap's side of the measurement: where it is on its own clock at a place of the analysed lap.
struct LapSide {
    // The members refer to objects owned elsewhere, so a side is usable only while the build runs.
    const SessionPlaybackData &data;
    const SessionLapSummary &lap;
    bool isReference;
    const std::optional<SessionSlipAngle> &slip;
};

} // namespace

QString nameOf(LapCornerRotationPhase phase)
{
    switch (phase) {
    case LapCornerRotationPhase::approaching:
        return QStringLiteral("LapCornerRotationPhase.approaching");
    case LapCornerRotationPhase::turning:
        return QStringLiteral("LapCornerRotationPhase.turning");
    // Shares the final return, which also serves a value outside the enumerators.
    case LapCornerRotationPhase::exited:
        break;
    }
    return QStringLiteral("LapCornerRotationPhase.exited");
}

// Expects an unwrapped series: a step from 359 to 1 degrees would otherwise count as a change of
// 358. Indexes whose own value or either end value is missing are passed over, and the result is
// none when no index qualifies.
std::optional<int> straightestCourseIndex(const CourseSeries &courses, int from, int to, bool latest)
{
    const int length = int(courses.size());
    std::optional<int> best;
    double bestRate = 0;
    for (int j = std::max(from, 0); j <= to && j < length; ++j) {
        // The span shrinks at the ends of the series, so the change is divided by its real width:
        // at j = 0 it runs from 0 to 3 and is divided by 3.
        const int lo = std::max(j - 3, 0);
        const int hi = std::min(length - 1, j + 3);
        if (!courses[size_t(lo)] || !courses[size_t(hi)] || !courses[size_t(j)] || lo >= hi)
            continue;
        const double rate = std::abs(*courses[size_t(hi)] - *courses[size_t(lo)]) / double(hi - lo);
        // On equal rates the earliest index stays, unless the latest is asked for.
        if (!best || rate < bestRate || (latest && rate == bestRate)) {
            best = j;
            bestRate = rate;
        }
    }
    return best;
}

std::vector<LapCornerRotation> buildLapCornerRotations(const std::vector<qint64> &apexTimesMs, const LapComparisonAxis &axis,
                                                       const std::vector<std::optional<QString>> &cornerNames,
                                                       const std::vector<std::optional<QString>> &turnLabels,
                                                       const SessionPlaybackData &analyzed, const SessionLapSummary &analyzedLap,
                                                       const SessionPlaybackData &reference, const SessionLapSummary &referenceLap)
{
    const double length = axis.analyzedLengthMetres;
    // A degenerate axis would give an infinite number of samples per corner.
    if (!axis.reference || !std::isfinite(length) || length <= 0)
        return {};
    const auto boundaries = cornerSegmentBoundariesMs(apexTimesMs, analyzedLap.endedAtMs, analyzedLap.startedAtMs);
    if (boundaries.size() < 2)
        return {};
    // Only apexes strictly inside the lap are kept, in time order, so that apex i falls to the
    // segment between boundaries i and i + 1. The names and turn labels are looked up by this same
    // index.
    std::vector<qint64> apexes;
    for (const qint64 t : apexTimesMs)
        if (t > analyzedLap.startedAtMs && t < analyzedLap.endedAtMs)
            apexes.push_back(t);
    std::sort(apexes.begin(), apexes.end());

    const auto &analyzedSlip = analyzed.channels().slipAngle();
    const auto &referenceSlip = reference.channels().slipAngle();
    // Slip is used only if both laps have it; otherwise one lap's course would include slip and
    // the other's would not.
    const bool slipMode = analyzedSlip && referenceSlip;
    const LapSide analyzedSide{analyzed, analyzedLap, false, analyzedSlip};
    const LapSide referenceSide{reference, referenceLap, true, referenceSlip};

    // The axis counts from the lap start, so the session time is made relative first.
    const auto distanceOf = [&](qint64 t) { return axis.analyzedDistanceAt(atMs(t - analyzedLap.startedAtMs)); };
    // The side's instant (session ms) where the analysed lap is g metres in.
    const auto instantAt = [&](double g, const LapSide &side) -> std::optional<qint64> {
        // Distance leads to the analysed lap's elapsed time and, for the reference side, on to the
        // reference lap's elapsed time. A lap started at 60000 ms with 12500000 µs elapsed gives
        // 72500 ms.
        const auto elapsed = axis.analyzedElapsedAtDistance(g);
        if (!elapsed)
            return std::nullopt;
        if (!side.isReference)
            return side.lap.startedAtMs + elapsed->count() / 1000;
        const auto referenceElapsed = axis.referenceElapsedFor(*elapsed);
        if (!referenceElapsed)
            return std::nullopt;
        return side.lap.startedAtMs + referenceElapsed->count() / 1000;
    };
    const auto interpolatedFixAt = [&](double g, const LapSide &side) -> std::optional<SessionGpsSample> {
        const auto instant = instantAt(g, side);
        if (!instant)
            return std::nullopt;
        return side.data.gpsAtInterpolated(atMs(*instant));
    };
    // Bearing from the place kCourseBaseMetres earlier to this one, both given in metres of the
    // analysed lap even for the reference side.
    const auto courseOf = [&](double g, const LapSide &side) -> std::optional<double> {
        const auto p1 = interpolatedFixAt(g - kCourseBaseMetres, side);
        const auto p2 = interpolatedFixAt(g, side);
        if (!p1 || !p2 || !p1->latitude() || !p1->longitude() || !p2->latitude() || !p2->longitude())
            return std::nullopt;
        // Two equal positions have no direction between them.
        if (*p1->latitude() == *p2->latitude() && *p1->longitude() == *p2->longitude())
            return std::nullopt;
        return bearingDegrees(*p1->latitude(), *p1->longitude(), *p2->latitude(), *p2->longitude());
    };
    const auto slipAt = [&](const LapSide &side, std::optional<qint64> instant) -> std::optional<double> {
        if (!instant || !side.slip)
            return std::nullopt;
        return side.slip->at(atMs(*instant));
    };

    std::vector<LapCornerRotation> out;
    for (size_t i = 0; i + 1 < boundaries.size() && i < apexes.size(); ++i) {
        const auto start = distanceOf(boundaries[i]);
        const auto end = distanceOf(boundaries[i + 1]);
        const auto apex = distanceOf(apexes[i]);
        // Skipped corners leave no entry, so a position in the result need not equal cornerIndex.
        if (!start || !end || !apex || *end < *start + kMinimumWindowMetres)
            continue;
        // A 25 m window gives n = 12, thus 13 samples with the last at 24 m.
        const int n = int(std::floor((*end - *start) / kSampleMetres));
        CourseSeries analyzedCourses, referenceCourses, analyzedSlips, referenceSlips;
        for (int k = 0; k <= n; ++k) {
            const double g = *start + kSampleMetres * k;
            std::optional<double> courses[2];
            std::optional<double> slips[2];
            for (const LapSide *side : {&analyzedSide, &referenceSide}) {
                const auto instant = instantAt(g, *side);
                std::optional<SessionGpsSample> sample;
                if (instant)
                    sample = side->data.gpsAt(atMs(*instant));
                std::optional<double> course;
                // The derived course is passed as a function, so it is worked out only if
                // cornerCourseOf calls it.
                if (sample)
                    course = cornerCourseOf(*sample, [&] { return courseOf(g, *side); });
                const int s = side->isReference ? 1 : 0;
                if (slipMode) {
                    slips[s] = slipAt(*side, instant);
                    // A sample lacking either part is left empty, so no plain course gets in among
                    // the slip-corrected ones.
                    courses[s] = course && slips[s] ? std::optional(*course + *slips[s]) : std::nullopt;
                } else {
                    courses[s] = course;
                }
            }
            analyzedCourses.push_back(courses[0]);
            referenceCourses.push_back(courses[1]);
            if (slipMode) {
                analyzedSlips.push_back(slips[0]);
                referenceSlips.push_back(slips[1]);
            }
        }
        // The searches and the rotation use the unwrapped series; the courses reported at the apex
        // come from the original ones.
        const CourseSeries analyzedUnwrapped = unwrapCourses(analyzedCourses);
        const CourseSeries referenceUnwrapped = unwrapCourses(referenceCourses);
        // Rounding can pass the last sample: an apex 25 m into a 25 m window gives 13 where n is
        // 12, hence the clamp.
        const int a = std::clamp(int(std::llround((*apex - *start) / kSampleMetres)), 0, n);
        // The latest straightest place before the apex and the earliest after it keep the turning
        // stretch tight on ties. Both come from the analysed lap, and the reference is cut at the
        // same indexes so that equal indexes mean the same place.
        const auto entry = straightestCourseIndex(analyzedUnwrapped, 0, a, true);
        const auto exit = straightestCourseIndex(analyzedUnwrapped, a, n);
        if (!entry || !exit || *exit - *entry < 2)
            continue;
        const auto rotation = cornerRotationOf(slice(analyzedUnwrapped, *entry, *exit), slice(referenceUnwrapped, *entry, *exit));
        if (!rotation)
            continue;
        // The percentages begin at the entry: with a = 7 and an entry at 2, the apex is at index
        // 5.
        const size_t apexOffset = size_t(a - *entry);
        const auto apexFix = interpolatedFixAt(*apex, analyzedSide);
        const std::optional<double> values[] = {rotation->firstPercents[apexOffset], rotation->secondPercents[apexOffset],
                                                analyzedCourses[size_t(a)], referenceCourses[size_t(a)],
                                                apexFix ? apexFix->latitude() : std::nullopt,
                                                apexFix ? apexFix->longitude() : std::nullopt};
        // The six values are dereferenced below without another test, so a corner lacking one of
        // them is dropped.
        if (std::any_of(std::begin(values), std::end(values), [](const auto &v) { return !v; }))
            continue;
        // Slip is turned to the corner's direction: -4 in an anticlockwise corner is stored as 4.
        const double sign = rotation->clockwise ? 1 : -1;
        LapCornerRotation r;
        r.cornerIndex = int(i);
        r.cornerName = i < cornerNames.size() ? cornerNames[i] : std::nullopt;
        r.turnLabel = i < turnLabels.size() ? turnLabels[i] : std::nullopt;
        r.startFraction = std::clamp(*start / length, 0.0, 1.0);
        r.endFraction = std::clamp(*end / length, 0.0, 1.0);
        r.apexFraction = std::clamp(*apex / length, 0.0, 1.0);
        r.totalRotationDegrees = rotation->rotationDegrees;
        r.analyzedPercentAtApex = *values[0];
        r.referencePercentAtApex = *values[1];
        // If the analysed lap reaches half the rotation at index 10 and the reference at 13, the
        // offset is 3 * 2 = 6 m. It stays unset when either lap does not get there.
        const auto k = firstIndexAtLeast(rotation->firstPercents, 50);
        const auto m = firstIndexAtLeast(rotation->secondPercents, 50);
        if (k && m)
            r.halfTurnOffsetMetres = double(*m - *k) * kSampleMetres;
        r.analyzedCourseAtApex = *values[2];
        r.referenceCourseAtApex = *values[3];
        r.apexLatitude = *values[4];
        r.apexLongitude = *values[5];
        if (slipMode) {
            const auto signedSlip = [&](std::optional<double> v) { return v ? std::optional(*v * sign) : std::nullopt; };
            r.analyzedSlipAtApex = signedSlip(slipAt(analyzedSide, instantAt(*apex, analyzedSide)));
            r.referenceSlipAtApex = signedSlip(slipAt(referenceSide, instantAt(*apex, referenceSide)));
            for (auto &v : analyzedSlips)
                v = signedSlip(v);
            for (auto &v : referenceSlips)
                v = signedSlip(v);
            r.analyzedSlips = std::move(analyzedSlips);
            r.referenceSlips = std::move(referenceSlips);
        }
        r.turnsClockwise = rotation->clockwise;
        // On a 4000 m axis this is 0.0005; readingAt divides by it to get back to sample indexes.
        r.sampleStep = kSampleMetres / length;
        r.entryIndex = *entry;
        r.analyzedPercents = rotation->firstPercents;
        r.referencePercents = rotation->secondPercents;
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<LapCornerRotationReading> LapCornerRotation::readingAt(double x) const
{
    // Written as a negated comparison so that NaN is refused along with zero, the default of
    // sampleStep.
    if (x < startFraction || x > endFraction || !(sampleStep > 0) || analyzedPercents.empty())
        return std::nullopt;
    // p counts samples from the window start and d from the entry. With a start of 0.25, a step of
    // 0.0005 and an entry index of 5, x = 0.26 gives p = 20 and d = 15.
    const double p = (x - startFraction) / sampleStep;
    const double d = p - entryIndex;
    LapCornerRotationReading reading;
    double analyzed = 0;
    double referenced = 0;
    if (d <= 0) {
        reading.phase = LapCornerRotationPhase::approaching;
        analyzed = firstValue(analyzedPercents).value_or(0);
        // Where the reference has no value it takes the analysed one, so the reading shows no
        // difference between the laps.
        referenced = firstValue(referencePercents).value_or(analyzed);
    } else if (d >= double(analyzedPercents.size() - 1)) {
        reading.phase = LapCornerRotationPhase::exited;
        analyzed = lastValue(analyzedPercents).value_or(100);
        referenced = lastValue(referencePercents).value_or(analyzed);
    } else {
        reading.phase = LapCornerRotationPhase::turning;
        analyzed = interpolate(analyzedPercents, d).value_or(0);
        referenced = interpolate(referencePercents, d).value_or(analyzed);
    }
    // A share outside 0 to 100 is held at the limits: 104 % of 90 degrees would be 93.6 and reads
    // 90.
    reading.analyzedDegrees = std::clamp(analyzed / 100 * totalRotationDegrees, 0.0, totalRotationDegrees);
    reading.referenceDegrees = std::clamp(referenced / 100 * totalRotationDegrees, 0.0, totalRotationDegrees);
    // Uses p, since the slip series cover the whole window; an empty series gives none.
    reading.analyzedSlip = interpolate(analyzedSlips, p);
    reading.referenceSlip = interpolate(referenceSlips, p);
    return reading;
}

// Windows include both ends, so where two corners meet the earlier entry wins. The returned
// pointer refers into the given vector and is valid only as long as that element stays in place.
std::optional<std::pair<const LapCornerRotation *, LapCornerRotationReading>>
lapCornerRotationAt(const std::vector<LapCornerRotation> &rotations, double axisFraction)
{
    for (const auto &rotation : rotations)
        if (const auto reading = rotation.readingAt(axisFraction))
            return std::pair{&rotation, *reading};
    return std::nullopt;
}

} // namespace quintrel
