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

    int pointCount() const { return points ? static_cast<int>(points->size()) : 0; }
    // (value − min) / (max − min) within 0..1; 0.5 for a flat range.
    double normalize(double value) const;
    // The last point at or before t; none before the first point.
    std::optional<TelemetryTracePoint> pointAt(qint64 tMs) const;
    // The points in [start, end); none when fewer than two fall there.
    std::optional<TelemetryTraceSeries> windowed(qint64 startMs, qint64 endMs) const;
    // The points of the window with one neighbour on each side where they exist.
    TelemetryTraceSeries cutForWindow(qint64 startMs, qint64 endMs) const;
    // Every point moved by the offset; the same series for 0.
    TelemetryTraceSeries shifted(qint64 offsetMs) const;

    bool operator==(const TelemetryTraceSeries &other) const;

private:
    TelemetryTraceSeries withPoints(std::vector<TelemetryTracePoint> kept) const;
};

// First index whose time is not before t.
int traceLowerBound(const std::vector<TelemetryTracePoint> &points, qint64 tMs);
// At most maxCount points to draw the slice [start, end] with one neighbour on each side.
std::vector<TelemetryTracePoint> downsampleTracePoints(const std::vector<TelemetryTracePoint> &points, qint64 startMs, qint64 endMs,
                                                       TraceDownsampleStrategy strategy, int maxCount);

} // namespace quintrel
