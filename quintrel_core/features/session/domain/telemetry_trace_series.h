#pragma once

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

enum class TelemetryTraceKind { speed, throttle, brake, rpm, heartRate, delta, custom };
enum class TraceDownsampleStrategy { preserveExtrema, average };

QString telemetryTraceKindName(TelemetryTraceKind kind);

struct TelemetryTracePoint {
    qint64 elapsedMs = 0;
    double value = 0;
    bool operator==(const TelemetryTracePoint &) const = default;
};

// One named time series as charts draw it; the points are shared and never modified.
struct TelemetryTraceSeries {
    TelemetryTraceKind kind = TelemetryTraceKind::custom;
    QString id;
    std::optional<QString> customLabel;
    std::optional<QString> customUnit;
    TraceDownsampleStrategy downsampleStrategy = TraceDownsampleStrategy::preserveExtrema;
    std::optional<std::chrono::milliseconds> holdWindow;
    bool stepped = false;
    std::shared_ptr<const std::vector<TelemetryTracePoint>> points;
    bool estimated = false;
    double minValue = 0;
    double maxValue = 1;

    // Id defaults to the kind's name; the value range to the observed one (0..1 without values).
    static TelemetryTraceSeries make(TelemetryTraceKind kind, std::vector<TelemetryTracePoint> points, bool estimated,
                                     std::optional<double> minValue = std::nullopt,
                                     std::optional<double> maxValue = std::nullopt);

    bool operator==(const TelemetryTraceSeries &other) const;
};

} // namespace quintrel
