/*
 * Holds the stateless calculations for how close the chase camera sits, how much ground it covers
 * ahead and behind, and how its bearing eases towards a target.
 */
#include "quintrel_core/features/chase_map/domain/chase_camera_zoom.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

namespace {
constexpr double kChaseMinZoom = 13.5;
constexpr double kChaseMaxZoom = 20.0;
} // namespace

double smoothBearingDegrees(double current, double target, double factor)
{
    // From 350 to 10 the raw -340 becomes 20, so a factor of 0.5 turns by 10 and lands on 0.
    double delta = std::fmod(target - current, 360.0);
    if (delta < 0)
        delta += 360.0;
    if (delta > 180)
        delta -= 360;
    else if (delta < -180)
        delta += 360;
    double out = std::fmod(current + delta * factor + 360.0, 360.0);
    if (out < 0)
        out += 360.0;
    return out;
}

double chaseFollowZoomForViewHeight(double viewHeight)
{
    if (!std::isfinite(viewHeight) || viewHeight <= 0)
        return 17;
    return std::clamp(17 + std::log2(viewHeight / 162.0), kChaseMinZoom, kChaseMaxZoom);
}

double chaseBaseZoomForVehicle(VehicleType type, double zoom)
{
    const double offset = ChaseVehicleTuning::of(type).zoomOffset;
    // Without an offset the zoom is passed through unclamped.
    if (offset == 0)
        return zoom;
    return std::clamp(zoom + offset, kChaseMinZoom, kChaseMaxZoom);
}

ChaseRouteWindowExtent chaseRouteWindowMetres(double latitudeDegrees, double viewHeight, double zoom)
{
    const double metresPerPixel = 156543.03392 * std::cos(latitudeDegrees * std::numbers::pi / 180.0) / std::pow(2.0, zoom);
    const double half = std::abs(viewHeight) / 2 * metresPerPixel;
    return {2 * half, 0.6 * half};
}

double chaseGroundDistanceScaleForZoom(double referenceZoom, double zoom)
{
    if (!std::isfinite(referenceZoom) || !std::isfinite(zoom))
        return 1;
    // Each level halves the distance a pixel spans: from reference 17 to 16 the scale is 2.
    return std::exp2(referenceZoom - zoom);
}

} // namespace quintrel
