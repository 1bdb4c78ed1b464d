#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/features/video_overlay/domain/session_video_sector_status.h"

#include <QtGui/QColor>

namespace quintrel {

class OverlayPaintContext;

QColor overlaySectorStatusColor(SessionVideoSectorStatus status);

// Sector segments with a caption, and the running sector time, sector delta or lap delta.
class SectorStatusOverlayPainter {
public:
    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;
};

// The lap number and the live delta on a pill.
class TimingPillOverlayPainter {
public:
    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;
};

// A small card naming the corner the car is in; nothing away from known corners.
class CurrentCornerOverlayPainter {
public:
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;
};

} // namespace quintrel
