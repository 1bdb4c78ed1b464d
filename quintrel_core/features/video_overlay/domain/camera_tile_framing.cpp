/*
 * Turns footage and tile sizes into two aspect ratios, then derives from them how far the footage
 * may be panned at a given zoom. Zooming rescales the pan and then passes through the same clamp
 * as any other framing, so both obey one set of limits. Nothing is kept between calls.
 */
#include "quintrel_core/features/video_overlay/domain/camera_tile_framing.h"

#include "quintrel_core/features/video_overlay/domain/camera_overlay_config.h"

#include <QtCore/QHash>

#include <algorithm>

namespace quintrel {

double clampCameraTileZoom(double zoomScale)
{
    // Negated so that NaN lands here too; std::min would let it through.
    if (!(zoomScale >= CameraOverlayConfig::kMinZoomScale))
        return CameraOverlayConfig::kMinZoomScale;
    return std::min(zoomScale, CameraOverlayConfig::kMaxZoomScale);
}

std::optional<CameraTileFootageFit> CameraTileFootageFit::measure(CameraOverlayFit fit, int quarterTurns,
    double tileWidth, double tileHeight, double footageWidth, double footageHeight)
{
    if (!(tileWidth > 0) || !(tileHeight > 0) || !(footageWidth > 0) || !(footageHeight > 0))
        return std::nullopt;
    // Odd turns, negative ones included, swap the footage's sides; half turns leave its aspect
    // alone.
    const bool sideways = (quarterTurns & 1) != 0;
    const double footageAspect = sideways ? footageHeight / footageWidth : footageWidth / footageHeight;
    return CameraTileFootageFit {footageAspect, tileWidth / tileHeight, fit};
}

CameraTileExtent CameraTileFootageFit::extentAt(double zoomScale) const
{
    const double z = clampCameraTileZoom(zoomScale);
    // Square tile, 16:9 footage, zoom 1: r is 1.78, so cover gives 1.78 x 1 and the other fit 1 x
    // 0.56.
    const double r = footageAspect / tileAspect;
    const bool wider = r >= 1.0; // NaN counts as taller
    const bool widthLeads = (fit == CameraOverlayFit::cover) == wider;
    if (widthLeads && fit == CameraOverlayFit::cover)
        return {r * z, z};
    if (fit == CameraOverlayFit::cover)
        return {z, z / r};
    return wider ? CameraTileExtent {z, z / r} : CameraTileExtent {r * z, z};
}

CameraTileExtent CameraTileFootageFit::panLimitAt(double zoomScale) const
{
    const CameraTileExtent extent = extentAt(zoomScale);
    // Half the overhang: an extent of 1.78 allows 0.39 either way, while an axis that doesn't
    // overflow stays centred.
    auto limit = [](double e) { return e > 1.0 ? (e - 1.0) / 2 : 0.0; };
    return {limit(extent.width), limit(extent.height)};
}

CameraTileFraming CameraTileFootageFit::clamp(const CameraTileFraming &framing) const
{
    const double z = clampCameraTileZoom(framing.zoomScale);
    const CameraTileExtent limit = panLimitAt(z);
    return {
        std::clamp(framing.panX, -limit.width, limit.width), std::clamp(framing.panY, -limit.height, limit.height), z};
}

CameraTileFraming CameraTileFootageFit::zoom(const CameraTileFraming &framing, double factor) const
{
    const double z0 = clampCameraTileZoom(framing.zoomScale);
    const double z1 = clampCameraTileZoom(factor * z0);
    // Taken from the clamped zooms, so a step from 6 by factor 2 stops at 8 and scales the pan by
    // 1.33, not 2.
    const double ratio = z1 / z0;
    return clamp({framing.panX * ratio, framing.panY * ratio, z1});
}

size_t qHash(const CameraTileFootageFit &fit, size_t seed) noexcept
{
    return qHashMulti(seed, fit.footageAspect, fit.tileAspect, int(fit.fit));
}

CameraTileFraming stepCameraTileZoom(
    const CameraTileFraming &framing, const std::optional<CameraTileFootageFit> &fit, double factor)
{
    if (fit)
        return fit->zoom(framing, factor);
    return {framing.panX, framing.panY, clampCameraTileZoom(framing.zoomScale * factor)};
}

} // namespace quintrel
