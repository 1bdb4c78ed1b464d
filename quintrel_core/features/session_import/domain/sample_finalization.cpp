#include "quintrel_core/features/session_import/domain/sample_finalization.h"

#include "quintrel_core/platform/geo/geo_units.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quintrel {

QList<ParsedImportSample> finalizeSamples(QList<ParsedImportSample> samples, QList<ImportWarning> *warningsSink)
{
    if (samples.isEmpty())
        return samples;
    qint64 clamped = 0;
    bool ordered = true;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (samples[i].elapsedMs < 0) {
            samples[i].elapsedMs = 0;
            ++clamped;
        }
        if (i > 0 && samples[i].elapsedMs <= samples[i - 1].elapsedMs)
            ordered = false;
    }
    qint64 merged = 0;
    if (!ordered) {
        std::stable_sort(samples.begin(), samples.end(),
                         [](const ParsedImportSample &a, const ParsedImportSample &b) { return a.elapsedMs < b.elapsedMs; });
        QList<ParsedImportSample> result;
        result.reserve(samples.size());
        for (const auto &sample : samples) {
            if (!result.isEmpty() && result.last().elapsedMs == sample.elapsedMs) {
                result.last().overlay(sample);
                ++merged;
            } else {
                result.append(sample);
            }
        }
        samples = std::move(result);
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
    double r = std::fmod(degrees, 360.0);
    if (r < 0)
        r += 360.0;
    if (r >= 360.0)
        r = 0.0;
    return r;
}

namespace {
struct Pair {
    double derived;
    double measured;
};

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
    const double r = sxy / (std::sqrt(sxx) * std::sqrt(syy));
    return std::isfinite(r) ? std::optional<double>(r) : std::nullopt;
}

enum class AxisAction { keep, flip, drop };
} // namespace

QList<ParsedImportSample> calibrateImportedAccelAxes(QList<ParsedImportSample> samples,
                                                     QList<ImportWarning> &warnings, bool dropUncorrelated,
                                                     double lateralFlipCorrelation)
{
    // Read without detaching: a list shared with the caller is copied only when an axis changes.
    const QList<ParsedImportSample> &rows = samples;
    std::vector<Pair> longitudinal;
    std::vector<Pair> lateral;
    // Running sums over the open window [anchor, i].
    qsizetype anchor = 0;
    double sumX = 0, sumY = 0;
    int countX = 0, countY = 0;
    auto addToWindow = [&](const ParsedImportSample &s) {
        if (s.accelerationX) {
            sumX += *s.accelerationX;
            ++countX;
        }
        if (s.accelerationY) {
            sumY += *s.accelerationY;
            ++countY;
        }
    };
    if (!rows.isEmpty())
        addToWindow(rows[0]);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const auto &current = rows[i];
        addToWindow(current);
        const auto &start = rows[anchor];
        const qint64 spanMs = current.elapsedMs - start.elapsedMs;
        if (spanMs < 1000)
            continue;
        const double dt = double(spanMs) / 1000.0;
        if (start.speedKph && current.speedKph && countX > 0) {
            const double derived = (*current.speedKph - *start.speedKph) / 3.6 / dt;
            if (std::abs(derived) >= 1.0)
                longitudinal.push_back({derived, sumX / countX});
        }
        if (start.speedKph && current.speedKph && start.headingDegrees && current.headingDegrees && countY > 0) {
            double h = *current.headingDegrees - *start.headingDegrees;
            if (h > 180)
                h -= 360;
            else if (h < -180)
                h += 360;
            const double derived = ((*start.speedKph + *current.speedKph) / 2.0 / 3.6) * (degreesToRadians(h) / dt);
            if (std::abs(derived) >= 1.0)
                lateral.push_back({derived, sumY / countY});
        }
        // The next window starts at this sample.
        anchor = i;
        sumX = sumY = 0;
        countX = countY = 0;
        addToWindow(current);
    }

    auto decide = [&](const std::vector<Pair> &pairs, double flipAt) {
        const auto r = correlation(pairs);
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
    if (x == AxisAction::flip || y == AxisAction::flip)
        warnings.append(ImportWarning::of(ImportWarningKind::accelAxesInverted));
    if (x == AxisAction::drop || y == AxisAction::drop)
        warnings.append(ImportWarning::of(ImportWarningKind::accelChannelsDropped));
    // In place: a handed-over list is the only copy of a long log's samples.
    auto apply = [](CompactOptional<double> &value, AxisAction action) {
        if (!value)
            return;
        if (action == AxisAction::flip)
            value = *value == 0.0 ? 0.0 : -*value;
        else if (action == AxisAction::drop)
            value.reset();
    };
    for (auto &sample : samples) {
        apply(sample.accelerationX, x);
        apply(sample.accelerationY, y);
    }
    return samples;
}

} // namespace quintrel
