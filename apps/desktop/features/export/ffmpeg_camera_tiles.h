#pragma once

#include "apps/desktop/features/export/ffmpeg_export_command.h"

#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"

#include <optional>

namespace quintrel {

// How footage of sourceWidth × sourceHeight, mirrored and turned, is fitted, zoomed and panned
// into a tile at (tileX, tileY); none when a size is not positive or nothing stays visible.
std::optional<FfmpegCameraTileFraming> cameraTileFraming(int tileHeight, int tileWidth, int tileX, int tileY,
    CameraOverlayFit fit, int sourceWidth, int sourceHeight, double panX, double panY, double zoom, bool mirror,
    int quarterTurns);

} // namespace quintrel
