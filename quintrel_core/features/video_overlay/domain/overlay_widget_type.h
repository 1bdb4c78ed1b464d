#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"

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

inline constexpr int kOverlayWidgetTypeCount = 18;

template <>
struct OverlayWireNames<OverlayWidgetType> {
    static constexpr std::array<QStringView, kOverlayWidgetTypeCount> names{
        u"topTimingPill", u"routeMap",   u"mapboxChaseMap", u"speedGauge", u"gForceGauge", u"metricStrip",
        u"metricValue",   u"panel",      u"inputTelemetry", u"heartRateGraph", u"lapTimeLog", u"revLights",
        u"sectorStatus",  u"watermark",  u"camera",         u"trackDate",  u"introTitle",  u"currentCorner",
    };
};

// Metric readouts, panels and camera tiles may appear several times in one layout; every other
// kind at most once.
inline bool allowsSeveralPerLayout(OverlayWidgetType type)
{
    return type == OverlayWidgetType::metricValue || type == OverlayWidgetType::panel ||
           type == OverlayWidgetType::camera;
}

} // namespace quintrel
