#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"

#include <QtCore/QHashFunctions>

#include <optional>

namespace quintrel {

// Pan in tile widths (x, to the right) and tile heights (y, downwards) of the footage's centre
// from the tile's centre; zoom 1 shows the footage at its fit size.
struct CameraTileFraming {
    double panX = 0.0;
    double panY = 0.0;
    double zoomScale = 1.0;

    bool operator==(const CameraTileFraming &) const = default;
};

// Footage size relative to the tile's, per axis.
struct CameraTileExtent {
    double width = 1.0;
    double height = 1.0;

    bool operator==(const CameraTileExtent &) const = default;
};

// How footage of one aspect sits in a tile of another; keeps framings where no empty edge
// shows.
struct CameraTileFootageFit {
    double footageAspect = 1.0; // after the tile's quarter turns
    double tileAspect = 1.0;
    CameraOverlayFit fit = CameraOverlayFit::cover;

    // None when a size is not positive.
    static std::optional<CameraTileFootageFit> measure(CameraOverlayFit fit, int quarterTurns, double tileWidth,
        double tileHeight, double footageWidth, double footageHeight);

    CameraTileExtent extentAt(double zoomScale) const;
    CameraTileExtent panLimitAt(double zoomScale) const;
    CameraTileFraming clamp(const CameraTileFraming &framing) const;
    // Keeps the tile's centre on the same footage point.
    CameraTileFraming zoom(const CameraTileFraming &framing, double factor) const;

    bool operator==(const CameraTileFootageFit &) const = default;
};

size_t qHash(const CameraTileFootageFit &fit, size_t seed = 0) noexcept;

// 1.0 .. 8.0; NaN gives 1.
double clampCameraTileZoom(double zoomScale);
// Without a fit only the zoom is stepped and clamped.
CameraTileFraming stepCameraTileZoom(
    const CameraTileFraming &framing, const std::optional<CameraTileFootageFit> &fit, double factor);

} // namespace quintrel
