#pragma once

#include "quintrel_core/features/samples/domain/session_enumerations.h"

namespace quintrel {

// Zoom offset added to the follow zoom per vehicle type: a kart is shown one level closer.
struct ChaseVehicleTuning {
    double zoomOffset = 0;
    static ChaseVehicleTuning of(VehicleType type) { return {type == VehicleType::kart ? 1.0 : 0.0}; }
};

struct ChaseRouteWindowExtent {
    double aheadMetres = 0;
    double behindMetres = 0;
    bool operator==(const ChaseRouteWindowExtent &) const = default;
};

// The shortest turn from current towards target, by the factor; in [0, 360).
double smoothBearingDegrees(double current, double target, double factor);
// 17 for a view 162 px high, one level more per doubling, within 13.5..20.
double chaseFollowZoomForViewHeight(double viewHeight);
double chaseBaseZoomForVehicle(VehicleType type, double zoom);
ChaseRouteWindowExtent chaseRouteWindowMetres(double latitudeDegrees, double viewHeight, double zoom);
double chaseGroundDistanceScaleForZoom(double referenceZoom, double zoom);

} // namespace quintrel
