/*
 * Lists the values a metric readout can show and ties each to its text name by position, so both
 * lists must change together.
 */
#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"

namespace quintrel {

// The value a metric readout of an overlay shows.
enum class OverlayMetric {
    speed,
    revs,
    gear,
    heartRate,
    throttle,
    brake,
    gForce,
    lap,
    lapTime,
    delta,
    sessionBestLap,
    allTimeBestLap,
};

template <>
struct OverlayWireNames<OverlayMetric> {
    // delta is the tenth enumerator, value 9, so names[9] is its name.
    static constexpr std::array<QStringView, 12> names{
        u"speed", u"revs", u"gear",    u"heartRate", u"throttle",       u"brake",
        u"gForce", u"lap", u"lapTime", u"delta",     u"sessionBestLap", u"allTimeBestLap",
    };
};

} // namespace quintrel
