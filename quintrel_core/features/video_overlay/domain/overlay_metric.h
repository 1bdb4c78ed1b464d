#pragma once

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

} // namespace quintrel
