/*
 * Names trace kinds, builds a trace series from a list of points and compares two series. make
 * scans the points for their range before moving them into a shared constant vector, so copies of
 * a series share one point list. Comparison uses that sharing to avoid walking the points where it
 * can.
 */
#include "quintrel_core/features/session/domain/telemetry_trace_series.h"

#include <cmath>

namespace quintrel {

QString telemetryTraceKindName(TelemetryTraceKind kind)
{
    switch (kind) {
    case TelemetryTraceKind::speed: return QStringLiteral("speed");
    case TelemetryTraceKind::throttle: return QStringLiteral("throttle");
    case TelemetryTraceKind::brake: return QStringLiteral("brake");
    case TelemetryTraceKind::rpm: return QStringLiteral("rpm");
    case TelemetryTraceKind::heartRate: return QStringLiteral("heartRate");
    case TelemetryTraceKind::delta: return QStringLiteral("delta");
    case TelemetryTraceKind::custom: return QStringLiteral("custom");
    }
    return {};
}

TelemetryTraceSeries TelemetryTraceSeries::make(TelemetryTraceKind kind, std::vector<TelemetryTracePoint> points,
                                                bool estimated, std::optional<double> minValue,
                                                std::optional<double> maxValue)
{
    TelemetryTraceSeries series;
    series.kind = kind;
    series.id = telemetryTraceKindName(kind);
    series.estimated = estimated;
    std::optional<double> low, high;
    for (const TelemetryTracePoint &p : points) {
        // A NaN point is kept in the series but left out of the range: taken as the first low or
        // high it would stay there, since every comparison with NaN is false.
        if (std::isnan(p.value))
            continue;
        if (!low || p.value < *low)
            low = p.value;
        if (!high || p.value > *high)
            high = p.value;
    }
    // Each limit is settled on its own. Values 3, NaN and 7 give 3 to 7; a given minimum of 0
    // makes that 0 to 7.
    series.minValue = minValue ? *minValue : low.value_or(0);
    series.maxValue = maxValue ? *maxValue : high.value_or(1);
    series.points = std::make_shared<const std::vector<TelemetryTracePoint>>(std::move(points));
    return series;
}

bool TelemetryTraceSeries::operator==(const TelemetryTraceSeries &other) const
{
    // The same list, or two null ones, match without a look at the points.
    const auto samePoints = points == other.points || (points && other.points && *points == *other.points);
    return kind == other.kind && id == other.id && customLabel == other.customLabel &&
           customUnit == other.customUnit && downsampleStrategy == other.downsampleStrategy &&
           holdWindow == other.holdWindow && stepped == other.stepped && samePoints && estimated == other.estimated &&
           minValue == other.minValue && maxValue == other.maxValue;
}

} // namespace quintrel
