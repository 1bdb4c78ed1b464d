/*
 * Turns raw imported samples into a clean time series and checks their accelerations against the
 * motion. One step clamps, orders and merges by time; another splits the series into windows of
 * about a second, compares measured with derived acceleration in each, and keeps, flips or drops a
 * whole axis by their correlation. The calibration walks the samples forwards in time, so it
 * relies on the ordering that the finalising step produces. Both take the columns by value and
 * write only when something has to change.
 */
#include "quintrel_core/features/session_import/domain/sample_finalization.h"

#include "quintrel_core/platform/geo/geo_units.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quintrel {

ImportSampleColumns finalizeSamples(ImportSampleColumns samples, QList<ImportWarning> *warningsSink)
{
    const qsizetype n = samples.size();
    if (n == 0)
        return samples;
    // Counted in a read-only pass first, so the mutable pointer is requested only when a time
    // really is negative.
    qint64 clamped = 0;
    for (qsizetype i = 0; i < n; ++i)
        clamped += samples.elapsedMs(i) < 0 ? 1 : 0;
    if (clamped > 0) {
        qint64 *elapsed = samples.mutableElapsedMs();
        for (qsizetype i = 0; i < n; ++i)
            elapsed[i] = std::max<qint64>(elapsed[i], 0);
    }
    // Strictly increasing is required, so equal times also take the slow path. Clamping has to
    // come first because it can create equal times: -20, -5, 0 becomes 0, 0, 0, reported as two
    // clamped and two merged.
    bool ordered = true;
    for (qsizetype i = 1; i < n && ordered; ++i)
        ordered = samples.elapsedMs(i) > samples.elapsedMs(i - 1);
    qint64 merged = 0;
    if (!ordered) {
        // Ordered by time, input order kept among equal times; each run of one time is one sample.
        std::vector<qsizetype> order(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), qsizetype(0));
        std::stable_sort(order.begin(), order.end(),
                         [&samples](qsizetype a, qsizetype b) { return samples.elapsedMs(a) < samples.elapsedMs(b); });
        // Exclusive end positions of the runs within the sorted order. Times 0, 0, 40, 40, 40, 80
        // give ends 2, 5, 6, so six samples become three and merged is 3.
        std::vector<qsizetype> runEnds;
        for (qsizetype k = 1; k < n; ++k) {
            if (samples.elapsedMs(order[std::size_t(k)]) != samples.elapsedMs(order[std::size_t(k - 1)]))
                runEnds.push_back(k);
        }
        runEnds.push_back(n);
        merged = n - qsizetype(runEnds.size());
        samples = samples.gathered(order, runEnds);
    }
    if (warningsSink) {
        if (clamped > 0)
            warningsSink->append(ImportWarning::counted(ImportWarningKind::negativeTimestampsClamped, clamped));
        if (merged > 0)
            warningsSink->append(ImportWarning::counted(ImportWarningKind::overlappingSamplesMerged, merged));
    }
    return samples;
}

double normalizeHeading(double degrees)
{
    // fmod keeps the sign of its input, so -90 stays -90 and needs one turn added to become 270.
    // NaN and infinities come out as NaN.
    double r = std::fmod(degrees, 360.0);
    if (r < 0)
        r += 360.0;
    // A tiny negative such as -1e-20 rounds to exactly 360 when the turn is added, which would
    // break the half-open range.
    if (r >= 360.0)
        r = 0.0;
    return r;
}

