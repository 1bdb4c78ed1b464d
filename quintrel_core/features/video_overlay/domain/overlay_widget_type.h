#pragma once

namespace quintrel {

// The kinds of element an overlay layout places.
enum class OverlayWidgetType {
    topTimingPill,
    routeMap,
    mapboxChaseMap,
    speedGauge,
    gForceGauge,
    metricStrip,
    metricValue,
    panel,
    inputTelemetry,
    heartRateGraph,
    lapTimeLog,
    revLights,
    sectorStatus,
    watermark,
    camera,
    trackDate,
    introTitle,
    currentCorner,
};

} // namespace quintrel