namespace {
struct Pair {
    double derived;
    double measured;
};

// Pearson correlation of derived against measured values, from -1 to 1. It ignores scale and
// constant offset, so the unit of the logged acceleration does not matter, only whether it follows
// the motion. No result means there is too little evidence to judge: fewer than ten pairs, or one
// side that never varies.
std::optional<double> correlation(const std::vector<Pair> &pairs)
{
    if (pairs.size() <= 9)
        return std::nullopt;
    double meanX = 0, meanY = 0;
    for (const auto &p : pairs) {
        meanX += p.derived;
        meanY += p.measured;
    }
    meanX /= double(pairs.size());
    meanY /= double(pairs.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (const auto &p : pairs) {
        const double dx = p.derived - meanX;
        const double dy = p.measured - meanY;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    if (sxx == 0 || syy == 0)
        return std::nullopt;
    // The roots are taken separately, as sxx * syy could overflow before the root. A NaN or
    // infinite input still ends as a non-finite r and is turned into no result.
    const double r = sxy / (std::sqrt(sxx) * std::sqrt(syy));
    return std::isfinite(r) ? std::optional<double>(r) : std::nullopt;
}

enum class AxisAction { keep, flip, drop };
} // namespace

ImportSampleColumns calibrateImportedAccelAxes(ImportSampleColumns samples, QList<ImportWarning> &warnings,
                                               bool dropUncorrelated, double lateralFlipCorrelation)
{
    // Read without detaching: columns shared with the caller are copied only when an axis changes.
    using S = ParsedImportSample;
    const qsizetype n = samples.size();
    const CompactOptional<double> *speeds = samples.column(&S::speedKph);
    const CompactOptional<double> *headings = samples.column(&S::headingDegrees);
    const CompactOptional<double> *xs = samples.column(&S::accelerationX);
    const CompactOptional<double> *ys = samples.column(&S::accelerationY);
    const auto valueAt = [](const CompactOptional<double> *column, qsizetype i) {
        return column ? column[i] : CompactOptional<double>();
    };
    std::vector<Pair> longitudinal;
    std::vector<Pair> lateral;
    // Running sums over the open window [anchor, i].
    qsizetype anchor = 0;
    double sumX = 0, sumY = 0;
    int countX = 0, countY = 0;
    auto addToWindow = [&](qsizetype i) {
        if (const auto x = valueAt(xs, i)) {
            sumX += *x;
            ++countX;
        }
        if (const auto y = valueAt(ys, i)) {
            sumY += *y;
            ++countY;
        }
    };
    if (n > 0)
        addToWindow(0);
    for (qsizetype i = 1; i < n; ++i) {
        addToWindow(i);
        const qint64 spanMs = samples.elapsedMs(i) - samples.elapsedMs(anchor);
        // A window closes at the first sample at least 1000 ms after its anchor, so dt is never
        // below one second. At 25 Hz that is 26 samples, counting both ends.
        if (spanMs < 1000)
            continue;
        const double dt = double(spanMs) / 1000.0;
        const auto startSpeed = valueAt(speeds, anchor);
        const auto speed = valueAt(speeds, i);
        if (startSpeed && speed && countX > 0) {
            // Speeds are in km/h, hence the 3.6: from 36 to 72 in one second is 10 m/s². Windows
            // under 1 m/s² are left out, since near-steady driving says little about the axis
            // direction.
            const double derived = (*speed - *startSpeed) / 3.6 / dt;
            if (std::abs(derived) >= 1.0)
                longitudinal.push_back({derived, sumX / countX});
        }
        const auto startHeading = valueAt(headings, anchor);
        const auto heading = valueAt(headings, i);
        if (startSpeed && speed && startHeading && heading && countY > 0) {
            // The shorter way round across north: 350 to 10 gives -340, corrected to a turn of 20
            // degrees.
            double h = *heading - *startHeading;
            if (h > 180)
                h -= 360;
            else if (h < -180)
                h += 360;
            // Lateral acceleration is mean speed times turn rate, positive when the heading
            // increases. At a steady 72 km/h (20 m/s), 20 degrees in one second is about 7 m/s².
            const double derived = ((*startSpeed + *speed) / 2.0 / 3.6) * (degreesToRadians(h) / dt);
            if (std::abs(derived) >= 1.0)
                lateral.push_back({derived, sumY / countY});
        }
        // The next window starts at this sample.
        anchor = i;
        sumX = sumY = 0;
        countX = countY = 0;
        // The closing sample is also the first of the next window, so its acceleration counts in
        // both and consecutive windows share an endpoint.
        addToWindow(i);
    }

    auto decide = [&](const std::vector<Pair> &pairs, double flipAt) {
        const auto r = correlation(pairs);
        // Without a correlation the axis stays as logged. With a flipAt of 0.35, r = 0.5 keeps,
        // -0.5 flips and 0.1 drops when dropping is allowed; with a flipAt of 0.6, -0.5 is dropped
        // rather than flipped.
        if (!r || *r >= 0.35)
            return AxisAction::keep;
        if (*r <= -flipAt)
            return AxisAction::flip;
        return dropUncorrelated ? AxisAction::drop : AxisAction::keep;
    };
    const AxisAction x = decide(longitudinal, 0.35);
    const AxisAction y = decide(lateral, lateralFlipCorrelation);
    if (x == AxisAction::keep && y == AxisAction::keep)
        return samples;
    // Each kind of warning is added at most once, even when both axes need the same action.
    if (x == AxisAction::flip || y == AxisAction::flip)
        warnings.append(ImportWarning::of(ImportWarningKind::accelAxesInverted));
    if (x == AxisAction::drop || y == AxisAction::drop)
        warnings.append(ImportWarning::of(ImportWarningKind::accelChannelsDropped));
    // In place: handed-over columns are the only copy of a long log's samples.
    auto apply = [n](CompactOptional<double> *column, AxisAction action) {
        for (qsizetype i = 0; column && i < n; ++i) {
            CompactOptional<double> &value = column[i];
            if (!value)
                continue;
            // Zero is written as plain 0.0, as negating it would store -0.0.
            if (action == AxisAction::flip)
                value = *value == 0.0 ? 0.0 : -*value;
            else if (action == AxisAction::drop)
                value.reset();
        }
    };
    if (x != AxisAction::keep)
        apply(samples.mutableColumn(&S::accelerationX), x);
    if (y != AxisAction::keep)
        apply(samples.mutableColumn(&S::accelerationY), y);
    return samples;
}

} // namespace quintrel
